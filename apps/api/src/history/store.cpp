#include "history/store.h"

#include <sqlite3.h>

#include <cerrno>
#include <set>

#include "lib/clock.h"
#include "lib/log.h"
#include "lib/store.h"
#include "quorin/platform/file_io.h"
#include "recordings/fault_points.h"

namespace quorin::api::history {
namespace fs = std::filesystem;

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// WAL lets page reads run beside a commit; FULL makes every commit durable before it returns.
// SQLite's own temporary data (sorts, the copy a clean-up builds) stays in memory, never in a file
// that would keep the text after it was removed.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON; PRAGMA temp_store=MEMORY; "
    "CREATE TABLE IF NOT EXISTS meta (id INTEGER PRIMARY KEY CHECK(id=1), value TEXT NOT NULL); "
    "CREATE TABLE IF NOT EXISTS clock (id INTEGER PRIMARY KEY CHECK(id=1), seq INTEGER NOT NULL); "
    "CREATE TABLE IF NOT EXISTS entries (field TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
    "live INTEGER NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY(field,key)); "
    "CREATE INDEX IF NOT EXISTS entry_sequence ON entries(seq); "
    "CREATE INDEX IF NOT EXISTS field_sequence ON entries(field,seq); "
    "CREATE INDEX IF NOT EXISTS live_page ON entries(field,live,key); "
    "CREATE TABLE IF NOT EXISTS set_aside (field TEXT NOT NULL, key TEXT NOT NULL, value NOT NULL, "
    "set_aside_ms INTEGER NOT NULL, dismissed INTEGER NOT NULL DEFAULT 0);";
// Stores made before the notice could be dismissed lack its column.
constexpr const char* kHasDismissed = "SELECT count(*) FROM pragma_table_info('set_aside') WHERE name='dismissed'";
constexpr const char* kAddDismissed = "ALTER TABLE set_aside ADD COLUMN dismissed INTEGER NOT NULL DEFAULT 0";

// Every write transaction takes the write lock at its start: a deferred one that has read could
// not wait for another writer (SQLite answers that upgrade busy at once, without the busy wait).
constexpr const char* kBeginWrite = "BEGIN IMMEDIATE";
// The clock's row, made by the writes that number rows: an open only reads, so that a read never
// waits for another connection's write lock.
constexpr const char* kMakeClock = "INSERT OR IGNORE INTO clock SELECT 1, COALESCE(MAX(seq),0) FROM entries";

// Why an open or a read failed, with SQLite's result code for the log: the file or its document
// is damaged (set aside, then start anew), or anything else (reported, nothing touched).
struct Fault {
  bool damaged{false};
  int code{SQLITE_ERROR};
};
template <class T>
using Faulty = Result<T, Fault>;

std::unexpected<Fault> fault(int code) {
  int primary = code & 0xff;
  return std::unexpected(Fault{primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB, code});
}
// A document that does not read, where SQLite itself found nothing wrong.
const std::unexpected<Fault> kDamaged{Fault{true, SQLITE_CORRUPT}};

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Statement(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }
  bool ok() const { return rc_ == SQLITE_OK; }
  int code() const { return rc_; }
  Statement& text(int i, std::string_view v) {
    if (ok()) rc_ = sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int i, std::int64_t v) {
    if (ok()) rc_ = sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // True while a row is ready; check `ok()` after the last.
  bool row() {
    if (!ok()) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) rc_ = rc;
    return false;
  }
  bool run() {
    row();
    return ok();
  }
  std::string_view column_text(int i) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i))) : std::string_view();
  }
  std::int64_t column_int(int i) const { return sqlite3_column_int64(stmt_, i); }

 private:
  sqlite3_stmt* stmt_{nullptr};
  int rc_{SQLITE_OK};
};

int exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

