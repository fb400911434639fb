#pragma once
// A simulated keyboard observer: the test presses the keys.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "quorin/platform/keyboard_observer.h"

namespace quorin::platform::sim {

class SimKeyboardObserver final : public KeyboardObserver {
 public:
  explicit SimKeyboardObserver(bool available) : available_(available) {}
  std::expected<void, std::string> start(std::function<void(KeyEvent)> on_key) override;
  // A key going down or up, reported on the caller's thread as the observer's thread would.
  void press(KeyEvent key);

 private:
  const bool available_;
  mutable std::mutex m_;
  std::function<void(KeyEvent)> on_key_;
};

}  // namespace quorin::platform::sim
