#include "quorin/platform/sim/sim_keyboard_observer.h"

namespace quorin::platform::sim {

std::expected<void, std::string> SimKeyboardObserver::start(std::function<void(KeyEvent)> on_key) {
  if (!available_) return std::unexpected("The display offers no key observation.");
  std::lock_guard lock(m_);
  if (on_key_) return std::unexpected("Keyboard observer already started.");
  on_key_ = std::move(on_key);
  return {};
}

bool SimKeyboardObserver::is_down(std::uint32_t virtual_key) {
  std::lock_guard lock(m_);
  auto down = [&](std::uint32_t vk) { return down_.contains(vk); };
  switch (virtual_key) {
    case 16:
      return down(0xA0) || down(0xA1);
    case 17:
      return down(0xA2) || down(0xA3);
    case 18:
      return down(0xA4) || down(0xA5);
    default:
      return down(virtual_key);
  }
}

bool SimKeyboardObserver::any_down() {
  std::lock_guard lock(m_);
  return !down_.empty();
}

void SimKeyboardObserver::press(KeyEvent key) {
  std::function<void(KeyEvent)> handler;
  {
    std::lock_guard lock(m_);
    if (key.pressed)
      down_.insert(key.virtual_key);
    else
      down_.erase(key.virtual_key);
    handler = on_key_;
  }
  if (handler) handler(key);
}

void SimKeyboardObserver::lose(std::uint32_t virtual_key) {
  std::lock_guard lock(m_);
  down_.erase(virtual_key);
}

}  // namespace quorin::platform::sim