std::optional<json::Value> parse(std::string_view text) {
  auto v = json::Value::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Compact JSON text; none for text that is not UTF-8, which fails the write instead of throwing.
std::optional<std::string> compact(const json::Value& value) {
  try {
    return value.dump();
  } catch (const json::Value::exception&) {
    return std::nullopt;
  }
}

bool is_live(const json::Value& value) {
  if (!value.is_object()) return false;
  auto content = value.find("content");
  if (content == value.end() || !content->is_object()) return false;
  auto state = content->find("state");
  return state != content->end() && state->is_string() && *state == "live";
}

int upsert_entry(sqlite3* db, std::string_view field, std::string_view key, const json::Value& value,
                 std::int64_t seq) {
  auto text = compact(value);
  if (!text) return SQLITE_MISMATCH;
  Statement upsert(db,
                   "INSERT INTO entries(field,key,value,live,seq) VALUES(?1,?2,?3,?4,?5) ON CONFLICT(field,key) "
                   "DO UPDATE SET value=excluded.value,live=excluded.live,seq=excluded.seq");
  upsert.text(1, field).text(2, key).text(3, *text).integer(4, is_live(value) ? 1 : 0).integer(5, seq).run();
  return upsert.code();
}

// A store another connection keeps locked is said to be so, whatever the operation was.
void log_once(const fs::path& file, std::string_view what, int code) {
  static std::mutex lock;
  static std::set<fs::path> reported;
  std::lock_guard guard(lock);
  const int primary = code & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) what = "is locked";
  if (reported.insert(file).second)
    log::warn("history store {} {}: {} (SQLite {})", file.filename().string(), what, sqlite3_errstr(code), code);
}

// Secure deletion zeroes a removed row's own bytes, but not the copies of other rows a page was
// left holding: when rows are moved between pages as they empty and fill, a page rebuilt with
// fewer or other rows keeps what lay beyond them in its unused gap, so a row that moved and is
// removed later stays readable there. The log, too, keeps the earlier images of the pages it
// wrote until it is reset. So after a removal the store is rebuilt from its live rows and its log
// emptied (a reader still on an older snapshot keeps the log until the last connection ends it).
// A failure leaves the removal committed and is logged.
void clean_after_removal(sqlite3* db, const fs::path& file) {
  if (exec(db, "VACUUM") == SQLITE_OK && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)") == SQLITE_OK) return;
  log_once(file, "cannot be cleaned after a removal", sqlite3_extended_errcode(db));
}

// Moves a damaged store aside as "<name>.damaged-<ms>", never over a file. Its write-ahead log goes
// first: a new store must never find the old store's log beside it.
bool set_aside_store(const fs::path& file) {
  std::string aside = file.string() + ".damaged-" + std::to_string(Clock::system().now_ms());
  fs::path wal = file.string() + "-wal";
  if (platform::path_info(wal, false) && rename_no_replace(wal, aside + "-wal") != 0) return false;
  platform::remove_file(file.string() + "-shm");
  if (rename_no_replace(file, aside) != 0 || !sync_dir(file.parent_path())) return false;
  log::warn("history store {} was damaged and is kept as {}", file.filename().string(),
            fs::path(aside).filename().string());
  return true;
}

// The legacy document: a missing file is empty, a damaged one is set aside (and counts as empty).
Faulty<json::Value> read_legacy(const fs::path& legacy) {
  auto text = read_file(legacy);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return json::Value::object();
    return fault(SQLITE_IOERR);
  }
  auto doc = parse(*text);
  if (!doc) return kDamaged;
  return std::move(*doc);
}

Faulty<void> import_into(sqlite3* db, json::Value doc, const Store& store) {
  // The kept store's legacy file is its records object itself.
  if (store.kind == StoreKind::kept) doc = json::Value{{entry::records.name, std::move(doc)}};
  if (!doc.is_object()) return kDamaged;
  if (int rc = exec(db, kBeginWrite); rc != SQLITE_OK) return fault(rc);
  fault::point("history.import.begun");
  auto rollback = [&](std::unexpected<Fault> f) {
    exec(db, "ROLLBACK");
    return f;
  };
  for (const auto& field : store.fields()) {
    auto member = doc.find(field.name);
    if (member != doc.end()) {
      std::int64_t seq = 0;
      if (field.kind == FieldKind::map && member->is_object()) {
        for (auto it = member->begin(); it != member->end(); ++it)
          if (int rc = upsert_entry(db, field.name, it.key(), it.value(), seq++); rc != SQLITE_OK)
            return rollback(fault(rc));
      } else if (field.kind != FieldKind::map && member->is_array()) {
        for (const auto& element : *member) {
          int rc = SQLITE_OK;
          if (element.is_string()) {
            rc = upsert_entry(db, field.name, element.get_ref<const std::string&>(), true, seq++);
          } else {
            auto op = element.is_object() ? element.find("operation_id") : element.end();
            if (!element.is_object() || op == element.end() || !op->is_string()) return rollback(kDamaged);
            rc = upsert_entry(db, field.name, op->get_ref<const std::string&>(), element, seq++);
          }
          if (rc != SQLITE_OK) return rollback(fault(rc));
        }
      }
      doc.erase(member);
    }
  }
  fault::point("history.import.written");
  auto meta = compact(doc);
  if (!meta) return rollback(fault(SQLITE_MISMATCH));
  Statement insert(db, "INSERT INTO meta VALUES (1,?1)");
  if (!insert.text(1, *meta).run()) return rollback(fault(insert.code()));
  if (int rc = exec(db, kMakeClock); rc != SQLITE_OK) return rollback(fault(rc));
  if (int rc = exec(db, "COMMIT"); rc != SQLITE_OK) return rollback(fault(rc));
  fault::point("history.import.committed");
  return {};
}

