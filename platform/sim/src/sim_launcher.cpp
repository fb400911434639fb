#include "quorin/platform/sim/sim_launcher.h"

namespace quorin::platform::sim {

bool SimLauncher::open_folder(const std::string& folder) {
  std::lock_guard lock(m_);
  opened_.push_back(folder);
  return available_;
}

std::vector<std::string> SimLauncher::opened() const {
  std::lock_guard lock(m_);
  return opened_;
}

}  // namespace quorin::platform::sim
