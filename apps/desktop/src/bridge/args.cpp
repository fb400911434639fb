#include "bridge/args.h"

#include <fmt/format.h>

namespace quorin::desktop {

namespace {

const char* json_type_name(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::null:
      return "null";
    case json::Value::value_t::boolean:
      return "a boolean";
    case json::Value::value_t::string:
      return "a string";
    case json::Value::value_t::array:
      return "an array";
    case json::Value::value_t::object:
      return "an object";
    default:
      return "a number";
  }
}

std::string quoted_choices(std::span<const std::string_view> choices) {
  std::string out;
  for (auto c : choices) out += (out.empty() ? "\"" : ", \"") + std::string(c) + "\"";
  return out;
}

// Why `v` is not of the declared type; none when it is.
std::optional<std::string> type_problem(const ArgSpec& spec, const json::Value& v) {
  auto expected = [&](std::string_view what) { return fmt::format("expected {}, found {}", what, json_type_name(v)); };
  auto is_choice = [&](const json::Value& item) {
    if (!item.is_string()) return false;
    for (auto c : spec.choices)
      if (item.get_ref<const std::string&>() == c) return true;
    return false;
  };
  switch (spec.type) {
    case ArgType::text:
      if (!v.is_string()) return expected("a string");
      break;
    case ArgType::uuid:
      if (!v.is_string()) return expected("a formatted UUID string");
      if (!Uuid::parse(v.get_ref<const std::string&>())) return std::string("the text is not a valid UUID");
      break;
    case ArgType::boolean:
      if (!v.is_boolean()) return expected("a boolean");
      break;
    case ArgType::number:
      if (!v.is_number()) return expected("a number");
      break;
    case ArgType::u64:
      if (!json::as_u64(v)) return std::string("expected an unsigned integer");
      break;
    case ArgType::u32: {
      auto n = json::as_u64(v);
      if (!n || *n > 0xFFFFFFFFu) return std::string("expected an unsigned 32-bit integer");
      break;
    }
    case ArgType::json:
      break;
    case ArgType::object:
      if (!v.is_object()) return expected("an object");
      break;
    case ArgType::one_of:
      if (!is_choice(v)) return fmt::format("expected one of {}", quoted_choices(spec.choices));
      break;
    case ArgType::list_of:
      if (!v.is_array()) return expected("an array");
      for (const auto& item : v)
        if (!is_choice(item)) return fmt::format("expected a list of {}", quoted_choices(spec.choices));
      break;
  }
  return std::nullopt;
}

// Reads arguments that did not parse, for the top-level key being read where they stopped and
// whether a string there is not Unicode: a page's string may hold half of a surrogate pair.
class BrokenArgsScan : public nlohmann::json_sax<json::Value> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return nest(1); }
  bool end_object() override { return nest(-1); }
  bool start_array(std::size_t) override { return nest(1); }
  bool end_array() override { return nest(-1); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string_view what = e.what();
    not_unicode_ = what.find("surrogate") != std::string_view::npos || what.find("UTF-8") != std::string_view::npos;
    return false;
  }

  // The key whose value is not Unicode text, when that is what stopped the reading.
  std::optional<std::string> not_unicode_key(std::string_view text) {
    (void)json::Value::sax_parse(text, this);
    return not_unicode_ && depth_ >= 1 ? key_ : std::nullopt;
  }

 private:
  bool nest(int step) {
    depth_ += step;
    return true;
  }

  int depth_{0};
  std::optional<std::string> key_;
  bool not_unicode_{false};
};

std::string unreadable_args(std::string_view command, std::string_view text, const std::string& reason) {
  if (auto key = BrokenArgsScan().not_unicode_key(text))
    return fmt::format(
        "Command {} got an invalid argument \"{}\": the text holds a character that is not valid Unicode.", command,
        *key);
  return fmt::format("Command {} was called with arguments that cannot be read: {}.", command, reason);
}

}  // namespace

const json::Value* CommandArgs::get(std::string_view key) const {
  auto it = object_.find(key);
  return it == object_.end() || it->is_null() ? nullptr : &*it;
}

std::string CommandArgs::text(std::string_view key) const { return optional_text(key).value_or(std::string()); }

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
  auto v = get(key);
  return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

bool CommandArgs::boolean(std::string_view key) const {
  auto v = get(key);
  return v && v->is_boolean() && v->get<bool>();
}

Uuid CommandArgs::uuid(std::string_view key) const {
  auto v = get(key);
  auto id = v && v->is_string() ? Uuid::parse(v->get_ref<const std::string&>()) : std::nullopt;
  return id.value_or(Uuid{});
}

const json::Value& CommandArgs::value(std::string_view key) const {
  static const json::Value null_value;
  auto it = object_.find(key);
  return it == object_.end() ? null_value : *it;
}

std::expected<CommandArgs, std::string> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                          std::string_view args_json) {
  const std::string_view text = args_json.empty() ? "{}" : args_json;
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::unexpected(unreadable_args(command, text, parsed.error()));
  if (!parsed->is_object())
    return std::unexpected(fmt::format("Command {} was called without an argument object.", command));
  for (const auto& spec : specs) {
    auto it = parsed->find(spec.key);
    // A JSON-value argument takes null as its value; elsewhere null stands for absent.
    bool absent = it == parsed->end() || (it->is_null() && spec.type != ArgType::json);
    if (absent) {
      if (spec.optional) continue;
      return std::unexpected(fmt::format("Command {} is missing its argument \"{}\".", command, spec.key));
    }
    if (auto problem = type_problem(spec, *it))
      return std::unexpected(
          fmt::format("Command {} got an invalid argument \"{}\": {}.", command, spec.key, *problem));
  }
  return CommandArgs(std::move(*parsed));
}

}  // namespace quorin::desktop
