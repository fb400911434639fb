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
// waits for its answer, all within `limit` from now, the connection to the bus included: success
// when the copy acted on it or had nothing to do. The command carries a deadline a little before
// the limit, past which the copy drops it and says so, so a command this reports as failed does
// not run later; and when it was made, for the copy's order of the commands.
std::expected<void, InstanceFailure> send_dictation_command(std::string_view application_id, DictationCommand command,
                                                            std::chrono::milliseconds limit);

// When the process whose /proc/<pid>/stat reads `stat` was made, all zero where it does not
// parse; this process's with the processes that started it, which the commands it sends carry
// with when they were sent.
DictationIssue process_issue(std::string_view stat);
DictationIssue this_process_issue();

// How long before the sender's limit the copy stops taking a command: time for its answer to
// come back.
inline constexpr std::chrono::milliseconds kDictationAnswerMargin{1000};

// The object path a GApplication with this identifier exports its actions on, where the copy
// takes the commands too, and the interface and method it takes them through: the command's
// name, deadline, then its issue's start ticks, process, time made and callers, answered with the
// name of its outcome (dictation_command.h).
std::string application_object_path(std::string_view application_id);
std::string dictation_interface(std::string_view application_id);
inline constexpr const char* kDictationMethod = "Command";

// Replaces this process with `program`, passing `argv` unchanged (its first entry included);
// returns only when that fails, with the reason.
std::string replace_process(const std::filesystem::path& program, char** argv);

}  // namespace quorin::platform::linux_desktop
