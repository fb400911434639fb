#pragma once
// The preferences file "State/preferences.json", and the one-time reading of the two older
// files ("State/shortcuts.json", "State/overlay.json") while it does not exist yet.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/preferences/preferences.h"

namespace quorin::desktop {

inline constexpr std::string_view kCannotReadPreferences = "Cannot read desktop preferences.";
inline constexpr std::string_view kCouldNotSavePreferences = "Could not save preferences. Previous settings retained.";

std::filesystem::path preferences_path(const std::filesystem::path& data_root);

// The record as stored: the preferences file when its metadata can be read, else the older
// files over the defaults. Writes nothing. A failure is the message for the user.
std::expected<Preferences, std::string> load_preferences(const std::filesystem::path& data_root);

// What start-up goes on with. A preferences file that was read and is invalid is set aside
// beside itself ("preferences.json.damaged-<unix ms>") and the defaults apply; older files that
// cannot be used are left as they are and the defaults apply. Either way `notice` tells the user
// once. Fails, leaving the file in place, when it cannot be read (kCannotReadPreferences) or
// when a damaged one cannot be set aside (it would be overwritten by the next change).
struct StartPreferences {
  Preferences preferences;
  std::optional<std::string> notice;
};
std::expected<StartPreferences, std::string> load_start_preferences(const std::filesystem::path& data_root,
                                                                    std::uint64_t now_ms);

// Writes the whole record atomically; the failure is kCouldNotSavePreferences.
std::expected<void, std::string> save_preferences(const std::filesystem::path& data_root,
                                                  const Preferences& preferences);

}  // namespace quorin::desktop
