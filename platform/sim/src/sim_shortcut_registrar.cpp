#include "quorin/platform/sim/sim_shortcut_registrar.h"

#include <algorithm>

namespace quorin::platform::sim {

void SimShortcutRegistrar::set_handler(std::function<void(KeyChord, ShortcutState)> handler) {
  std::lock_guard lock(m_);
  handler_ = std::move(handler);
}

std::expected<void, std::string> SimShortcutRegistrar::add(KeyChord shortcut) {
  std::lock_guard lock(m_);
  if (std::ranges::find(held_elsewhere_, shortcut) != held_elsewhere_.end())
    return std::unexpected("The shortcut is already in use by another program.");
  if (std::ranges::find(registered_, shortcut) == registered_.end()) registered_.push_back(shortcut);
  return {};
}

void SimShortcutRegistrar::remove(KeyChord shortcut) {
  std::lock_guard lock(m_);
  std::erase(registered_, shortcut);
}

void SimShortcutRegistrar::remove_all() {
  std::lock_guard lock(m_);
  registered_.clear();
}

std::vector<KeyChord> SimShortcutRegistrar::registered() const {
  std::lock_guard lock(m_);
  return registered_;
}

void SimShortcutRegistrar::hold_elsewhere(KeyChord shortcut) {
  std::lock_guard lock(m_);
  held_elsewhere_.push_back(shortcut);
}

void SimShortcutRegistrar::trigger(KeyChord shortcut, ShortcutState state) {
  loop_.run_on_ui([this, shortcut, state] {
    std::function<void(KeyChord, ShortcutState)> handler;
    {
      std::lock_guard lock(m_);
      if (std::ranges::find(registered_, shortcut) == registered_.end()) return;
      handler = handler_;
    }
    if (handler) handler(shortcut, state);
  });
}

}  // namespace quorin::platform::sim
