#pragma once
// What the program's command line asks before any desktop is opened: "--help", "--version", a
// dictation command ("--dictation start|stop|toggle|cancel", with the "--user-root" of the copy to
// reach: handed to the copy that runs on that data, never starting one of its own), or a command
// line of no accepted form. Read at the very top of both programs' entries, before anything else
// is loaded or opened.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/command_line.h"
#include "launcher/identity.h"
#include "lib/product.h"
#include "quorin/platform/dictation_command.h"

namespace quorin::desktop {

inline constexpr const char* kNotRunning = with_product_name<
    "{product} is not running, so there is no dictation to start or stop. Start {product}, then "
    "run the command again.">;
inline constexpr const char* kNoSession = with_product_name<
    "{product} could not reach your desktop session, so the command was not passed on. Run it from "
    "within your desktop session; if it keeps failing, log out and in again.">;
inline constexpr const char* kNoAnswer = with_product_name<
    "{product} did not take the command in time, so nothing was done. Run it again; if it keeps "
    "failing, quit {product} and start it again.">;
inline constexpr const char* kSuperseded = with_product_name<
    "A stop sent after this start reached {product} first, so the start was dropped and nothing was done.">;
inline constexpr const char* kBusy =
    with_product_name<"{product} could not take the command just now, so nothing was done. Run it again in a moment.">;
inline constexpr const char* kHelpHint = "Run quorin --help to see the options.";
// The help: the usage (command_line.h), then what the program and each option do.
inline constexpr const char* kHelpDetails = with_product_name<
    "\n"
    "Starts {product}, which turns what you say into text in the application you use.\n"
    "Options may come in any order; a value may also be joined to its option: --user-root=<dir>.\n"
    "\n"
    "  --hidden             Start without showing the window.\n"
    "  --autostart          Start as at login: the window shows without taking the focus.\n"
    "  --user-root <dir>    Keep the program's data in this folder instead of the default one.\n"
    "  --dictation <command>\n"
    "                       Pass a dictation command to {product} running on the same data\n"
    "                       (the same --user-root); it never starts the program:\n"
    "                         start   begin a dictation\n"
    "                         stop    end it; its text is transcribed and pasted\n"
    "                         toggle  start or stop, whichever applies\n"
    "                         cancel  discard the dictation\n"
    "  -h, --help           Show this help.\n"
    "  --version            Show the version.\n">;

// The whole command, from the connection to the session bus to the running copy's answer.
inline constexpr std::chrono::milliseconds kDictationCommandLimit{6000};

using DictationSender = std::function<std::expected<void, platform::InstanceFailure>(
    const std::string& identifier, platform::DictationCommand command)>;

// What the launcher answers: the process's status and what it writes to standard output and error.
struct LauncherAnswer {
  int status{0};
  std::string out;
  std::string err;

  bool operator==(const LauncherAnswer&) const = default;
};

// The identifier the copy on a data root holds on the session bus: the program's own on the default
// root, one of the root's own for a copy started with "--user-root".
std::string instance_identifier(const std::optional<std::filesystem::path>& root);

// None for the desktop program's own command lines (the start-up flags, the probe runs); else what
// to answer: status 0 for the help, the version and a command the running copy acted on or had
// nothing to do for, 1 with the reason when none runs, it could not be reached or it did not take
// the command, 2 for a command line of no accepted form.
std::optional<LauncherAnswer> answer_command_line(const std::vector<std::string>& args, const DictationSender& send);

}  // namespace quorin::desktop
