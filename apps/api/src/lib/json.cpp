#include "lib/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include <fmt/format.h>

namespace quorin::json {

namespace {

// Builds the document as nlohmann's own reader does, but the insertion of each key is its
// duplicate check: strict reading costs about what a plain parse does, however many keys.
class StrictBuilder {
 public:
  StrictBuilder(Value& root, int max_depth, std::span<const std::string_view> later_wins = {})
      : root_(root), max_depth_(static_cast<std::size_t>(max_depth)), later_wins_(later_wins) {}

  bool null() { return put(nullptr); }
  bool boolean(bool v) { return put(v); }
  bool number_integer(Value::number_integer_t v) { return put(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(v); }
  bool number_float(Value::number_float_t v, const Value::string_t&) { return put(v); }
  bool string(Value::string_t& v) { return put(v); }
  bool binary(Value::binary_t& v) { return put(Value::binary(v)); }
  bool start_object(std::size_t) { return open(Value::value_t::object); }
  bool start_array(std::size_t) { return open(Value::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Value::string_t& k) {
    if (open_.size() == 1) top_key_ = k;
    auto [it, inserted] = open_.back()->get_ref<Value::object_t&>().emplace(k, nullptr);
    if (!inserted && !(open_.size() == 2 && std::ranges::find(later_wins_, top_key_) != later_wins_.end()))
      return fail(fmt::format("duplicate key \"{}\"", k));
    member_ = &it->second;
    return true;
  }
  // The parser's own text names its exception class; a reader gets the place instead.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    syntax_at = position;
    return false;
  }

  std::optional<std::string> error;
  std::optional<std::size_t> syntax_at;  // the count of bytes read when the text stopped being JSON

 private:
  template <class T>
  Value* place(T&& v) {
    if (open_.empty()) {
      root_ = Value(std::forward<T>(v));
      return &root_;
    }
    if (auto* array = open_.back()->get_ptr<Value::array_t*>()) return &array->emplace_back(std::forward<T>(v));
    *member_ = Value(std::forward<T>(v));
    return member_;
  }
  template <class T>
  bool put(T&& v) {
    place(std::forward<T>(v));
    return true;
  }
  bool open(Value::value_t type) {
    if (open_.size() >= max_depth_) return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    open_.push_back(place(type));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }

  Value& root_;
  std::size_t max_depth_;
  std::span<const std::string_view> later_wins_;
  std::string top_key_;       // the member of the top-level object being read
  std::vector<Value*> open_;  // the containers being filled, innermost last
  Value* member_{nullptr};    // the object member that the next value fills
};

}  // namespace

Result<Value, std::string> parse_strict(std::string_view text, int max_depth) {
  return parse_strict_maps(text, {}, max_depth);
}

Result<Value, std::string> parse_strict_maps(std::string_view text, std::span<const std::string_view> later_wins,
                                             int max_depth) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    return std::unexpected(std::string("byte-order mark before the document"));
  // The parser takes a NUL byte for the end of the input; JSON text never holds one unescaped.
  if (text.find('\0') != std::string_view::npos) return std::unexpected(std::string("NUL byte in the document"));
  Value root;
  StrictBuilder builder(root, max_depth, later_wins);
  try {
    if (Value::sax_parse(text, &builder)) return root;
  } catch (const std::exception&) {
    return std::unexpected(std::string("invalid JSON"));
  }
  if (builder.syntax_at) {
    auto read = text.substr(0, std::min(*builder.syntax_at, text.size()));
    auto newline = read.rfind('\n');
    auto column = std::max<std::size_t>(1, newline == std::string_view::npos ? read.size() : read.size() - newline - 1);
    return std::unexpected(
        fmt::format("syntax error at line {}, column {}", 1 + std::ranges::count(read, '\n'), column));
  }
  return std::unexpected(builder.error.value_or("invalid JSON"));
}

Result<std::string_view, std::string> enum_name(const Value& value) {
  if (value.is_string()) return std::string_view(value.get_ref<const std::string&>());
  if (value.is_object() && value.size() == 1 && value.begin().value().is_null())
    return std::string_view(value.begin().key());
  return std::unexpected(std::string("expected a name"));
}

std::optional<std::uint64_t> as_u64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return std::nullopt;
}

ObjectReader::ObjectReader(const Value& value, std::string_view record, std::initializer_list<std::string_view> keys,
                           bool allow_array, std::size_t min_positional)
    : ObjectReader(value, record, keys, allow_array, min_positional, UnknownKeys::refuse) {}

ObjectReader ObjectReader::lenient(const Value& value, std::string_view record,
                                   std::initializer_list<std::string_view> keys, bool allow_array,
                                   std::optional<std::size_t> min_positional) {
  return ObjectReader(value, record, keys, allow_array, min_positional.value_or(keys.size()), UnknownKeys::skip);
}

