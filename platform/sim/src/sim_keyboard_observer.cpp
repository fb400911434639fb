#include "quorin/platform/sim/sim_keyboard_observer.h"

namespace quorin::platform::sim {

std::expected<void, std::string> SimKeyboardObserver::start(std::function<void(KeyEvent)> on_key) {
  if (!available_) return std::unexpected("The display offers no key observation.");
  std::lock_guard lock(m_);
  if (on_key_) return std::unexpected("Keyboard observer already started.");
  on_key_ = std::move(on_key);
  return {};
}

void SimKeyboardObserver::press(KeyEvent key) {
  std::function<void(KeyEvent)> handler;
  {
    std::lock_guard lock(m_);
    handler = on_key_;
  }
  if (handler) handler(key);
}

}  // namespace quorin::platform::sim
