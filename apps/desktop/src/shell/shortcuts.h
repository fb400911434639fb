#pragma once
// Recording shortcuts: the state the keyboard observer and the shortcut dialog share.
#include <atomic>

#include "bridge/command_table.h"

namespace quorin::desktop {

struct ShortcutState {
  // The settings page is capturing a new shortcut: chords are ignored meanwhile.
  std::atomic<bool> capture_active{false};
  // The keyboard observer's view of the same dialog.
  std::atomic<bool> capture_mask{false};
  // From a press of the recording chord until its release; makes repeated presses harmless.
  std::atomic<bool> chord_held{false};
};

std::span<const CommandSpec> shortcut_commands();

}  // namespace quorin::desktop
