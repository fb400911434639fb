#pragma once
// Global shortcuts of a key with modifiers, reported when pressed and released wherever the
// focus is. Shortcuts made of modifiers only are the keyboard observer's business.
#include <expected>
#include <functional>
#include <string>

#include "quorin/platform/keys.h"

namespace quorin::platform {

enum class ShortcutState { pressed, released };

// A global shortcut as the desktop bound it, where the desktop gives the triggers (its portal):
// the trigger in the desktop's own words, empty until it says.
struct AssignedShortcut {
  KeyChord chord;
  std::string trigger;
  bool operator==(const AssignedShortcut&) const = default;
};

class ShortcutRegistrar {
 public:
  virtual ~ShortcutRegistrar() = default;
  // The one handler of every registered shortcut, called on the UI thread.
  virtual void set_handler(std::function<void(KeyChord, ShortcutState)> handler) = 0;
  // Fails when the key is unknown to the display or another program holds the combination.
  virtual std::expected<void, std::string> add(KeyChord shortcut) = 0;
  virtual void remove(KeyChord shortcut) = 0;
  virtual void remove_all() = 0;
};

}  // namespace quorin::platform