Faulty<StoreConnection> open_once(const Store& store) {
  const fs::path& legacy = store.legacy;
  if (!ensure_store_dir(legacy.parent_path())) return fault(SQLITE_CANTOPEN);
  fs::path file = store.file();
  // Made here, private, so SQLite's own files beside it take the same mode.
  int fd = platform::open_file(
      file, platform::open_flags::read_write | platform::open_flags::create | platform::open_flags::no_follow);
  if (fd < 0) return fault(SQLITE_CANTOPEN);
  platform::close_file(fd);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, kOpenFlags, nullptr);
  StoreConnection db(raw);
  if (rc != SQLITE_OK) return fault(rc);
  if (rc = sqlite3_busy_timeout(db.get(), 5000); rc != SQLITE_OK) return fault(rc);
  if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    return fault(sqlite3_extended_errcode(db.get()));
  {
    Statement column(db.get(), kHasDismissed);
    if (!column.row()) return fault(column.code());
    if (column.column_int(0) == 0)
      if (rc = exec(db.get(), kAddDismissed); rc != SQLITE_OK) return fault(rc);
  }
  bool has_meta = false;
  {
    // Finished before any write: a statement still open makes SQLite refuse a lock without waiting.
    Statement exists(db.get(), "SELECT EXISTS(SELECT 1 FROM meta)");
    if (!exists.row()) return fault(exists.code());
    has_meta = exists.column_int(0) != 0;
  }
  if (!has_meta) {
    auto doc = read_legacy(legacy);
    auto imported = doc ? import_into(db.get(), std::move(*doc), store) : Faulty<void>(std::unexpected(doc.error()));
    if (!imported && imported.error().damaged) {
      // A legacy file that cannot be read as a document is kept aside; the store starts empty.
      if (!set_aside_damaged(legacy, Clock::system().now_ms())) return fault(SQLITE_IOERR);
      log::warn("legacy history file {} was damaged and is kept beside it", legacy.filename().string());
      imported = import_into(db.get(), json::Value::object(), store);
    }
    if (!imported) return std::unexpected(Fault{false, imported.error().code});
  }
  if (platform::path_info(legacy, false) && !platform::remove_file(legacy)) return fault(SQLITE_IOERR);
  return db;
}

// Runs `work` on an open store; when the file or its document is damaged, sets it aside and runs
// `work` once more on a new store.
template <class T, class F>
StoreResult<T> with_store(const Store& store, F work) {
  for (int attempt = 0;; ++attempt) {
    auto db = open_once(store);
    Faulty<T> result = db ? work(*db) : Faulty<T>(std::unexpected(db.error()));
    if (result) {
      if constexpr (std::is_void_v<T>)
        return {};
      else
        return std::move(*result);
    }
    if (db) StoreConnection(std::move(*db));  // closed before any rename
    if (result.error().damaged && attempt == 0 && set_aside_store(store.file())) continue;
    log_once(store.file(), "cannot be used", result.error().code);
    return std::unexpected(RemoteError::storage_failed);
  }
}

// The document as JSON, meta with every entry field put back in, and what could not be read of
// it: rows (by rowid), left out, and the meta part, read as {}.
struct Assembled {
  json::Value doc;
  std::vector<std::int64_t> damaged_rows;
  bool damaged_meta{false};
};

