#pragma once
// Page command arguments: each key read by its declared type before the body runs, with an error
// that names the key and the command.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/uuid.h"

namespace quorin::desktop {

enum class ArgType { text, uuid, boolean, number, u64, u32, json, object, one_of, list_of };

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional{false};
  std::span<const std::string_view> choices{};  // one_of and list_of
};

// The checked argument object; getters are for keys the command declared.
class CommandArgs {
 public:
  explicit CommandArgs(json::Value object) : object_(std::move(object)) {}
  // Present and not null.
  const json::Value* get(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  Uuid uuid(std::string_view key) const;
  const json::Value& value(std::string_view key) const;

 private:
  json::Value object_;
};

// Reads `args_json` for `command` by the declared keys, in order; the first bad key is the error.
std::expected<CommandArgs, std::string> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                          std::string_view args_json);

}  // namespace quorin::desktop
