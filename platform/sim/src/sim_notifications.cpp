#include "quorin/platform/sim/sim_notifications.h"

namespace quorin::platform::sim {

std::expected<void, std::string> SimNotifications::show(std::string title, std::string body) {
  std::lock_guard lock(m_);
  shown_.emplace_back(std::move(title), std::move(body));
  return {};
}

Messages SimNotifications::shown() const {
  std::lock_guard lock(m_);
  return shown_;
}

}  // namespace quorin::platform::sim
