#pragma once
// The start-up log: State/startup.log under the data root, one line per stage ("<unix ms> <message>").
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "lib/clock.h"

namespace quorin::desktop {

inline constexpr std::uintmax_t kStartupLogLimit = 65536;

std::filesystem::path startup_log_path(const std::filesystem::path& root);

// Appends one line; a log over the limit is deleted first. Every failure is swallowed: the log
// must never stop the program.
void log_startup(const std::filesystem::path& root, std::string_view message, const Clock& clock = Clock::system());

}  // namespace quorin::desktop
