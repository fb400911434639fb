#pragma once
// Strict checks of synchronised documents: every record, envelope, consent document and portable
// file is read through these, and the first failing check's short code is all a reader returns.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/record.h"
#include "lib/result.h"
#include "lib/uuid.h"

namespace quorin::api::account_sync {

enum class DocumentError : std::uint8_t {
  malformed_json,
  not_an_object,
  unexpected_fields,
  not_a_string,
  not_a_boolean,
  not_a_safe_integer,
  not_positive,
  unexpected_value,
  invalid_uuid,
  unsafe_model_id,
  unknown_setting,
  invalid_polish_instructions,
  unknown_entry_kind,
  invalid_dictionary_text,
  unknown_content_state,
  unsupported_version,
  unknown_category,
  wrong_category,
  id_mismatch,
  record_too_large,
  invalid_uid,
  revision_exhausted,
  invalid_history,
  too_large,
  not_a_portable_file,
  not_an_array,
  too_many_records,
  duplicate_id,
  too_many_entries,
  dictionary_too_large,
  // The transcript content's own codes.
  invalid_transcript,
  invalid_kind,
  invalid_text,
  transcript_too_large,
  invalid_language,
};

std::string_view document_error_name(DocumentError e);

template <class T>
using DocResult = Result<T, DocumentError>;

using Members = json::Value::object_t;

inline constexpr std::uint64_t kMaxSafeInteger = 9007199254740991;  // 2^53 - 1
// Nesting allowed in a parsed document; one level less than the service's own documents.
inline constexpr int kMaxDocumentDepth = 127;

// The compact text that size limits measure: no white space, members in byte order of names.
std::string compact_json(const json::Value& v);

// One strict JSON value of any kind; every failure is "malformed_json".
DocResult<json::Value> parse_json_object(std::string_view bytes);

// The member map of an object with exactly the allowed names.
DocResult<const Members*> json_check_object_fields(const json::Value& v, std::span<const std::string_view> names);
inline DocResult<const Members*> json_check_object_fields(const json::Value& v,
                                                          std::initializer_list<std::string_view> names) {
  return json_check_object_fields(v, std::span(names.begin(), names.size()));
}

// The member readers are only called for members json_check_object_fields established.
const json::Value& json_field(const Members& m, std::string_view name);
DocResult<std::string> json_string_field(const Members& m, std::string_view name);
DocResult<bool> json_bool_field(const Members& m, std::string_view name);
DocResult<std::uint64_t> json_safe_integer_field(const Members& m, std::string_view name);
DocResult<std::uint64_t> json_positive_integer_field(const Members& m, std::string_view name);
DocResult<void> json_enum_field(const Members& m, std::string_view name, std::string_view expected);
DocResult<std::string> json_one_of(std::string_view text, std::span<const std::string_view> allowed);
DocResult<Uuid> json_uuid_field(const Members& m, std::string_view name);
// A version member: exactly the unsigned integer 1, else "unsupported_version".
DocResult<void> json_version_field(const Members& m, std::string_view name);

// The strict forms' codecs: each reads a member's value to its type or the member's code.
struct TextCode {
  using error = DocumentError;
  static DocResult<std::string> read(const json::Value& v);
  static json::Value write(const std::string& s) { return s; }
};
struct BoolCode {
  using error = DocumentError;
  static DocResult<bool> read(const json::Value& v);
  static json::Value write(bool b) { return b; }
};
struct SafeIntegerCode {
  using error = DocumentError;
  static DocResult<std::uint64_t> read(const json::Value& v);
  static json::Value write(std::uint64_t n) { return n; }
};
struct PositiveIntegerCode : SafeIntegerCode {
  static DocResult<std::uint64_t> read(const json::Value& v);
};
struct UuidCode {
  using error = DocumentError;
  static DocResult<Uuid> read(const json::Value& v);
  static json::Value write(const Uuid& id) { return id.str(); }
};
// A member read by `read_value` and written by `write_value`.
template <class T, auto read_value, auto write_value>
struct CodeOf {
  using error = DocumentError;
  static DocResult<T> read(const json::Value& v) { return read_value(v); }
  static json::Value write(const T& t) { return write_value(t); }
};
// A record of a strict form.
template <const auto& form>
struct FormCode {
  using error = DocumentError;
  static auto read(const json::Value& v) { return form.read(v); }
  static json::Value write(const typename std::remove_cvref_t<decltype(form)>::record& r) { return form.write(r); }
};
// A version member: exactly the unsigned integer 1, else "unsupported_version"; written as 1.
struct VersionMark {
  using error = DocumentError;
  static DocResult<void> check(const json::Value& v);
  static json::Value value() { return std::uint64_t{1}; }
};

// A member looked at before its form was chosen, written as `text`.
template <const std::string_view& text>
struct ChosenMark {
  using error = DocumentError;
  static DocResult<void> check(const json::Value&) { return {}; }
  static json::Value value() { return text; }
};

template <class R, class... F>
constexpr auto document_form(F... fields) {
  return json::checked_form<R>(DocumentError::not_an_object, DocumentError::unexpected_fields, fields...);
}

bool contains_nul(std::string_view text);
// Unicode characters (code points) of valid UTF-8 text.
std::size_t character_count(std::string_view text);
bool is_safe_model_id(std::string_view text);

// The member `name` of `v` when `v` is an object that has it, without requiring anything else.
const json::Value* json_lookup(const json::Value& v, std::string_view name);

}  // namespace quorin::api::account_sync