Faulty<Assembled> read_assembled(sqlite3* db, std::span<const EntryField> fields) {
  Assembled out;
  {
    Statement meta(db, "SELECT value FROM meta WHERE id=1");
    if (!meta.row()) return meta.ok() ? kDamaged : fault(meta.code());
    auto doc = parse(meta.column_text(0));
    out.damaged_meta = !doc || !(doc->is_object() || doc->is_null());
    out.doc = out.damaged_meta || doc->is_null() ? json::Value::object() : std::move(*doc);
  }
  for (const auto& field : fields) {
    Statement rows(db, "SELECT key,value,rowid FROM entries WHERE field=?1 ORDER BY seq,key");
    rows.text(1, field.name);
    json::Value collection = field.kind == FieldKind::map ? json::Value::object() : json::Value::array();
    while (rows.row()) {
      auto value = parse(rows.column_text(1));
      std::string key(rows.column_text(0));
      if (!value || !readable_entry(field, key, *value)) {
        out.damaged_rows.push_back(rows.column_int(2));
        continue;
      }
      if (field.kind == FieldKind::map)
        collection[key] = std::move(*value);
      else
        collection.push_back(*value == true ? json::Value(key) : std::move(*value));
    }
    if (!rows.ok()) return fault(rows.code());
    out.doc[field.name] = std::move(collection);
  }
  return out;
}

// What of the meta part is set aside: the whole of it, or the members the form refuses, the rest
// of it keeping their values.
struct MetaAside {
  bool whole{false};
  std::vector<std::pair<std::string, json::Value>> members;
  json::Value rest;
};

// Reads `doc`, the meta part with the collections put in. When that fails, each meta member that
// the form refuses on its own is left out; when the rest still fails, the whole meta part is.
template <class Read>
auto read_around_meta(json::Value& doc, std::span<const EntryField> fields, Read read, MetaAside& aside) {
  auto typed = read(doc);
  if (typed || aside.whole) return typed;
  json::Value empty = json::Value::object();
  for (const auto& field : fields)
    empty[field.name] = field.kind == FieldKind::map ? json::Value::object() : json::Value::array();
  aside.rest = json::Value::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (empty.contains(it.key())) continue;
    json::Value alone = empty;
    alone[it.key()] = it.value();
    if (read(alone))
      aside.rest[it.key()] = it.value();
    else
      aside.members.emplace_back(it.key(), it.value());
  }
  for (const auto& member : aside.members) doc.erase(member.first);
  typed = read(doc);
  if (!typed) {
    aside.members.clear();
    aside.whole = true;
    for (auto it = empty.begin(); it != empty.end(); ++it) it.value() = std::move(doc[it.key()]);
    doc = std::move(empty);
    typed = read(doc);
  }
  return typed;
}

// Moves what could not be read into "set_aside" (kept, with the time) in one transaction: rows,
// and meta members or the whole meta part, which then starts again as {}.
int set_aside_parts(sqlite3* db, const fs::path& file, const std::vector<std::int64_t>& rows, const MetaAside& meta) {
  if (rows.empty() && !meta.whole && meta.members.empty()) return SQLITE_OK;
  auto now = static_cast<std::int64_t>(Clock::system().now_ms());
  if (int rc = exec(db, kBeginWrite); rc != SQLITE_OK) return rc;
  bool moved = true;
  for (auto row : rows)
    moved = moved &&
            Statement(db,
                      "INSERT INTO set_aside(field,key,value,set_aside_ms) SELECT field,key,value,?2 FROM entries "
                      "WHERE rowid=?1")
                .integer(1, row)
                .integer(2, now)
                .run() &&
            Statement(db, "DELETE FROM entries WHERE rowid=?1").integer(1, row).run();
  if (meta.whole)
    moved = moved &&
            Statement(db,
                      "INSERT INTO set_aside(field,key,value,set_aside_ms) SELECT '','meta',value,?1 FROM meta "
                      "WHERE id=1")
                .integer(1, now)
                .run() &&
            exec(db, "UPDATE meta SET value='{}' WHERE id=1") == SQLITE_OK;
  for (const auto& [key, value] : meta.members)
    moved = moved && Statement(db, "INSERT INTO set_aside(field,key,value,set_aside_ms) VALUES('meta',?1,?2,?3)")
                         .text(1, key)
                         .text(2, value.dump())
                         .integer(3, now)
                         .run();
  if (!meta.members.empty())
    moved = moved && Statement(db, "UPDATE meta SET value=?1 WHERE id=1").text(1, meta.rest.dump()).run();
  if (!moved || exec(db, "COMMIT") != SQLITE_OK) {
    int rc = sqlite3_extended_errcode(db);
    exec(db, "ROLLBACK");
    return rc;
  }
  log::warn("history store {} set aside {} unreadable rows and {}", file.filename().string(), rows.size(),
            meta.whole ? std::string("its meta part") : fmt::format("{} meta members", meta.members.size()));
  return SQLITE_OK;
}

