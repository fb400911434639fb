#pragma once
// Launch at login on a Linux desktop: an XDG autostart entry that starts this program.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin::desktop {

inline constexpr std::string_view kAutostartFailed = "The desktop could not update launch at login.";
inline constexpr std::string_view kProgramPathUnavailable = "Application path unavailable.";

struct AutostartEntry {
  std::filesystem::path file;     // $XDG_CONFIG_HOME/autostart/<id>.desktop; empty when there is no config home
  std::filesystem::path program;  // this program; empty when unknown
  std::vector<std::string> arguments;
};

// The entry for this start: "--autostart", with "--user-root" and the root unless it is the
// default one.
AutostartEntry autostart_entry(const std::filesystem::path& config_home, const std::string& id,
                               const std::filesystem::path& program, const std::filesystem::path& data_root,
                               bool default_root);

// The Exec value of the entry (the desktop entry's quoting and escaping).
std::string autostart_exec(const AutostartEntry& entry);
std::string autostart_text(const AutostartEntry& entry);

// On when the entry exists, is not hidden and starts this program with these arguments, which the
// entry format can carry.
bool autostart_enabled(const AutostartEntry& entry);

// Writes the entry (atomically, 0600, creating the folders) or removes it. A program path or
// argument that the entry format cannot carry (not UTF-8, or a control byte) is refused.
std::expected<void, std::string> apply_autostart(const AutostartEntry& entry, bool on);

}  // namespace quorin::desktop
