#pragma once
// The three JSON forms of a record: the category record (a row without revision), the synced
// record (a version, live or deleted) and the record envelope (one change, bound to the account,
// the consent generation and the push operation that carries it).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "account_sync/values.h"

namespace quorin::api::account_sync {

// Records and envelopes are limited to this many bytes of compact JSON.
inline constexpr std::size_t kMaxRecordBytes = 786432;
inline constexpr std::size_t kMaxUidChars = 128;

struct CategoryRecord {
  Uuid id;
  Uuid origin_device_id;
  RecordData data;
  bool operator==(const CategoryRecord&) const = default;
};

struct SyncedRecord {
  Uuid id;
  Uuid origin_device_id;
  Category category{Category::settings};
  std::uint64_t revision{1};
  RecordContent content;
  bool operator==(const SyncedRecord&) const = default;
};

struct RecordEnvelope {
  std::string uid;
  std::uint64_t account_epoch{1};
  std::uint64_t consent_generation{1};
  Category category{Category::settings};
  Uuid operation_id;
  Uuid device_id;
  Uuid record_id;
  Uuid origin_device_id;
  std::uint64_t base_revision{0};
  RecordContent content;
  std::optional<Uuid> history_enrollment_id;  // present exactly for transcripts
  bool operator==(const RecordEnvelope&) const = default;
};

DocResult<Category> read_category_name(std::string_view text);

DocResult<CategoryRecord> read_category_record(const json::Value& v, Category expected);
json::Value category_record_json(const CategoryRecord& record);
DocResult<SyncedRecord> read_synced_record(const json::Value& v);
json::Value synced_record_to_json(const SyncedRecord& record);
DocResult<RecordEnvelope> read_record_envelope(const json::Value& v);
json::Value record_envelope_json(const RecordEnvelope& envelope);

// Removes from `known` (record id to synced-record JSON) every entry that does not read as a
// synced record and every entry of one of `categories`; the others stay exactly as they are.
void drop_records_of_categories(std::map<Uuid, json::Value>& known, const std::set<Category>& categories);

}  // namespace quorin::api::account_sync
