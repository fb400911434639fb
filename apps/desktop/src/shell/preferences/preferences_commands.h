#pragma once
// The main window's preferences commands.
#include <memory>

#include "bridge/command_table.h"

namespace quorin::desktop {

struct ShellCore;
class PreferencesArea;

// What the preferences commands reach, bound by the composition root (startup/shell.h): the
// area, which start-up makes once the data folder is known.
struct PreferencesContext {
  std::shared_ptr<PreferencesArea>& preferences;
};

// Links the area to the shell's recorder, the one neighbour built so far.
void connect_preferences(ShellCore& shell);

std::span<const AreaCommand<PreferencesContext>> preferences_commands();

}  // namespace quorin::desktop
