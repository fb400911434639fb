#pragma once
// A simulated keyboard observer: the test presses the keys, and the keys it holds are down.
#include <mutex>
#include <set>
#include <string>

#include "quorin/platform/keyboard_observer.h"

namespace quorin::platform::sim {

class SimKeyboardObserver final : public KeyboardObserver {
 public:
  explicit SimKeyboardObserver(bool available) : available_(available) {}
  std::expected<void, std::string> start(std::function<void(KeyEvent)> on_key) override;
  bool is_down(std::uint32_t virtual_key) override;
  bool any_down() override;
  // A key going down or up, reported on the caller's thread as the observer's thread would.
  void press(KeyEvent key);
  // A key goes up unseen (the observer missed its event).
  void lose(std::uint32_t virtual_key);

 private:
  const bool available_;
  mutable std::mutex m_;
  std::function<void(KeyEvent)> on_key_;
  std::set<std::uint32_t> down_;
};

}  // namespace quorin::platform::sim