template <class Doc, class Read>
StoreResult<Doc> read_document(const Store& store, Read read) {
  return with_store<Doc>(store, [&](StoreConnection& c) -> Faulty<Doc> {
    sqlite3* db = c.get();
    auto assembled = read_assembled(db, store.fields());
    if (!assembled) return std::unexpected(assembled.error());
    MetaAside meta;
    meta.whole = assembled->damaged_meta;
    auto typed = read_around_meta(assembled->doc, store.fields(), read, meta);
    if (!typed) return kDamaged;
    if (int rc = set_aside_parts(db, store.file(), assembled->damaged_rows, meta); rc != SQLITE_OK) return fault(rc);
    return std::move(*typed);
  });
}

template <class Doc, class Read>
StoreResult<StoreLease<Doc>> lease(DocumentCache<Doc>& cache, const Store& store, Read read) {
  std::lock_guard guard(cache.lock);
  if (auto cached = cache.documents.extract(store.legacy))
    return StoreLease<Doc>(std::move(cached.mapped()), store.legacy, &cache);
  auto doc = read_document<Doc>(store, read);
  if (!doc) return std::unexpected(doc.error());
  return StoreLease<Doc>(std::move(*doc), store.legacy, &cache);
}

// The fields whose rows hold synced records, with their text. An envelope leaving the outbox
// once it is pushed is no removed transcript (its record stays), so it needs no clean-up, which
// rebuilds the whole store.
bool holds_records(std::string_view field) { return field == entry::rows.name || field == entry::records.name; }

// Whether a row holding a record was removed.
Faulty<bool> write_changes(sqlite3* h, const FieldChanges& changes, const std::string& meta) {
  if (int rc = exec(h, kBeginWrite); rc != SQLITE_OK) return fault(rc);
  // A store whose import was committed without its clock (stopped in between) has none yet.
  if (int rc = exec(h, kMakeClock); rc != SQLITE_OK) return fault(rc);
  std::int64_t seq = 0;
  bool removed = false;
  {
    Statement clock(h, "SELECT seq FROM clock WHERE id=1");
    if (!clock.row()) return fault(clock.ok() ? SQLITE_CORRUPT : clock.code());
    seq = clock.column_int(0);
  }
  fault::point("history.commit.read");
  for (const auto& [field, list] : changes) {
    for (const auto& change : list) {
      if (change.value) {
        if (int rc = upsert_entry(h, field, change.key, *change.value, ++seq); rc != SQLITE_OK) return fault(rc);
        continue;
      }
      Statement remove(h, "DELETE FROM entries WHERE field=?1 AND key=?2");
      if (!remove.text(1, field).text(2, change.key).run()) return fault(remove.code());
      removed = removed || (holds_records(field) && sqlite3_changes(h) > 0);
    }
  }
  fault::point("history.commit.written");
  Statement tick(h, "UPDATE clock SET seq=?1 WHERE id=1");
  if (!tick.integer(1, seq).run()) return fault(tick.code());
  Statement update(h, "UPDATE meta SET value=?1 WHERE id=1 AND value<>?1");
  if (!update.text(1, meta).run()) return fault(update.code());
  if (int rc = exec(h, "COMMIT"); rc != SQLITE_OK) return fault(rc);
  return removed;
}

StoreResult<void> commit(const Store& store, const FieldChanges& changes, const std::string& meta) {
  auto db = open_once(store);
  auto written = db ? write_changes(db->get(), changes, meta) : Faulty<bool>(std::unexpected(db.error()));
  if (!written) {
    if (db && !sqlite3_get_autocommit(db->get())) exec(db->get(), "ROLLBACK");
    log_once(store.file(), db ? "cannot be written" : "cannot be opened", written.error().code);
    return std::unexpected(RemoteError::storage_failed);
  }
  fault::point("history.commit.committed");
  if (*written) clean_after_removal(db->get(), store.file());
  return {};
}

