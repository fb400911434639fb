#include "account_sync/wire.h"

#include <algorithm>

namespace quorin::api::account_sync {

namespace {

DocResult<void> check_record_size(const json::Value& v) {
  if (compact_json(v).size() > kMaxRecordBytes) return std::unexpected(DocumentError::record_too_large);
  return {};
}

DocResult<Category> read_category(const json::Value& v) { return read_category_name(TRY(TextCode::read(v))); }
json::Value category_value(Category c) { return category_name(c); }
using CategoryCode = CodeOf<Category, read_category, category_value>;

// 1 to 128 characters (code points), no NUL.
struct UidCode : TextCode {
  static DocResult<std::string> read(const json::Value& v) {
    auto uid = TRY(TextCode::read(v));
    auto chars = character_count(uid);
    if (chars < 1 || chars > kMaxUidChars || contains_nul(uid)) return std::unexpected(DocumentError::invalid_uid);
    return uid;
  }
};

// A base revision leaves room for the one after it.
struct BaseRevisionCode : SafeIntegerCode {
  static DocResult<std::uint64_t> read(const json::Value& v) {
    auto n = TRY(SafeIntegerCode::read(v));
    if (n == kMaxSafeInteger) return std::unexpected(DocumentError::revision_exhausted);
    return n;
  }
};

using Cr = CategoryRecord;
// The expected category comes in as the kind of the data the record is read into.
constexpr auto kCategoryRecordForm = document_form<Cr>(
    json::checked_mark<Cr, VersionMark>("schema_version"),
    json::CheckedField<Cr, DocumentError>{
        "category",
        [](const json::Value& v, Cr& r) -> DocResult<void> {
          if (TRY(read_category(v)) != category_of(r.data)) return std::unexpected(DocumentError::wrong_category);
          return {};
        },
        [](json::Value& out, const std::string& k, const Cr& r) { out[k] = category_name(category_of(r.data)); }},
    json::checked<&Cr::id, UuidCode>("id"), json::checked<&Cr::origin_device_id, UuidCode>("origin_device_id"),
    json::CheckedField<Cr, DocumentError>{
        "data",
        [](const json::Value& v, Cr& r) -> DocResult<void> {
          r.data = TRY(read_entry_content(v, category_of(r.data), r.id));
          return {};
        },
        [](json::Value& out, const std::string& k, const Cr& r) { out[k] = entry_content_json(r.data); }});

// The content is read as the record's category and identity allow.
template <class R, Category R::*category, Uuid R::*id>
constexpr json::CheckedField<R, DocumentError> content_field() {
  return {"content",
          [](const json::Value& v, R& r) -> DocResult<void> {
            r.content = TRY(read_entry_state(v, r.*category, r.*id));
            return {};
          },
          [](json::Value& out, const std::string& k, const R& r) { out[k] = entry_state_json(r.content); }};
}

using Sr = SyncedRecord;
constexpr auto kSyncedRecordForm = document_form<Sr>(
    json::checked_mark<Sr, VersionMark>("schema_version"), json::checked<&Sr::id, UuidCode>("id"),
    json::checked<&Sr::category, CategoryCode>("category"),
    json::checked<&Sr::origin_device_id, UuidCode>("origin_device_id"),
    json::checked<&Sr::revision, PositiveIntegerCode>("revision"), content_field<Sr, &Sr::category, &Sr::id>());

using En = RecordEnvelope;
// The enrollment member belongs to transcripts envelopes only: it is expected exactly when the
// category is the text "transcripts", which is looked at before anything else about the value.
constexpr auto kEnvelopeForm = [] {
  auto form = document_form<En>(
      json::checked_mark<En, VersionMark>("schema_version"), json::checked<&En::record_id, UuidCode>("record_id"),
      json::checked<&En::category, CategoryCode>("category"), json::checked<&En::uid, UidCode>("uid"),
      json::checked<&En::base_revision, BaseRevisionCode>("base_revision"),
      json::checked<&En::account_epoch, PositiveIntegerCode>("account_epoch"),
      json::checked<&En::consent_generation, PositiveIntegerCode>("consent_generation"),
      json::checked<&En::history_enrollment_id, UuidCode, true>("history_enrollment_id"),
      json::checked<&En::operation_id, UuidCode>("operation_id"), json::checked<&En::device_id, UuidCode>("device_id"),
      json::checked<&En::origin_device_id, UuidCode>("origin_device_id"),
      content_field<En, &En::category, &En::record_id>());
  form.with_optional = [](const json::Value& v) {
    const auto* category = json_lookup(v, "category");
    return category && *category == "transcripts";
  };
  return form;
}();

RecordData blank_data(Category c) {
  switch (c) {
    case Category::settings:
      return SettingContent{};
    case Category::dictionary:
      return DictionaryEntry{};
    case Category::transcripts:
      break;
  }
  return TranscriptRecord{};
}

}  // namespace

DocResult<Category> read_category_name(std::string_view text) {
  auto pos = std::find(std::begin(kCategoryNames), std::end(kCategoryNames), text);
  if (pos == std::end(kCategoryNames)) return std::unexpected(DocumentError::unknown_category);
  return static_cast<Category>(pos - std::begin(kCategoryNames));
}

DocResult<CategoryRecord> read_category_record(const json::Value& v, Category expected) {
  return kCategoryRecordForm.read(v, CategoryRecord{{}, {}, blank_data(expected)});
}

json::Value category_record_json(const CategoryRecord& r) { return kCategoryRecordForm.write(r); }

DocResult<SyncedRecord> read_synced_record(const json::Value& v) {
  TRY(check_record_size(v));
  return kSyncedRecordForm.read(v);
}

json::Value synced_record_to_json(const SyncedRecord& r) { return kSyncedRecordForm.write(r); }

DocResult<RecordEnvelope> read_record_envelope(const json::Value& v) {
  TRY(check_record_size(v));
  return kEnvelopeForm.read(v);
}

json::Value record_envelope_json(const RecordEnvelope& e) { return kEnvelopeForm.write(e); }

void drop_records_of_categories(std::map<Uuid, json::Value>& known, const std::set<Category>& categories) {
  std::erase_if(known, [&](const auto& entry) {
    auto record = read_synced_record(entry.second);
    return !record || categories.contains(record->category);
  });
}

}  // namespace quorin::api::account_sync
