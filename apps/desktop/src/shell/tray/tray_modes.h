#pragma once
// The writing modes the tray's Mode submenu lists, and the choice of one made there.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/ports/mode_settings_port.h"
#include "shell/tray/tray_model.h"

namespace quorin::desktop {

// The saved modes in their order with whether each can run now; none when they cannot be read.
std::optional<std::vector<TrayMode>> read_tray_modes(const ModeSettingsPort& modes);
// Makes `id` the active mode; choosing the active one writes nothing. The refusal is the store's.
std::expected<void, std::string> save_tray_mode(const ModeSettingsPort& modes, const std::string& id);

}  // namespace quorin::desktop
