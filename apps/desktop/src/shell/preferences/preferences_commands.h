#pragma once
// The main window's preferences commands.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "bridge/command_table.h"

namespace quorin::desktop {

class PreferencesArea;
struct WindowPlaceContext;

// What the preferences commands reach, bound by the composition root (startup/shell.h): the
// area, which start-up makes once the data folder is known.
struct PreferencesContext {
  std::shared_ptr<PreferencesArea>& preferences;
};

// Links the area to its neighbours: whether a dictation runs (the recorder's), and the window
// placement that keeps the theme's colour.
void connect_preferences(PreferencesArea& area, std::function<std::expected<bool, std::string>()> dictation_active,
                         WindowPlaceContext& place);

std::span<const AreaCommand<PreferencesContext>> preferences_commands();

}  // namespace quorin::desktop
