#pragma once
// The dictation commands as users, their scripts and their desktops run the launcher, for the
// whole-program tests on both test desktops: what the launcher says, and what the program on the
// data root does with each command.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "program.h"

namespace quorin::e2e {

struct LauncherSaid {
  std::optional<int> status;  // 124: still running after 20 s
  std::string text;           // its standard output and error
  std::chrono::milliseconds took{};
};

// `argv` (the launcher, or a shell that runs it as "$0") with `env` added, bounded, so that a
// command that never returns fails the test instead of holding it.
LauncherSaid run_bounded(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
// The launcher with these arguments, as a user types it.
LauncherSaid run_launcher(const std::vector<std::string>& args, const std::vector<std::string>& env = {});

// What the launcher says of a command the program was too busy for (still starting) and of one it
// did not take in time.
inline constexpr const char* kBusySaid =
    "Velloran Dictate could not take the command just now, so nothing was done. Run it again in a moment.\n";
inline constexpr const char* kNoAnswerSaid =
    "Velloran Dictate did not take the command in time, so nothing was done. Run it again; if it keeps failing, "
    "quit Velloran Dictate and start it again.\n";

// Toggles (with `root_args` before the command) until a capture starts on `root`: the page takes
// no start before it has opened its session, and the launcher says so.
std::optional<std::string> toggle_until_capturing(const fs::path& root, const std::vector<std::string>& root_args,
                                                  const std::vector<std::string>& env = {});

// A script's "stop" then "start" in each shell's way: bash runs its last command in its own
// process, made before the one it ran first, as sh does with "exec".
inline const std::vector<std::vector<std::string>> kStopThenStart{
    {"bash", "-c", R"("$0" --dictation stop; "$0" --dictation start)"},
    {"sh", "-c", R"("$0" --dictation stop; exec "$0" --dictation start)"}};
// Runs that script against the program on the default root `root`, whose output goes to
// `program_log`, until the program is no longer busy starting: both commands act in order, so a
// dictation starts (and is stopped).
void expect_stop_then_start(const std::vector<std::string>& script, const fs::path& root,
                            const std::vector<std::string>& env, const fs::path& program_log);
// What the program logs of a start that came after a stop sent after it.
inline constexpr const char* kDroppedStart = "a start sent before the last stop came after it: dropped";

// The program on the default root `root` frozen (SIGSTOP) while a stop, then a start, waits, and
// let go (SIGCONT) past the command's deadline: just before the launcher gives up, and after. The
// launcher says each was not taken, and the program does not act on it.
void expect_late_commands_fail(Program& program, const fs::path& root, const std::vector<std::string>& env);

// Both: each script of kStopThenStart, then the frozen program's commands.
void expect_commands_told_truly(Program& program, const fs::path& root, const std::vector<std::string>& env,
                                const fs::path& program_log);

}  // namespace quorin::e2e
