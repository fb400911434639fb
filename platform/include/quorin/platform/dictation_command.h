#pragma once
// Dictation commands sent to the running program from outside ("--dictation start" and so on):
// each acts as the recording or the cancel shortcut does, for desktops where the program cannot
// register its own shortcuts and the user binds these in the desktop's settings instead.
#include <algorithm>
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::platform {

// The enumerator of `Enum` whose name in `names` (in the enumerators' order) is `name`.
template <typename Enum, std::size_t N>
std::optional<Enum> enum_named(const std::array<std::string_view, N>& names, std::string_view name) {
  auto at = std::ranges::find(names, name);
  if (at == names.end()) return std::nullopt;
  return static_cast<Enum>(at - names.begin());
}

enum class DictationCommand : std::uint8_t { start, stop, toggle, cancel };

inline constexpr std::array<std::string_view, 4> kDictationCommandNames{"start", "stop", "toggle", "cancel"};

inline std::string_view dictation_command_name(DictationCommand command) {
  return kDictationCommandNames[static_cast<std::size_t>(command)];
}

inline std::optional<DictationCommand> parse_dictation_command(std::string_view name) {
  return enum_named<DictationCommand>(kDictationCommandNames, name);
}

// Why a command was not taken: none runs, the desktop session's bus could not be reached, the
// copy did not take the command in time (no answer, or its answer says it came too late), a stop
// sent after this start reached the copy first, or the copy could not take it just now (still
// starting, busy with a change, taking a new shortcut).
enum class InstanceFailure : std::uint8_t { not_running, no_session, no_answer, superseded, busy };

// What the running copy did with a command, as its answer tells the sender: taken (it acted, or
// there was nothing to do) or why not.
enum class DictationOutcome : std::uint8_t { taken, late, superseded, busy };

// Their names in the answer.
inline constexpr std::array<std::string_view, 4> kDictationOutcomeNames{"taken", "late", "superseded", "busy"};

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

// A process, by when it was made (its start in clock ticks since boot) and its id, which orders
// processes made within one tick.
struct DictationProcess {
  std::int64_t started_ticks{0};
  std::int64_t process{0};
  auto operator<=>(const DictationProcess&) const = default;
};

// When a command was made: when the desktop made the process that sent it, and when that process
// began sending it (microseconds of the monotonic clock, as the deadline). Each command runs in a
// process of its own, and a binding held down makes one per key repeat: they reach the copy in
// whatever order they got through, not the order they were made in. With them the processes
// that started the sender, its parent first: a shell may run a script's last command in its own
// process, made before the commands it ran first, which are its children. Zero where not known.
struct DictationIssue {
  std::int64_t started_ticks{0};
  std::int64_t process{0};
  std::int64_t made{0};
  std::vector<DictationProcess> callers{};
  bool operator==(const DictationIssue&) const = default;
  bool known() const { return started_ticks != 0; }
  DictationProcess sender() const { return {started_ticks, process}; }
};

// The running copy's own clocks when a command arrives, in the units a command carries.
struct DictationClocks {
  std::int64_t ticks{0};  // since boot
  std::int64_t now{0};    // monotonic microseconds
};

// Acts on a command another process sent, given when its sender began sending it where it says
// so: taken, or busy where the program cannot take it now.
using DictationHandler = std::function<DictationOutcome(DictationCommand command,
                                                        std::optional<std::chrono::steady_clock::time_point> made)>;

// A held binding repeats `start` until its release sends `stop`: a repeat made before the last
// `stop` but arriving after it would begin a dictation the user has already let go of, and is
// dropped. A script's own start after its stop is not such a repeat, whichever process its shell
// runs it in: one that started the stop's sender goes on after that stop. A command that says it
// was made after the copy's clock now (another clock namespace, a forged message) counts as made
// at the start of this tick, so that no stop holds back the starts made after it arrived.
class DictationOrder {
 public:
  // False for a command that is out of date and must be dropped.
  bool take(DictationCommand command, DictationIssue issue, DictationClocks clocks) {
    if (issue.started_ticks > clocks.ticks) issue = DictationIssue{clocks.ticks, 0, issue.made, {}};
    if (command == DictationCommand::stop) {
      if (issue.known() && last_stop_.sender() <= issue.sender()) last_stop_ = std::move(issue);
      return true;
    }
    if (command != DictationCommand::start || !issue.known() || !(issue.sender() < last_stop_.sender())) return true;
    return std::ranges::find(last_stop_.callers, issue.sender()) != last_stop_.callers.end();
  }

 private:
  DictationIssue last_stop_;
};

}  // namespace quorin::platform
