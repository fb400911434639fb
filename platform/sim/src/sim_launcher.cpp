#include "quorin/platform/sim/sim_launcher.h"

namespace quorin::platform::sim {

bool SimLauncher::open_folder(const std::string& folder) {
  std::lock_guard lock(m_);
  opened_.push_back(folder);
  return available_;
}

bool SimLauncher::open_url(const std::string& address) {
  std::lock_guard lock(m_);
  urls_.push_back(address);
  return available_;
}

std::vector<std::string> SimLauncher::opened() const {
  std::lock_guard lock(m_);
  return opened_;
}

std::vector<std::string> SimLauncher::opened_urls() const {
  std::lock_guard lock(m_);
  return urls_;
}

}  // namespace quorin::platform::sim