// Every entry field's rows and the set-aside parts.
Faulty<StoreCounts> counts_in(sqlite3* db) {
  StoreCounts out;
  Statement rows(db, "SELECT field,count(*),total(live) FROM entries GROUP BY field");
  while (rows.row())
    out.fields[std::string(rows.column_text(0))] = {static_cast<std::uint64_t>(rows.column_int(1)),
                                                    static_cast<std::uint64_t>(rows.column_int(2))};
  if (!rows.ok()) return fault(rows.code());
  Statement aside(db, "SELECT count(*) FROM set_aside WHERE dismissed=0");
  if (!aside.row()) return fault(aside.code());
  out.set_aside = static_cast<std::uint64_t>(aside.column_int(0));
  return out;
}

// The state's meta row, read as a load reads it: what of it does not read is set aside, and the
// state takes its defaults there.
Faulty<HistorySyncState> state_meta_in(sqlite3* db, const Store& store) {
  json::Value doc;
  MetaAside meta;
  {
    Statement row(db, "SELECT value FROM meta WHERE id=1");
    if (!row.row()) return row.ok() ? kDamaged : fault(row.code());
    auto parsed = parse(row.column_text(0));
    meta.whole = !parsed || !(parsed->is_object() || parsed->is_null());
    doc = meta.whole || parsed->is_null() ? json::Value::object() : std::move(*parsed);
  }
  for (const auto& field : store.fields())
    doc[field.name] = field.kind == FieldKind::map ? json::Value::object() : json::Value::array();
  auto state = read_around_meta(doc, store.fields(), read_history_state, meta);
  if (!state) return kDamaged;
  if (int rc = set_aside_parts(db, store.file(), {}, meta); rc != SQLITE_OK) return fault(rc);
  return std::move(*state);
}

}  // namespace

StoreConnection::~StoreConnection() { sqlite3_close_v2(db_); }

fs::path store_file(const fs::path& legacy) {
  fs::path file = legacy;
  return file.replace_extension("sqlite3");
}

std::span<const EntryField> Store::fields() const {
  switch (kind) {
    case StoreKind::catalog:
      return kCatalogFields;
    case StoreKind::kept:
      return kKeptFields;
    case StoreKind::state:
      break;
  }
  return kStateFields;
}

StoreCounts::Rows StoreCounts::of(const EntryField& field) const {
  auto it = fields.find(field.name);
  return it == fields.end() ? Rows{} : it->second;
}

StoreResult<StoreConnection> open_sqlite_store(const Store& store) {
  return with_store<StoreConnection>(store, [](StoreConnection& c) -> Faulty<StoreConnection> { return std::move(c); });
}

StoreResult<StoreLease<HistoryCatalog>> load_catalog_store(DocumentCache<HistoryCatalog>& cache,
                                                           const fs::path& legacy) {
  return lease(cache, {StoreKind::catalog, legacy}, read_history_catalog);
}

StoreResult<StoreLease<HistorySyncState>> load_history_state_store(DocumentCache<HistorySyncState>& cache,
                                                                   const fs::path& legacy) {
  return lease(cache, {StoreKind::state, legacy}, read_history_state);
}

StoreResult<HistoryRecordMap> load_kept_store(const fs::path& legacy) {
  return read_document<HistoryRecordMap>({StoreKind::kept, legacy},
                                         [](const json::Value& doc) -> Result<HistoryRecordMap, std::string> {
                                           const auto& records = entry::records.name;
                                           auto catalog = read_history_catalog({{records, doc.at(records)}});
                                           if (!catalog) return std::unexpected(catalog.error());
                                           return std::move(catalog->records);
                                         });
}

StoreResult<void> commit_catalog_store(StoreLease<HistoryCatalog>& lease) {
  TRY(commit({StoreKind::catalog, lease.path()}, catalog_changes(lease.document()),
             catalog_meta_json(lease.document())));
  clear_changes(lease.document());
  lease.modified = false;
  return {};
}

StoreResult<void> commit_history_state_store(StoreLease<HistorySyncState>& lease) {
  TRY(commit({StoreKind::state, lease.path()}, history_state_changes(lease.document()),
             history_state_meta_json(lease.document())));
  clear_changes(lease.document());
  lease.modified = false;
  return {};
}

StoreResult<void> commit_kept_store(const fs::path& legacy, HistoryRecordMap& kept) {
  TRY(commit({StoreKind::kept, legacy}, kept_changes(kept), "{}"));
  clear_changes(kept);
  return {};
}

