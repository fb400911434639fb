#pragma once
// The command line of both programs: "--hidden", "--autostart", "--user-root" or "--probe" with an
// absolute directory, "--dictation" with a command, "--help" and "--version", in any order, each
// value after its option or joined to it with "=" ("--user-root=/data/q").
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/dictation_command.h"

namespace quorin::desktop {

inline constexpr const char* kRootNotAbsoluteMessage = "User root must be absolute.";
// Every form the command line takes, at the head of the help and under each usage error.
inline constexpr const char* kUsage =
    "Usage: quorin [--hidden] [--autostart] [--user-root <absolute directory>]\n"
    "       quorin [--user-root <absolute directory>] --dictation start|stop|toggle|cancel\n"
    "       quorin --help | --version\n";

struct StartupFlags {
  bool hidden{false};
  bool autostart{false};
  bool probe{false};
  std::optional<std::filesystem::path> root;  // none: the default data root

  bool operator==(const StartupFlags&) const = default;
};

// What a command line asks: a start with these flags, unless it asks for the help, the version or
// a dictation command.
struct CommandLine {
  StartupFlags flags;
  std::optional<platform::DictationCommand> dictation;
  bool help{false};
  bool version{false};

  bool operator==(const CommandLine&) const = default;
};

// Reads the arguments after the program name. The error is one line naming the program and the
// argument that was wrong; start-up fails with it.
std::expected<CommandLine, std::string> parse_command_line(const std::vector<std::string>& args);

// The first `name` on a command line however it was written ("--name value", "--name=value"), for
// the start-up failure, which reads lines of any form: none when absent; its value is none when
// nothing follows it.
struct FoundOption {
  std::optional<std::string> value;
};
std::optional<FoundOption> find_option(const std::vector<std::string>& args, std::string_view name);

// A probe run's line ("--probe" or "--dictation-probe" anywhere): its failures go to "probe.json"
// in the directory it names, with status 2, whatever else the line holds.
std::optional<FoundOption> find_probe(const std::vector<std::string>& args);

// The launch line of the start-up log.
std::string launch_line(const StartupFlags& flags);

}  // namespace quorin::desktop
