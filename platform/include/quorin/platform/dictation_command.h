#pragma once
// Dictation commands sent to the running program from outside ("--dictation start" and so on):
// each acts as the recording or the cancel shortcut does, for desktops where the program cannot
// register its own shortcuts and the user binds these in the desktop's settings instead.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::platform {

enum class DictationCommand : std::uint8_t { start, stop, toggle, cancel };

inline constexpr std::array<std::string_view, 4> kDictationCommandNames{"start", "stop", "toggle", "cancel"};

inline std::string_view dictation_command_name(DictationCommand command) {
  return kDictationCommandNames[static_cast<std::size_t>(command)];
}

inline std::optional<DictationCommand> parse_dictation_command(std::string_view name) {
  for (std::size_t i = 0; i < kDictationCommandNames.size(); ++i)
    if (kDictationCommandNames[i] == name) return static_cast<DictationCommand>(i);
  return std::nullopt;
}

// Why a command did not reach the running copy.
enum class InstanceFailure : std::uint8_t { not_running, unreachable };

struct InstanceError {
  InstanceFailure failure;
  std::string detail;  // the session bus's own words, for the unreachable case
};

}  // namespace quorin::platform
