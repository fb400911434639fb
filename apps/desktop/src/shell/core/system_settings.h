#pragma once
// The system settings: start at login, the recording cues' sounds and the lowering of other
// applications' audio while recording, kept in "State/system.json".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace quorin::desktop {

struct SystemSettings {
  bool launch_at_login{false};
  bool sounds{false};
  bool duck_audio{false};
};

inline constexpr std::string_view kCannotReadSystemSettings = "Cannot read system settings.";
inline constexpr std::string_view kInvalidSystemSettings = "Invalid system settings.";

// The record's reading rules: the three switches only, each true or false, none repeated (the
// caller's parser refuses repeats); a missing switch is off. The error is a diagnostic.
std::expected<SystemSettings, std::string> read_system_settings(const json::Value& value);
// Compact, in field order, as the file and the page commands carry it.
std::string to_json_text(const SystemSettings& settings);

// The stored record; every switch the file leaves out is off. A file that fails its strict
// reading (a key other than the three, a repeated key, a value that is not a boolean) is set aside
// and the switches stay off; one that cannot be set aside stops start-up as invalid. A file that
// cannot be read is left alone and stops start-up. Launch at login is not taken from the file:
// what the desktop reports counts (start-up asks it).
std::expected<SystemSettings, std::string> load_system_settings(const std::filesystem::path& data_root,
                                                                std::uint64_t now_ms);

}  // namespace quorin::desktop
