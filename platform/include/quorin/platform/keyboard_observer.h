#pragma once
// Every key going down or up in the session, observed without consuming it. Only held keys are
// of interest: no key is ever logged or stored.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace quorin::platform {

struct KeyEvent {
  std::uint32_t keycode{0};  // hardware key code
  bool pressed{false};
};

class KeyboardObserver {
 public:
  virtual ~KeyboardObserver() = default;
  // Starts watching on a thread of its own; `on_key` is called there and must not block. Fails
  // when the display offers no way to observe keys, or when already started.
  virtual std::expected<void, std::string> start(std::function<void(KeyEvent)> on_key) = 0;
};

}  // namespace quorin::platform
