#pragma once
// The transcript history's documents: the device catalog, one account's history state with its
// pending preview, and the record maps, id sets and outbox inside them. Collections remember what
// changed since the last commit, so a commit writes only those rows.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "account_sync/account_state.h"
#include "account_sync/history_records.h"
#include "account_sync/plan.h"
#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"

namespace quorin::api::history {

using account_sync::history_mode_from_name;
using account_sync::history_mode_name;
using account_sync::history_status_json;
using account_sync::HistoryMode;
using account_sync::HistoryPreview;
using account_sync::HistoryStatus;
using account_sync::kTrustLabel;
using account_sync::RemoteError;
using account_sync::transcript_page_json;
using account_sync::TranscriptPage;

// Record id to synced-record JSON, with the derived records of each original and the ids
// changed since the last commit.
struct HistoryRecordMap {
  std::map<Uuid, json::Value> records;
  std::set<Uuid> touched;
  std::map<Uuid, std::set<Uuid>> families;
  bool operator==(const HistoryRecordMap&) const = default;
};

struct HistoryIdSet {
  std::set<Uuid> ids;
  std::set<Uuid> touched;
  bool operator==(const HistoryIdSet&) const = default;
};

// Queued envelopes, oldest first. `changes` keeps, per operation id, the order number of its last
// change and the envelope, or none for a removal.
struct HistoryOutbox {
  std::deque<json::Value> queue;
  std::map<std::string, std::pair<std::uint64_t, std::optional<json::Value>>> changes;
  std::set<std::string> record_ids;
  std::uint64_t counter{0};
  bool operator==(const HistoryOutbox&) const = default;
};

struct HistorySyncState {
  std::uint64_t epoch{0};
  std::uint64_t generation{0};
  std::optional<Uuid> enrollment;
  bool joined{false};
  std::optional<std::string> trust;
  HistoryIdSet excluded_attempts;
  HistoryIdSet eligible;
  HistoryRecordMap rows;
  HistoryOutbox outbox;
  HistoryIdSet hidden;
  std::optional<HistoryPreview> preview;
  std::optional<std::uint64_t> last_success_ms;
  std::optional<RemoteError> error;
  std::optional<Uuid> poll_cursor;
  std::int64_t catalog_cursor{0};
  // Changes the store refused for good (immutable, invalid, missing, full family), out of the
  // way of the queue and kept, each its own notice.
  HistoryOutbox parked;
  bool operator==(const HistorySyncState&) const = default;
};

// What the catalog's records hold, by attempt and by derived text; in memory only, rebuilt when
// not `matched`. Not part of the document, so it never makes two catalogs differ.
struct CatalogLookup {
  bool matched{false};
  std::map<std::string, Uuid> attempts;
  std::map<std::tuple<std::string, std::string, std::string>, Uuid> derived;  // (kind, original, text)
  bool operator==(const CatalogLookup&) const { return true; }
};

struct HistoryCatalog {
  Uuid device;  // nil until the catalog is first opened for use
  HistoryRecordMap records;
  HistoryIdSet skipped;
  CatalogLookup lookup;
  bool operator==(const HistoryCatalog&) const = default;
};

// Where a document's member is kept by its store: in the meta row, or one row per element (a map
// keyed by record id, a list of texts or operation objects, a list of ids).
enum class FieldKind : std::uint8_t { meta, map, list, ids };
struct EntryField {
  std::string_view name;
  FieldKind kind;
};
// Each entry field named once, for the documents' forms and for whoever counts or pages its rows.
namespace entry {
inline constexpr EntryField rows{"rows", FieldKind::map};
inline constexpr EntryField outbox{"outbox", FieldKind::list};
inline constexpr EntryField excluded_attempts{"excluded_attempts", FieldKind::ids};
inline constexpr EntryField eligible{"eligible", FieldKind::ids};
inline constexpr EntryField hidden{"hidden", FieldKind::ids};
inline constexpr EntryField parked{"parked", FieldKind::list};
inline constexpr EntryField records{"records", FieldKind::map};
inline constexpr EntryField skipped{"skipped", FieldKind::ids};
}  // namespace entry
// The members kept one row per element, in each document's field order.
extern const std::span<const EntryField> kCatalogFields;
extern const std::span<const EntryField> kKeptFields;
extern const std::span<const EntryField> kStateFields;

// Whether a stored row can be an element of its entry field: a synced record under a record id in
// a map, an envelope in a list, a record id marked true in an id list.
bool readable_entry(const EntryField& field, std::string_view key, const json::Value& value);

// Readers take the object form (unknown members ignored, defaults for missing ones) or the
// positional array form. The error text only reaches the store's diagnostics.
Result<HistorySyncState, std::string> read_history_state(const json::Value& v);
Result<HistoryCatalog, std::string> read_history_catalog(const json::Value& v);
// From text: a member named twice is refused, nothing but white space may follow.
Result<HistorySyncState, std::string> read_history_state_text(std::string_view text);
// The outbox with its record id index; any JSON values are accepted.
Result<HistoryOutbox, std::string> read_outbox_list(const json::Value& v);
HistoryRecordMap record_map_of(std::map<Uuid, json::Value> records);

// The meta parts the stores keep: the members not kept one row per element.
std::string history_state_meta_json(const HistorySyncState& state);
std::string catalog_meta_json(const HistoryCatalog& catalog);

// One row to write (a value) or delete (none).
struct EntryChange {
  std::string key;
  std::optional<json::Value> value;
};
using FieldChanges = std::vector<std::pair<std::string_view, std::vector<EntryChange>>>;

// Pending changes per entry field, in the store's field order.
FieldChanges history_state_changes(const HistorySyncState& state);
FieldChanges catalog_changes(const HistoryCatalog& catalog);
FieldChanges kept_changes(const HistoryRecordMap& kept);
// Forgets the pending changes after a commit.
void clear_changes(HistorySyncState& state);
void clear_changes(HistoryCatalog& catalog);
void clear_changes(HistoryRecordMap& map);

// Record collections (nothing here touches a file).
void insert_record(HistoryRecordMap& map, const Uuid& id, json::Value record);
void remove_record(HistoryRecordMap& map, const Uuid& id);
void retain_records(HistoryRecordMap& map, const std::set<Uuid>& keep);
void remove_records_where(HistoryRecordMap& map,
                          const std::function<std::optional<Uuid>(const Uuid&, const json::Value&)>& test);
std::vector<Uuid> family_members(const HistoryRecordMap& map, const Uuid& original);
void clear_record_map(HistoryRecordMap& map);
void insert_id(HistoryIdSet& set, const Uuid& id);
// Removes every id.
void extend_id_set(HistoryIdSet& set);
// The operation must carry text members "record_id" and "operation_id".
void push_outbox(HistoryOutbox& outbox, json::Value operation);
void pop_outbox(HistoryOutbox& outbox);
// Moves the front of `from` to the back of `to`.
void park_front(HistoryOutbox& from, HistoryOutbox& to);
bool record_id_is(const json::Value& value, const Uuid& id);

// The switch's "generation" when it is a non-negative integer, else 1.
std::uint64_t read_generation(const json::Value& transcripts_switch);
std::set<Uuid> outbox_record_ids(const HistoryOutbox& outbox);
// Ids of the records whose content.data.attempt_id is one of `attempts`.
std::vector<Uuid> records_for_attempts(const HistoryRecordMap& records, const std::set<Uuid>& attempts);
// Whether the state still belongs to the account's current transcript enrollment.
bool history_enrollment_current(const HistorySyncState& state, const account_sync::AccountDocument& account);

// Small helpers of the sync folder and of synced records.
std::filesystem::path portable_state_path(const std::filesystem::path& folder);
std::filesystem::path journal_path(const std::filesystem::path& folder);
// False exactly for a live transcript record.
bool entry_is_live(const json::Value& record);
// A settings or dictionary record read with its category expected; none otherwise.
std::optional<account_sync::CategoryRecord> read_category_entry(const json::Value& record);

}  // namespace quorin::api::history
