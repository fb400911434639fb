#pragma once
// Strict JSON: one reader and one writer for every record the program stores or answers.
//
// Reading refuses duplicate keys at any level, a leading byte-order mark, trailing content other
// than white space and nesting deeper than 128; record readers then check exact key sets and
// field types (u64 fields take plain non-negative integers only).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.h"

namespace quorin::json {

using Value = nlohmann::json;
inline constexpr int kMaxDepth = 128;

// Parses one JSON document strictly, nested at most `max_depth` levels. The error is a short
// diagnostic text.
Result<Value, std::string> parse_strict(std::string_view text, int max_depth = kMaxDepth);
// The same, except that inside the objects held by the top-level members named in `later_wins`
// (maps, for records whose readers let the later of two equal names win) a repeated name keeps
// its later value.
Result<Value, std::string> parse_strict_maps(std::string_view text, std::span<const std::string_view> later_wins,
                                             int max_depth = kMaxDepth);

// The name of a one-value-per-name enumeration: a string, or the one-key object {"name": null}.
Result<std::string_view, std::string> enum_name(const Value& value);

// Reads one record: an object with a declared key set (in field order), or, where the record
// allows it, the positional array form with `min_positional` to key-count elements.
// Getters return a default on failure and keep the first error; `finish` reports it.
class ObjectReader {
 public:
  ObjectReader(const Value& value, std::string_view record, std::initializer_list<std::string_view> keys,
               bool allow_array = false, std::size_t min_positional = 0);
  // The lenient form, for documents that other versions write: unknown members of the object are
  // skipped; the declared ones are read as strictly as ever, and an allowed array form holds
  // `min_positional` (none: all) to key-count elements.
  static ObjectReader lenient(const Value& value, std::string_view record, std::initializer_list<std::string_view> keys,
                              bool allow_array = false, std::optional<std::size_t> min_positional = std::nullopt);

  // Present and not null.
  bool has(std::string_view key) const;
  const Value* get(std::string_view key) const;  // present (null included)

  std::string string(std::string_view key);
  std::optional<std::string> optional_string(std::string_view key);
  // Unsigned numbers may be bounded by the width they are kept in.
  std::uint64_t u64(std::string_view key, std::uint64_t max = UINT64_MAX);
  std::optional<std::uint64_t> optional_u64(std::string_view key, std::uint64_t max = UINT64_MAX);
  std::int64_t i64(std::string_view key);
  double number(std::string_view key);
  bool boolean(std::string_view key);
  std::optional<bool> optional_boolean(std::string_view key);
  const Value& any(std::string_view key);           // required, any JSON type
  const Value* optional_any(std::string_view key);  // absent or null gives nullptr

  // Records a failure (first one wins) for checks made by the caller.
  void fail(std::string message);
  bool ok() const { return !error_; }
  Result<void, std::string> finish() const;

 private:
  enum class UnknownKeys : bool { refuse, skip };
  ObjectReader(const Value& value, std::string_view record, std::initializer_list<std::string_view> keys,
               bool allow_array, std::size_t min_positional, UnknownKeys unknown);
  const Value* lookup(std::string_view key, bool required);
  std::optional<std::uint64_t> unsigned_in_range(const Value& v, std::string_view key, std::uint64_t max);
  std::string record_;
  std::vector<std::string_view> keys_;
  std::vector<const Value*> slots_;
  std::optional<std::string> error_;
};

// Plain u64 test: a non-negative JSON integer without fraction, exponent or sign.
std::optional<std::uint64_t> as_u64(const Value& v);

// Compact writer emitting members in the order they are written.
class Writer {
 public:
  Writer() { out_.reserve(128); }
  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view k);
  Writer& value(std::string_view s);
  Writer& value(const char* s) { return value(std::string_view(s)); }
  Writer& value(const std::string& s) { return value(std::string_view(s)); }
  Writer& value(bool b);
  Writer& value(std::uint64_t n);
  Writer& value(std::int64_t n);
  Writer& value(std::uint32_t n) { return value(static_cast<std::uint64_t>(n)); }
  Writer& value(int n) { return value(static_cast<std::int64_t>(n)); }
  Writer& value(double d);
  Writer& null();
  Writer& raw(std::string_view json_text);  // an already written JSON value
  Writer& json(const Value& v);
  template <class T>
  Writer& member(std::string_view k, const T& v) {
    key(k);
    return value(v);
  }
  template <class T>
  Writer& optional_member(std::string_view k, const std::optional<T>& v) {
    if (v) member(k, *v);
    return *this;
  }

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: no element written yet
  bool after_key_{false};
};

void append_escaped(std::string& out, std::string_view s);

}  // namespace quorin::json
