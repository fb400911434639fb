#pragma once
// Dictation commands sent to the running program from outside ("--dictation start" and so on):
// each acts as the recording or the cancel shortcut does, for desktops where the program cannot
// register its own shortcuts and the user binds these in the desktop's settings instead.
#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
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

// Why a command did not reach the running copy: none runs, the desktop session's bus could not
// be reached, or the copy did not take the command in time.
enum class InstanceFailure : std::uint8_t { not_running, no_session, no_answer };

// A command carries the instant after which the running copy drops it: its sender gives up soon
// after and tells the user the command failed, so a copy that was stopped or busy until then must
// not act on it when it resumes. Microseconds of the monotonic clock, which every process of the
// machine shares.
using DictationDeadline = std::int64_t;

inline DictationDeadline dictation_deadline(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::microseconds>(at.time_since_epoch()).count();
}

inline bool dictation_deadline_passed(DictationDeadline deadline) {
  return dictation_deadline(std::chrono::steady_clock::now()) >= deadline;
}

// When the desktop made the process that sent a command: its start in clock ticks since boot,
// then its process id, which orders processes made within one tick. Each command runs in a process
// of its own, and a binding held down makes one per key repeat: they reach the copy in whatever
// order they got through, not the order they were made in. All zero when not known.
struct DictationIssue {
  std::int64_t started_ticks{0};
  std::int64_t process{0};
  auto operator<=>(const DictationIssue&) const = default;
  bool known() const { return started_ticks != 0; }
};

// A held binding repeats `start` until its release sends `stop`: a `start` made before the last
// `stop` but arriving after it would begin a dictation the user has already let go of.
class DictationOrder {
 public:
  // False for a command that is out of date and must be dropped.
  bool take(DictationCommand command, DictationIssue issue) {
    if (!issue.known()) return true;
    if (command == DictationCommand::stop) {
      last_stop_ = std::max(last_stop_, issue);
      return true;
    }
    return command != DictationCommand::start || !(issue < last_stop_);
  }

 private:
  DictationIssue last_stop_;
};

}  // namespace quorin::platform
