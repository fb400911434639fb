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

// What a shortcut does, where the desktop lists each program's shortcuts (its portal): an id named
// for the action, the same whatever its keys, so that the user's own keys for it in the desktop
// survive a change of the program's, and a sentence that says what it does.
struct ShortcutAction {
  std::string id;
  std::string description;
};

class ShortcutRegistrar {
 public:
  virtual ~ShortcutRegistrar() = default;
  // The one handler of every registered shortcut, called on the UI thread.
  virtual void set_handler(std::function<void(KeyChord, ShortcutState)> handler) = 0;
  // Fails when the key is unknown to the display or another program holds the combination.
  virtual std::expected<void, std::string> add(KeyChord shortcut) = 0;
  // As add(), for `action`: of two chords added for one action, the later serves until it is
  // removed. Desktops that list no shortcuts need only the chord.
  virtual std::expected<void, std::string> add_for(KeyChord shortcut, const ShortcutAction& action) {
    (void)action;
    return add(shortcut);
  }
  virtual void remove(KeyChord shortcut) = 0;
  virtual void remove_all() = 0;
};

}  // namespace quorin::platform
