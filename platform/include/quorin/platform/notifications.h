#pragma once
// Desktop notifications.
#include <expected>
#include <string>

namespace quorin::platform {

class Notifications {
 public:
  virtual ~Notifications() = default;
  virtual std::expected<void, std::string> show(std::string title, std::string body) = 0;
};

}  // namespace quorin::platform
