#pragma once
// Simulated notifications, kept for the test to read.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/notifications.h"

namespace quorin::platform::sim {

using Messages = std::vector<std::pair<std::string, std::string>>;  // title, text

class SimNotifications final : public Notifications {
 public:
  std::expected<void, std::string> show(std::string title, std::string body) override;
  Messages shown() const;

 private:
  mutable std::mutex m_;
  Messages shown_;
};

}  // namespace quorin::platform::sim