StoreResult<std::vector<json::Value>> read_entry_page(const Store& store, const EntryField& field,
                                                      std::optional<Uuid> after, std::int64_t limit) {
  return with_store<std::vector<json::Value>>(store, [&](StoreConnection& c) -> Faulty<std::vector<json::Value>> {
    Statement page(c.get(), "SELECT value,key FROM entries WHERE field=?1 AND live=1 AND key>?2 ORDER BY key LIMIT ?3");
    page.text(1, field.name).text(2, after ? after->str() : std::string()).integer(3, limit);
    std::vector<json::Value> out;
    while (page.row()) {
      // An unreadable row is left out; the next load sets it aside.
      auto value = parse(page.column_text(0));
      if (value && readable_entry(field, page.column_text(1), *value)) out.push_back(std::move(*value));
    }
    if (!page.ok()) return fault(page.code());
    return out;
  });
}

StoreResult<StoreCounts> count_store(const Store& store) {
  return with_store<StoreCounts>(store, [](StoreConnection& c) { return counts_in(c.get()); });
}

StoreResult<void> remove_set_aside_where(const Store& store, const SetAsidePick& pick) {
  return with_store<void>(store, [&](StoreConnection& c) -> Faulty<void> {
    sqlite3* db = c.get();
    std::vector<SetAsideItem> items;
    {
      Statement rows(db, "SELECT rowid,field,key,value FROM set_aside");
      while (rows.row())
        items.push_back({rows.column_int(0), std::string(rows.column_text(1)), std::string(rows.column_text(2)),
                         parse(rows.column_text(3))});
      if (!rows.ok()) return fault(rows.code());
    }
    auto doomed = pick(items);
    if (doomed.empty()) return {};
    if (int rc = exec(db, kBeginWrite); rc != SQLITE_OK) return fault(rc);
    for (auto row : doomed) {
      Statement remove(db, "DELETE FROM set_aside WHERE rowid=?1");
      if (!remove.integer(1, row).run()) {
        int rc = remove.code();
        exec(db, "ROLLBACK");
        return fault(rc);
      }
    }
    if (int rc = exec(db, "COMMIT"); rc != SQLITE_OK) {
      exec(db, "ROLLBACK");
      return fault(rc);
    }
    clean_after_removal(db, store.file());
    return {};
  });
}

StoreResult<void> dismiss_set_aside(const Store& store) {
  return with_store<void>(store, [](StoreConnection& c) -> Faulty<void> {
    if (int rc = exec(c.get(), "UPDATE set_aside SET dismissed=1 WHERE dismissed=0"); rc != SQLITE_OK) return fault(rc);
    return {};
  });
}

StoreResult<HistorySyncState> read_history_state_meta(const fs::path& legacy) {
  const Store store{StoreKind::state, legacy};
  return with_store<HistorySyncState>(store, [&](StoreConnection& c) { return state_meta_in(c.get(), store); });
}

StoreResult<std::pair<HistorySyncState, StoreCounts>> read_history_state_summary(const fs::path& legacy) {
  using Summary = std::pair<HistorySyncState, StoreCounts>;
  const Store store{StoreKind::state, legacy};
  return with_store<Summary>(store, [&](StoreConnection& c) -> Faulty<Summary> {
    auto state = state_meta_in(c.get(), store);
    if (!state) return std::unexpected(state.error());
    auto counts = counts_in(c.get());
    if (!counts) return std::unexpected(counts.error());
    return Summary{std::move(*state), std::move(*counts)};
  });
}

StoreResult<std::vector<std::pair<std::int64_t, json::Value>>> store_changes_since(const Store& store,
                                                                                   const EntryField& field,
                                                                                   std::int64_t after,
                                                                                   std::int64_t limit) {
  using Changes = std::vector<std::pair<std::int64_t, json::Value>>;
  return with_store<Changes>(store, [&](StoreConnection& c) -> Faulty<Changes> {
    Statement rows(c.get(), "SELECT seq,value FROM entries WHERE field=?1 AND seq>?2 ORDER BY seq LIMIT ?3");
    rows.text(1, field.name).integer(2, after).integer(3, limit);
    Changes out;
    while (rows.row())
      if (auto value = parse(rows.column_text(1))) out.emplace_back(rows.column_int(0), std::move(*value));
    if (!rows.ok()) return fault(rows.code());
    return out;
  });
}

}  // namespace quorin::api::history
