#pragma once
// The transcript history's SQLite stores: one document per file, its meta part in one row and its
// large collections one row per element, every written row numbered by the store's own clock.
// Each operation opens its own connection and closes it before returning; every failure is
// storage_failed. A store is named by its kind and the legacy JSON file it replaced, which its
// first open imports and then deletes.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/documents.h"

struct sqlite3;

namespace quorin::api::history {

template <class T>
using StoreResult = Result<T, RemoteError>;

// One open connection; closed with the object.
class StoreConnection {
 public:
  explicit StoreConnection(sqlite3* db) : db_(db) {}
  StoreConnection(StoreConnection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  StoreConnection& operator=(StoreConnection&&) = delete;
  ~StoreConnection();
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_;
};

// The store file of a legacy path: its extension replaced by "sqlite3".
std::filesystem::path store_file(const std::filesystem::path& legacy);

// What a store keeps: the device catalog, the kept copies, or one account's history state.
enum class StoreKind : std::uint8_t { catalog, kept, state };

// One store: its kind, which gives its entry fields from its document's form, and the legacy JSON
// path that names it.
struct Store {
  StoreKind kind;
  std::filesystem::path legacy;
  std::span<const EntryField> fields() const;
  std::filesystem::path file() const { return store_file(legacy); }
};

// Creates the folders and the file (0600), the schema, imports the legacy file once and removes it.
// A file SQLite finds damaged is set aside beside itself and a new one made; any other failure is
// logged once per file, with SQLite's reason, and leaves the file alone. A load that finds a row,
// or the meta part, it cannot read moves only that into the store's "set_aside" table (the meta
// part then starts again from its defaults) and goes on with the rest.
StoreResult<StoreConnection> open_sqlite_store(const Store& store);

// Path to the last committed or unchanged document, under its own lock.
template <class Doc>
struct DocumentCache {
  std::mutex lock;
  std::map<std::filesystem::path, Doc> documents;
};

// A document on loan from its cache. Returning it puts it back unless it holds uncommitted
// changes (`modified`), so a cache never holds what the file does not.
template <class Doc>
class StoreLease {
 public:
  StoreLease(Doc document, std::filesystem::path path, DocumentCache<Doc>* cache)
      : document_(std::move(document)), path_(std::move(path)), cache_(cache) {}
  StoreLease(StoreLease&& o) noexcept
      : document_(std::move(o.document_)), path_(std::move(o.path_)), cache_(o.cache_), modified(o.modified) {
    o.document_.reset();
  }
  StoreLease& operator=(StoreLease&&) = delete;
  ~StoreLease() { drop(); }

  Doc& document() { return *document_; }
  const Doc& document() const { return *document_; }
  const std::filesystem::path& path() const { return path_; }

  void drop() {
    if (!document_) return;
    if (!modified) {
      std::lock_guard guard(cache_->lock);
      cache_->documents.insert_or_assign(path_, std::move(*document_));
    }
    document_.reset();
  }

 private:
  std::optional<Doc> document_;
  std::filesystem::path path_;
  DocumentCache<Doc>* cache_;

 public:
  bool modified{false};
};

StoreResult<StoreLease<HistoryCatalog>> load_catalog_store(DocumentCache<HistoryCatalog>& cache,
                                                           const std::filesystem::path& legacy);
StoreResult<StoreLease<HistorySyncState>> load_history_state_store(DocumentCache<HistorySyncState>& cache,
                                                                   const std::filesystem::path& legacy);
StoreResult<HistoryRecordMap> load_kept_store(const std::filesystem::path& legacy);

// One transaction: the changed rows with new sequence numbers, the clock, and meta when it changed.
// On failure the document keeps its changes and stays modified. A commit that removed a record then
// rebuilds the store and empties its log, so that nothing removed stays readable in either.
StoreResult<void> commit_catalog_store(StoreLease<HistoryCatalog>& lease);
StoreResult<void> commit_history_state_store(StoreLease<HistorySyncState>& lease);
StoreResult<void> commit_kept_store(const std::filesystem::path& legacy, HistoryRecordMap& kept);

// Live rows of `field` after `after` in key order ("rows" of a state, "records" of the kept store).
StoreResult<std::vector<json::Value>> read_entry_page(const Store& store, const EntryField& field,
                                                      std::optional<Uuid> after, std::int64_t limit);

// A store's rows per entry field, every one and the live ones, and how many parts of its document
// were set aside as unreadable.
struct StoreCounts {
  struct Rows {
    std::uint64_t all{0};
    std::uint64_t live{0};
  };
  std::map<std::string, Rows, std::less<>> fields;
  std::uint64_t set_aside{0};
  Rows of(const EntryField& field) const;
};
StoreResult<StoreCounts> count_store(const Store& store);

// A part of a store's document set aside as unreadable: its field ("meta" for a meta member, ""
// for the whole meta part), its key, and its value as far as it is JSON.
struct SetAsideItem {
  std::int64_t row{0};
  std::string field;
  std::string key;
  std::optional<json::Value> value;
};
// Removes the items `pick` names by row, in one transaction, and rebuilds the store as a commit
// that removed a row does.
using SetAsidePick = std::function<std::vector<std::int64_t>(const std::vector<SetAsideItem>&)>;
StoreResult<void> remove_set_aside_where(const Store& store, const SetAsidePick& pick);
// The user has read the notice: the items stay kept but are no longer counted.
StoreResult<void> dismiss_set_aside(const Store& store);

// The state from its meta row alone; its collections are empty.
StoreResult<HistorySyncState> read_history_state_meta(const std::filesystem::path& legacy);
// The same with the state store's counts, from one connection.
StoreResult<std::pair<HistorySyncState, StoreCounts>> read_history_state_summary(const std::filesystem::path& legacy);
// Rows of `field` written after sequence number `after`, in write order (tombstones included).
StoreResult<std::vector<std::pair<std::int64_t, json::Value>>> store_changes_since(const Store& store,
                                                                                   const EntryField& field,
                                                                                   std::int64_t after,
                                                                                   std::int64_t limit);

}  // namespace quorin::api::history
