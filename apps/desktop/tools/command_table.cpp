// Prints the shell's command table as JSON (each command's name, window and arguments), for the
// test that holds the pages' map of commands to it.
#include <cstdio>
#include <string_view>

#include "bridge/command_table.h"

namespace {

std::string_view type_name(quorin::desktop::ArgType type) {
  using enum quorin::desktop::ArgType;
  switch (type) {
    case text:
      return "text";
    case uuid:
      return "uuid";
    case boolean:
      return "boolean";
    case number:
      return "number";
    case u64:
      return "u64";
    case u32:
      return "u32";
    case json:
      return "json";
    case object:
      return "object";
    case one_of:
      return "one_of";
    case list_of:
      return "list_of";
  }
  return "unknown";
}

}  // namespace

int main() {
  quorin::json::Value commands = quorin::json::Value::array();
  for (const auto& command : quorin::desktop::command_table().commands()) {
    quorin::json::Value args = quorin::json::Value::array();
    for (const auto& arg : command.args) {
      quorin::json::Value entry{{"key", arg.key}, {"type", type_name(arg.type)}, {"optional", arg.optional}};
      if (!arg.choices.empty()) entry["choices"] = arg.choices;
      args.push_back(std::move(entry));
    }
    commands.push_back({{"name", command.name}, {"window", command.window}, {"args", std::move(args)}});
  }
  std::puts(commands.dump(2).c_str());
}
