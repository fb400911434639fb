#pragma once
// Every named command of the three pages: its window, its arguments, where it runs and its body.
// An area declares its commands with bodies that take the area's own context; the composition
// root binds each area's commands to that context, so the bridge knows no area.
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

enum class Runs { loop, async };

using CommandResult = std::expected<json::Value, std::string>;

// What the pages see of a command.
struct CommandSpec {
  std::string_view name;
  std::string_view window;  // the one window label that may call it
  Runs runs;
  std::vector<ArgSpec> args;
  std::string_view unavailable;  // the answer while its subsystem is not built and it has no body
};

// What a body gets: the calling window, its checked arguments and its area's context.
template <class Context>
struct CommandCall {
  platform::Window& window;
  Context& area;
  const CommandArgs& args;
};

// The context of commands that use nothing but their window and arguments.
struct NoContext {};

// One command of an area, with a body over the area's context.
template <class Context>
struct AreaCommand {
  std::string_view name;
  std::string_view window;
  Runs runs;
  std::vector<ArgSpec> args;
  // The body; none while its subsystem is not built, then `unavailable` is the answer.
  CommandResult (*body)(CommandCall<Context>&);
  std::string_view unavailable;
};

// A command bound to its area's context; no body: `unavailable` answers.
struct BoundCommand : CommandSpec {
  std::function<CommandResult(platform::Window&, const CommandArgs&)> body;
};

// Every area's commands, in the order they were added.
class CommandTable {
 public:
  // Adds an area's commands bound to `context`, which outlives the table; without a context only
  // what the pages see of them (for tools and checks that run no body).
  template <class Context>
  void add(std::span<const AreaCommand<Context>> commands, Context* context) {
    for (const auto& c : commands) {
      BoundCommand bound{{c.name, c.window, c.runs, c.args, c.unavailable}, {}};
      if (c.body && context)
        bound.body = [body = c.body, context](platform::Window& window, const CommandArgs& args) {
          CommandCall<Context> call{window, *context, args};
          return body(call);
        };
      commands_.push_back(std::move(bound));
    }
  }
  // Exact, case-sensitive lookup.
  const BoundCommand* find(std::string_view name) const;
  std::span<const BoundCommand> commands() const { return commands_; }

 private:
  std::vector<BoundCommand> commands_;
};

// Argument specs of the tables.
inline ArgSpec req(std::string_view key, ArgType type) { return {key, type, false, {}}; }
inline ArgSpec opt(std::string_view key, ArgType type) { return {key, type, true, {}}; }
inline ArgSpec choice(std::string_view key, std::span<const std::string_view> choices, bool optional = false) {
  return {key, ArgType::one_of, optional, choices};
}

// Every command, unbound: the same list the shell's composition root binds, made once without a shell.
const CommandTable& command_table();
// Exact, case-sensitive lookup in `command_table()`.
const CommandSpec* find_command(std::string_view name);

}  // namespace quorin::desktop
