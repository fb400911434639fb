#include "account_sync/wire.h"

#include <algorithm>

namespace quorin::api::account_sync {

namespace {

// The last name belongs to transcripts envelopes only.
constexpr std::string_view kEnvelopeNames[] = {
    "schema_version", "uid",       "account_epoch",    "consent_generation", "category", "operation_id",
    "device_id",      "record_id", "origin_device_id", "base_revision",      "content",  "history_enrollment_id",
};

DocResult<void> check_record_size(const json::Value& v) {
  if (compact_json(v).size() > kMaxRecordBytes) return std::unexpected(DocumentError::record_too_large);
  return {};
}

DocResult<Category> category_field(const Members& m) {
  return read_category_name(TRY(json_string_field(m, "category")));
}

// 1 to 128 characters (code points), no NUL.
bool is_valid_uid(std::string_view uid) {
  auto chars =
      std::count_if(uid.begin(), uid.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  return chars >= 1 && static_cast<std::size_t>(chars) <= kMaxUidChars && !contains_nul(uid);
}

}  // namespace

DocResult<Category> read_category_name(std::string_view text) {
  auto pos = std::find(std::begin(kCategoryNames), std::end(kCategoryNames), text);
  if (pos == std::end(kCategoryNames)) return std::unexpected(DocumentError::unknown_category);
  return static_cast<Category>(pos - std::begin(kCategoryNames));
}

DocResult<CategoryRecord> read_category_record(const json::Value& v, Category expected) {
  const auto& m = *TRY(json_check_object_fields(v, {"schema_version", "id", "origin_device_id", "category", "data"}));
  TRY(json_version_field(m, "schema_version"));
  if (TRY(category_field(m)) != expected) return std::unexpected(DocumentError::wrong_category);
  CategoryRecord r;
  r.id = TRY(json_uuid_field(m, "id"));
  r.origin_device_id = TRY(json_uuid_field(m, "origin_device_id"));
  r.data = TRY(read_entry_content(json_field(m, "data"), expected, r.id));
  return r;
}

json::Value category_record_json(const CategoryRecord& r) {
  return {{"schema_version", std::uint64_t{1}},
          {"id", r.id.str()},
          {"origin_device_id", r.origin_device_id.str()},
          {"category", category_name(category_of(r.data))},
          {"data", entry_content_json(r.data)}};
}

DocResult<SyncedRecord> read_synced_record(const json::Value& v) {
  TRY(check_record_size(v));
  const auto& m = *TRY(
      json_check_object_fields(v, {"schema_version", "id", "origin_device_id", "category", "revision", "content"}));
  TRY(json_version_field(m, "schema_version"));
  SyncedRecord r;
  r.id = TRY(json_uuid_field(m, "id"));
  r.category = TRY(category_field(m));
  r.origin_device_id = TRY(json_uuid_field(m, "origin_device_id"));
  r.revision = TRY(json_positive_integer_field(m, "revision"));
  r.content = TRY(read_entry_state(json_field(m, "content"), r.category, r.id));
  return r;
}

json::Value synced_record_to_json(const SyncedRecord& r) {
  return {
      {"schema_version", std::uint64_t{1}},    {"id", r.id.str()},       {"origin_device_id", r.origin_device_id.str()},
      {"category", category_name(r.category)}, {"revision", r.revision}, {"content", entry_state_json(r.content)}};
}

DocResult<RecordEnvelope> read_record_envelope(const json::Value& v) {
  TRY(check_record_size(v));
  // The enrollment member is allowed exactly when the category is the text "transcripts", which is
  // looked at before anything else about the value.
  const auto* category = json_lookup(v, "category");
  bool transcripts = category && *category == "transcripts";
  auto names = std::span(kEnvelopeNames).first(transcripts ? std::size(kEnvelopeNames) : std::size(kEnvelopeNames) - 1);
  const auto& m = *TRY(json_check_object_fields(v, names));
  TRY(json_version_field(m, "schema_version"));
  RecordEnvelope e;
  e.record_id = TRY(json_uuid_field(m, "record_id"));
  e.category = TRY(category_field(m));
  e.uid = TRY(json_string_field(m, "uid"));
  if (!is_valid_uid(e.uid)) return std::unexpected(DocumentError::invalid_uid);
  e.base_revision = TRY(json_safe_integer_field(m, "base_revision"));
  if (e.base_revision == kMaxSafeInteger) return std::unexpected(DocumentError::revision_exhausted);
  e.account_epoch = TRY(json_positive_integer_field(m, "account_epoch"));
  e.consent_generation = TRY(json_positive_integer_field(m, "consent_generation"));
  if (transcripts) e.history_enrollment_id = TRY(json_uuid_field(m, "history_enrollment_id"));
  e.operation_id = TRY(json_uuid_field(m, "operation_id"));
  e.device_id = TRY(json_uuid_field(m, "device_id"));
  e.origin_device_id = TRY(json_uuid_field(m, "origin_device_id"));
  e.content = TRY(read_entry_state(json_field(m, "content"), e.category, e.record_id));
  return e;
}

json::Value record_envelope_json(const RecordEnvelope& e) {
  json::Value out = {{"schema_version", std::uint64_t{1}},
                     {"uid", e.uid},
                     {"account_epoch", e.account_epoch},
                     {"consent_generation", e.consent_generation},
                     {"category", category_name(e.category)},
                     {"operation_id", e.operation_id.str()},
                     {"device_id", e.device_id.str()},
                     {"record_id", e.record_id.str()},
                     {"origin_device_id", e.origin_device_id.str()},
                     {"base_revision", e.base_revision},
                     {"content", entry_state_json(e.content)}};
  if (e.history_enrollment_id) out["history_enrollment_id"] = e.history_enrollment_id->str();
  return out;
}

void drop_records_of_categories(std::map<Uuid, json::Value>& known, const std::set<Category>& categories) {
  std::erase_if(known, [&](const auto& entry) {
    auto record = read_synced_record(entry.second);
    return !record || categories.contains(record->category);
  });
}

}  // namespace quorin::api::account_sync