ObjectReader::ObjectReader(const Value& value, std::string_view record, std::initializer_list<std::string_view> keys,
                           bool allow_array, std::size_t min_positional, UnknownKeys unknown)
    : record_(record), keys_(keys), slots_(keys.size(), nullptr) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto pos = std::find(keys_.begin(), keys_.end(), it.key());
      if (pos == keys_.end() && unknown == UnknownKeys::skip) continue;
      if (pos == keys_.end()) {
        std::string expected;
        for (auto k : keys_) expected += fmt::format("{}\"{}\"", expected.empty() ? "" : ", ", k);
        fail(fmt::format("{} has no member \"{}\"; it takes {}", record_, it.key(), expected));
        return;
      }
      slots_[static_cast<std::size_t>(pos - keys_.begin())] = &it.value();
    }
  } else if (allow_array && value.is_array()) {
    if (value.size() < min_positional || value.size() > keys_.size()) {
      fail(fmt::format("{} cannot be a list of {} values", record_, value.size()));
      return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) slots_[i] = &value[i];
  } else {
    fail(fmt::format("{} must be a JSON object", record_));
  }
}

void ObjectReader::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

Result<void, std::string> ObjectReader::finish() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

const Value* ObjectReader::get(std::string_view key) const {
  auto pos = std::find(keys_.begin(), keys_.end(), key);
  return pos == keys_.end() ? nullptr : slots_[static_cast<std::size_t>(pos - keys_.begin())];
}

bool ObjectReader::has(std::string_view key) const {
  auto v = get(key);
  return v && !v->is_null();
}

const Value* ObjectReader::lookup(std::string_view key, bool required) {
  if (error_) return nullptr;
  auto v = get(key);
  if (!v && required) fail(fmt::format("{} is missing \"{}\"", record_, key));
  return v;
}

namespace {
const Value kNull;
}

std::string ObjectReader::string(std::string_view key) {
  auto v = lookup(key, true);
  if (!v) return {};
  if (!v->is_string()) {
    fail(fmt::format("\"{}\" of {} must be a string", key, record_));
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> ObjectReader::optional_string(std::string_view key) {
  auto v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(fmt::format("\"{}\" of {} must be a string", key, record_));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<std::uint64_t> ObjectReader::unsigned_in_range(const Value& v, std::string_view key, std::uint64_t max) {
  auto n = as_u64(v);
  if (!n)
    fail(fmt::format("\"{}\" of {} must be a non-negative integer", key, record_));
  else if (*n > max)
    fail(fmt::format("\"{}\" of {} is out of range", key, record_));
  if (!n || *n > max) return std::nullopt;
  return n;
}

std::uint64_t ObjectReader::u64(std::string_view key, std::uint64_t max) {
  auto v = lookup(key, true);
  if (!v) return 0;
  return unsigned_in_range(*v, key, max).value_or(0);
}

std::optional<std::uint64_t> ObjectReader::optional_u64(std::string_view key, std::uint64_t max) {
  auto v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  return unsigned_in_range(*v, key, max);
}

std::int64_t ObjectReader::i64(std::string_view key) {
  auto v = lookup(key, true);
  if (!v) return 0;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      fail(fmt::format("\"{}\" of {} is out of range", key, record_));
      return 0;
    }
    return v->get<std::int64_t>();
  }
  fail(fmt::format("\"{}\" of {} must be an integer", key, record_));
  return 0;
}

double ObjectReader::number(std::string_view key) {
  auto v = lookup(key, true);
  if (!v) return 0;
  if (!v->is_number()) {
    fail(fmt::format("\"{}\" of {} must be a number", key, record_));
    return 0;
  }
  return v->get<double>();
}

bool ObjectReader::boolean(std::string_view key) {
  auto v = lookup(key, true);
  if (!v) return false;
  if (!v->is_boolean()) {
    fail(fmt::format("\"{}\" of {} must be a boolean", key, record_));
    return false;
  }
  return v->get<bool>();
}

std::optional<bool> ObjectReader::optional_boolean(std::string_view key) {
  auto v = lookup(key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) {
    fail(fmt::format("\"{}\" of {} must be a boolean", key, record_));
    return std::nullopt;
  }
  return v->get<bool>();
}

const Value& ObjectReader::any(std::string_view key) {
  auto v = lookup(key, true);
  return v ? *v : kNull;
}

const Value* ObjectReader::optional_any(std::string_view key) {
  auto v = lookup(key, false);
  return v && !v->is_null() ? v : nullptr;
}

// ---- writer ----

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

void Writer::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}
Writer& Writer::key(std::string_view k) {
  separate();
  append_escaped(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}
Writer& Writer::value(std::string_view s) {
  separate();
  append_escaped(out_, s);
  return *this;
}
Writer& Writer::value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}
Writer& Writer::value(std::uint64_t n) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::value(std::int64_t n) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, r.ptr);
  return *this;
}
Writer& Writer::value(double d) {
  separate();
  if (!std::isfinite(d)) {
    out_ += "null";
    return *this;
  }
  out_ += Value(d).dump();
  return *this;
}
Writer& Writer::null() {
  separate();
  out_ += "null";
  return *this;
}
Writer& Writer::raw(std::string_view text) {
  separate();
  out_ += text;
  return *this;
}
Writer& Writer::json(const Value& v) { return raw(v.dump()); }

}  // namespace quorin::json
