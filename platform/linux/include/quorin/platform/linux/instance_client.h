#pragma once
// The sending side of the single-instance path, light enough for a short-lived command: it links
// only the D-Bus library, so a desktop binding that runs it does not load the window toolkit or
// the web engine.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "quorin/platform/dictation_command.h"

namespace quorin::platform::linux_desktop {

// Hands `command` to the copy of the program that holds `application_id` on the session bus and
// waits until that copy has taken it, all within `limit` from now, the connection to the bus
// included. The command carries a deadline a little before the limit, past which the copy drops it,
// so a command this reports as failed does not run later.
std::expected<void, InstanceFailure> send_dictation_command(std::string_view application_id, DictationCommand command,
                                                            std::chrono::milliseconds limit);

// When the process whose /proc/<pid>/stat reads `stat` was made, all zero where it does not
// parse; this process's, which the commands it sends carry.
DictationIssue process_issue(std::string_view stat);
DictationIssue this_process_issue();

// How long before the sender's limit the copy stops taking a command: time for its answer to
// come back.
inline constexpr std::chrono::milliseconds kDictationAnswerMargin{1000};

// The object path a GApplication with this identifier exports its actions on.
std::string application_object_path(std::string_view application_id);

// Replaces this process with `program`, passing `argv` unchanged (its first entry included);
// returns only when that fails, with the reason.
std::string replace_process(const std::filesystem::path& program, char** argv);

// The name of the action the running copy takes dictation commands through.
inline constexpr const char* kDictationAction = "dictation";

}  // namespace quorin::platform::linux_desktop
