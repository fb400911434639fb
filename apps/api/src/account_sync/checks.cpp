#include "account_sync/checks.h"

#include <algorithm>

namespace quorin::api::account_sync {

namespace {

constexpr std::string_view kDocumentErrorNames[] = {
    "malformed_json",        "not_an_object",
    "unexpected_fields",     "not_a_string",
    "not_a_boolean",         "not_a_safe_integer",
    "not_positive",          "unexpected_value",
    "invalid_uuid",          "unsafe_model_id",
    "unknown_setting",       "invalid_polish_instructions",
    "unknown_entry_kind",    "invalid_dictionary_text",
    "unknown_content_state", "unsupported_version",
    "unknown_category",      "wrong_category",
    "id_mismatch",           "record_too_large",
    "invalid_uid",           "revision_exhausted",
    "invalid_history",       "too_large",
    "not_a_portable_file",   "not_an_array",
    "too_many_records",      "duplicate_id",
    "too_many_entries",      "dictionary_too_large",
    "invalid_transcript",    "invalid_kind",
    "invalid_text",          "transcript_too_large",
    "invalid_language",
};
static_assert(std::size(kDocumentErrorNames) == static_cast<std::size_t>(DocumentError::invalid_language) + 1);

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string_view document_error_name(DocumentError e) { return kDocumentErrorNames[static_cast<std::size_t>(e)]; }

std::string compact_json(const json::Value& v) {
  // Values that came through the strict reader are valid UTF-8; this never throws on others.
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

DocResult<json::Value> parse_json_object(std::string_view bytes) {
  auto v = json::parse_strict(bytes, kMaxDocumentDepth);
  if (!v) return std::unexpected(DocumentError::malformed_json);
  return std::move(*v);
}

DocResult<const Members*> json_check_object_fields(const json::Value& v, std::span<const std::string_view> names) {
  const auto* members = v.get_ptr<const Members*>();
  if (!members) return std::unexpected(DocumentError::not_an_object);
  if (members->size() != names.size() ||
      !std::all_of(names.begin(), names.end(), [&](std::string_view n) { return members->contains(n); }))
    return std::unexpected(DocumentError::unexpected_fields);
  return members;
}

const json::Value& json_field(const Members& m, std::string_view name) { return m.find(name)->second; }

DocResult<std::string> TextCode::read(const json::Value& v) {
  const auto* s = v.get_ptr<const std::string*>();
  if (!s) return std::unexpected(DocumentError::not_a_string);
  return *s;
}

DocResult<bool> BoolCode::read(const json::Value& v) {
  if (!v.is_boolean()) return std::unexpected(DocumentError::not_a_boolean);
  return v.get<bool>();
}

DocResult<std::uint64_t> SafeIntegerCode::read(const json::Value& v) {
  auto n = json::as_u64(v);
  if (!n || *n > kMaxSafeInteger) return std::unexpected(DocumentError::not_a_safe_integer);
  return *n;
}

DocResult<std::uint64_t> PositiveIntegerCode::read(const json::Value& v) {
  auto n = TRY(SafeIntegerCode::read(v));
  if (n == 0) return std::unexpected(DocumentError::not_positive);
  return n;
}

DocResult<Uuid> UuidCode::read(const json::Value& v) {
  auto text = TRY(TextCode::read(v));
  if (!is_canonical_uuid(text)) return std::unexpected(DocumentError::invalid_uuid);
  return *Uuid::parse(text);
}

DocResult<void> VersionMark::check(const json::Value& v) {
  if (json::as_u64(v) != 1u) return std::unexpected(DocumentError::unsupported_version);
  return {};
}

DocResult<std::string> json_string_field(const Members& m, std::string_view name) {
  return TextCode::read(json_field(m, name));
}

DocResult<bool> json_bool_field(const Members& m, std::string_view name) { return BoolCode::read(json_field(m, name)); }

DocResult<std::uint64_t> json_safe_integer_field(const Members& m, std::string_view name) {
  return SafeIntegerCode::read(json_field(m, name));
}

DocResult<std::uint64_t> json_positive_integer_field(const Members& m, std::string_view name) {
  return PositiveIntegerCode::read(json_field(m, name));
}

DocResult<void> json_enum_field(const Members& m, std::string_view name, std::string_view expected) {
  auto text = TRY(json_string_field(m, name));
  if (text != expected) return std::unexpected(DocumentError::unexpected_value);
  return {};
}

DocResult<std::string> json_one_of(std::string_view text, std::span<const std::string_view> allowed) {
  if (std::find(allowed.begin(), allowed.end(), text) == allowed.end())
    return std::unexpected(DocumentError::unexpected_value);
  return std::string(text);
}

DocResult<Uuid> json_uuid_field(const Members& m, std::string_view name) { return UuidCode::read(json_field(m, name)); }

DocResult<void> json_version_field(const Members& m, std::string_view name) {
  return VersionMark::check(json_field(m, name));
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_safe_model_id(std::string_view text) {
  if (text.empty() || text.size() > 256 || !is_ascii_alnum(text.front()) || text.back() == '/') return false;
  constexpr std::string_view kMarks = "-./:_~";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!is_ascii_alnum(c) && kMarks.find(c) == std::string_view::npos) return false;
    if (i > 0 && (c == '.' || c == '/') && text[i - 1] == c) return false;
  }
  return true;
}

const json::Value* json_lookup(const json::Value& v, std::string_view name) {
  const auto* members = v.get_ptr<const Members*>();
  if (!members) return nullptr;
  auto it = members->find(name);
  return it == members->end() ? nullptr : &it->second;
}

}  // namespace quorin::api::account_sync
