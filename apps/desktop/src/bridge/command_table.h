#pragma once
// Every named command of the three pages: its window, its arguments, where it runs and its body.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.h"
#include "lib/json.h"
#include "quorin/platform/desktop.h"

namespace quorin::desktop {

struct ShellCore;

enum class Runs { loop, async };

using CommandResult = std::expected<json::Value, std::string>;

struct CommandContext {
  platform::Window& window;
  ShellCore& shell;
  const CommandArgs& args;
};

using CommandBody = CommandResult (*)(CommandContext&);

struct CommandSpec {
  std::string_view name;
  std::string_view window;  // the one window label that may call it
  Runs runs;
  std::vector<ArgSpec> args;
  // The body; none while its subsystem is not built, then `unavailable` is the answer.
  CommandBody body;
  std::string_view unavailable;
};

// Argument specs of the tables.
inline ArgSpec req(std::string_view key, ArgType type) { return {key, type, false, {}}; }
inline ArgSpec opt(std::string_view key, ArgType type) { return {key, type, true, {}}; }
inline ArgSpec choice(std::string_view key, std::span<const std::string_view> choices, bool optional = false) {
  return {key, ArgType::one_of, optional, choices};
}

// Every command: the concatenation of each area's span, made once by the shell's composition root.
std::span<const CommandSpec> command_table();
// Exact, case-sensitive lookup.
const CommandSpec* find_command(std::string_view name);

}  // namespace quorin::desktop
