#pragma once
// Every key going down or up in the session, observed without consuming it, and which keys are
// down now. Only held keys are of interest: no key is ever logged or stored.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace quorin::platform {

struct KeyEvent {
  // Windows virtual key with its side: 0xA0/0xA1 Shift, 0xA2/0xA3 Ctrl, 0xA4/0xA5 Alt, 0x5B/0x5C
  // Win; keys outside the program's key table get a number of 0x100 and above, one per key.
  std::uint32_t virtual_key{0};
  bool pressed{false};
};

class KeyboardObserver {
 public:
  virtual ~KeyboardObserver() = default;
  // Starts watching on a thread of its own; `on_key` is called there and must not block. Fails
  // when the display offers no way to observe keys, or when already started.
  virtual std::expected<void, std::string> start(std::function<void(KeyEvent)> on_key) = 0;
  // The key is down now. 16, 17 and 18 stand for either side; 91 and 92 are the left and right Win.
  virtual bool is_down(std::uint32_t virtual_key) = 0;
  // Any key of the keyboard is down now.
  virtual bool any_down() = 0;
};

}  // namespace quorin::platform
