#pragma once
// The system settings' commands: the main window reads and saves them; the tray flips one.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "shell/core/system_settings.h"
#include "shell/system/autostart.h"

namespace quorin::desktop {

struct SessionContext;
class RecorderHandle;

inline constexpr std::string_view kUnknownSystemSetting = "Unknown system setting.";
inline constexpr std::string_view kSystemSettingsNotSaved =
    "Could not save system settings. Previous settings retained.";

// What the system settings' commands reach, bound by the composition root (startup/shell.h). Every
// reader and writer of the record runs on the event loop.
struct SystemContext {
  SystemSettings& settings;
  const std::filesystem::path& data_root;
  const AutostartEntry& autostart;
  SessionContext& session;
  RecorderHandle& recorder;
};

// The record with launch at login as the desktop reports it now (and kept so).
SystemSettings current_system_settings(SystemContext& c);
// Applies launch at login, writes the file, keeps the record and applies ducking at once during a
// recording; a failed write sets launch at login back.
std::expected<void, std::string> save_system_settings(SystemContext& c, const SystemSettings& next);
// The tray's switches: "sounds", "duck" or "startup".
std::expected<void, std::string> toggle_system_setting(SystemContext& c, std::string_view name);

std::span<const AreaCommand<SystemContext>> system_commands();

}  // namespace quorin::desktop
