// The history SQLite stores against small fixtures: the schema and private files, the legacy
// import (and a stop at each of its steps), commits with their sequence numbers, pages, counts,
// the changes since a number, and damaged stores set aside.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "history/store.h"
#include "history_support.h"
#include "quorin/platform/file_io.h"
#include "recordings/fault_points.h"
#include "test_support.h"

namespace quorin::api::history {
namespace {

namespace fs = std::filesystem;
using testing::id;
using testing::live_record;
using testing::nth_id;
using testing::parse;
using testing::queued_change;

// Raw reads of a store file, beside the store's own connections.
struct Raw {
  explicit Raw(const fs::path& file) { sqlite3_open(file.c_str(), &db); }
  ~Raw() { sqlite3_close(db); }
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    std::vector<std::vector<std::string>> out;
    sqlite3_exec(
        db, sql.c_str(),
        [](void* o, int n, char** v, char**) {
          auto& rows = *static_cast<std::vector<std::vector<std::string>>*>(o);
          rows.emplace_back();
          for (int i = 0; i < n; ++i) rows.back().push_back(v[i] ? v[i] : "NULL");
          return 0;
        },
        &out, nullptr);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "" : r[0][0];
  }
  sqlite3* db{nullptr};
};

class HistoryStoreTest : public ::testing::Test {
 protected:
  quorin::testing::TempDir dir;
  fs::path root = dir / "State/account-history";
  fs::path catalog = root / "catalog.json";
  fs::path kept = root / "kept.json";
  fs::path state = dir / "Accounts/p/u/history.json";
  DocumentCache<HistorySyncState> states;
  DocumentCache<HistoryCatalog> catalogs;

  void write_legacy(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    quorin::testing::write_text(path, text);
  }
};

TEST_F(HistoryStoreTest, FreshStoreIsPrivateAndNumbersFromOne) {
  {
    auto lease = load_history_state_store(states, state);
    ASSERT_TRUE(lease);
    insert_record(lease->document().rows, nth_id(1), live_record(nth_id(1), "שלום"));
    lease->modified = true;
    ASSERT_TRUE(commit_history_state_store(*lease));
    EXPECT_FALSE(lease->modified);
  }
  Raw raw(store_file(state));
  EXPECT_EQ(raw.one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
            (std::vector<std::vector<std::string>>{{"entry_sequence"}, {"field_sequence"}, {"live_page"}}));
  EXPECT_EQ(raw.one("SELECT seq FROM clock"), "1");
  EXPECT_EQ(raw.one("SELECT seq||live FROM entries WHERE field='rows'"), "11");
  for (const auto& e : fs::recursive_directory_iterator(dir / "Accounts")) {
    auto mode = fs::status(e.path()).permissions() & fs::perms::all;
    EXPECT_EQ(mode, e.is_directory() ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write)
        << e.path();
  }
  // Reading what was written gives it back, Hebrew text included.
  auto back = load_history_state_store(states, state);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->document().rows.records.at(nth_id(1)), live_record(nth_id(1), "שלום"));
}

TEST_F(HistoryStoreTest, LegacyStateImportedOnceWithItsNumbers) {
  json::Value legacy = {{"joined", true},
                        {"epoch", 3},
                        {"outbox", {queued_change(nth_id(0xb), nth_id(1)), queued_change(nth_id(0xa), nth_id(1))}},
                        {"hidden", json::Value::array()},
                        {"rows", json::Value::object()}};
  for (std::uint32_t n : {3u, 1u, 2u}) legacy["rows"][nth_id(n).str()] = live_record(nth_id(n), "t");
  write_legacy(state, legacy.dump());
  auto meta = read_history_state_meta(state);
  ASSERT_TRUE(meta);
  EXPECT_TRUE(meta->joined);
  EXPECT_EQ(meta->epoch, 3u);
  EXPECT_FALSE(fs::exists(state));
  Raw raw(store_file(state));
  EXPECT_EQ(raw.rows("SELECT field,key,seq FROM entries ORDER BY field,seq"),
            (std::vector<std::vector<std::string>>{{"outbox", nth_id(0xb).str(), "0"},
                                                   {"outbox", nth_id(0xa).str(), "1"},
                                                   {"rows", nth_id(1).str(), "0"},
                                                   {"rows", nth_id(2).str(), "1"},
                                                   {"rows", nth_id(3).str(), "2"}}));
  EXPECT_EQ(raw.one("SELECT seq FROM clock"), "2");
  EXPECT_EQ(raw.one("SELECT value FROM meta"), R"({"epoch":3,"joined":true})");
  auto lease = load_history_state_store(states, state);
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->document().outbox.queue.front()["operation_id"], nth_id(0xb).str());
  EXPECT_EQ(lease->document().rows.records.size(), 3u);

  // A legacy file found again beside the store is removed unread.
  write_legacy(state, R"({"joined":false})");
  ASSERT_TRUE(read_history_state_meta(state));
  EXPECT_FALSE(fs::exists(state));
  EXPECT_TRUE(read_history_state_meta(state)->joined);
}

TEST_F(HistoryStoreTest, LegacyKeptMapAndDroppedMembers) {
  json::Value records = json::Value::object();
  records[nth_id(1).str()] = live_record(nth_id(1), "kept");
  write_legacy(kept, records.dump());
  auto map = load_kept_store(kept);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->records.at(nth_id(1)), live_record(nth_id(1), "kept"));

  // A map field given as an array is dropped: no rows, and not in meta either.
  write_legacy(catalog, R"({"records":[1,2],"skipped":["00000000-0000-4000-8000-000000000001"]})");
  ASSERT_TRUE(count_store({StoreKind::catalog, catalog}));
  Raw raw(store_file(catalog));
  EXPECT_EQ(raw.one("SELECT value FROM meta"), "{}");
  auto counts = count_store({StoreKind::catalog, catalog});
  EXPECT_EQ(counts->of(entry::skipped).all, 1u);
  EXPECT_EQ(counts->of(entry::skipped).live, 0u);
}

// A legacy file that is no document is kept aside, never deleted, and the store starts empty.
TEST_F(HistoryStoreTest, DamagedLegacyFileSetAside) {
  for (std::string_view text : {R"({"outbox":[42]})", "not json", "[1]"}) {
    quorin::testing::TempDir here;
    fs::path legacy = here / "history.json";
    write_legacy(legacy, text);
    auto meta = read_history_state_meta(legacy);
    ASSERT_TRUE(meta) << text;
    EXPECT_FALSE(meta->joined);
    EXPECT_FALSE(fs::exists(legacy));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(here.path()))
      if (e.path().filename().string().starts_with("history.json.damaged-")) {
        ++aside;
        EXPECT_EQ(quorin::testing::read_text(e.path()), text);
      }
    EXPECT_EQ(aside, 1) << text;
  }
}

TEST_F(HistoryStoreTest, CommitsWriteOnlyWhatChanged) {
  auto lease = load_catalog_store(catalogs, catalog);
  ASSERT_TRUE(lease);
  auto& doc = lease->document();
  doc.device = nth_id(99);
  for (std::uint32_t n = 1; n <= 3; ++n) insert_record(doc.records, nth_id(n), live_record(nth_id(n), "t"));
  insert_id(doc.skipped, nth_id(50));
  ASSERT_TRUE(commit_catalog_store(*lease));
  Raw raw(store_file(catalog));
  EXPECT_EQ(raw.one("SELECT seq FROM clock"), "4");

  // A delete takes no number; the new row takes clock + 1.
  remove_record(doc.records, nth_id(2));
  insert_record(doc.records, nth_id(4), live_record(nth_id(4), "t"));
  ASSERT_TRUE(commit_catalog_store(*lease));
  EXPECT_EQ(raw.one("SELECT seq FROM clock"), "5");
  EXPECT_EQ(raw.one("SELECT count(*) FROM entries WHERE key='" + nth_id(2).str() + "'"), "0");

  // Nothing touched: no row written, meta untouched, the clock set to itself.
  raw.rows("CREATE TRIGGER meta_written AFTER UPDATE ON meta BEGIN UPDATE clock SET seq=-100; END");
  ASSERT_TRUE(commit_catalog_store(*lease));
  EXPECT_EQ(raw.one("SELECT seq FROM clock"), "5");
  EXPECT_EQ(raw.one("SELECT value FROM meta"), R"({"device":")" + nth_id(99).str() + R"("})");

  auto changes = store_changes_since({StoreKind::catalog, catalog}, entry::records, 2, 100);
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->size(), 2u);  // records 3 and 4; record 2 is gone and never reported
  EXPECT_EQ((*changes)[0].first, 3);
  EXPECT_EQ((*changes)[1].first, 5);
  EXPECT_TRUE(store_changes_since({StoreKind::catalog, catalog}, entry::records, 5, 100)->empty());
  EXPECT_EQ(store_changes_since({StoreKind::catalog, catalog}, entry::records, 0, 1)->size(), 1u);
}

TEST_F(HistoryStoreTest, FailedCommitIsNotCached) {
  {
    auto lease = load_history_state_store(states, state);
    ASSERT_TRUE(lease);
    insert_record(lease->document().rows, nth_id(1), live_record(nth_id(1), "kept"));
    lease->modified = true;
    ASSERT_TRUE(commit_history_state_store(*lease));
  }
  Raw(store_file(state))
      .rows(
          "CREATE TRIGGER refuse BEFORE INSERT ON entries WHEN NEW.value LIKE '%poison%' "
          "BEGIN SELECT RAISE(ABORT,'refused'); END");
  {
    auto lease = load_history_state_store(states, state);
    ASSERT_TRUE(lease);
    lease->document().joined = true;
    insert_record(lease->document().rows, nth_id(2), live_record(nth_id(2), "text"));
    insert_record(lease->document().rows, nth_id(3), live_record(nth_id(3), "poison"));
    lease->modified = true;
    EXPECT_EQ(commit_history_state_store(*lease).error(), RemoteError::storage_failed);
    EXPECT_TRUE(lease->modified);
    EXPECT_EQ(lease->document().rows.touched.size(), 2u);
  }
  auto again = load_history_state_store(states, state);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->document().joined);
  EXPECT_EQ(again->document().rows.records.size(), 1u);
  EXPECT_EQ(count_store({StoreKind::state, state})->of(entry::rows).all, 1u);
}

TEST_F(HistoryStoreTest, PagesAndCounts) {
  HistoryRecordMap records;
  for (std::uint32_t n = 1; n <= 45; ++n) insert_record(records, nth_id(n), live_record(nth_id(n), "t"));
  records.records.at(nth_id(7))["content"] = {{"state", "deleted"}};
  records.touched.insert(nth_id(7));
  ASSERT_TRUE(commit_kept_store(kept, records));
  EXPECT_TRUE(records.touched.empty());

  std::vector<Uuid> seen;
  std::optional<Uuid> after;
  for (int pages = 0; pages < 4; ++pages) {
    auto page = read_entry_page({StoreKind::kept, kept}, entry::records, after, 20);
    ASSERT_TRUE(page);
    for (const auto& r : *page) seen.push_back(*Uuid::parse(r["id"].get<std::string>()));
    if (page->empty()) break;
    after = seen.back();
  }
  EXPECT_EQ(seen.size(), 44u);
  EXPECT_TRUE(std::ranges::is_sorted(seen));
  EXPECT_EQ(std::ranges::find(seen, nth_id(7)), seen.end());
  auto counts = count_store({StoreKind::kept, kept});
  EXPECT_EQ(counts->of(entry::records).live, 44u);
  EXPECT_EQ(counts->of(entry::records).all, 45u);
}

// Another connection's write lock is waited for, not taken as a failure: the open finishes its
// own read before it writes, so SQLite's busy handler runs.
TEST_F(HistoryStoreTest, OperationsWaitForAnotherWriter) {
  ASSERT_TRUE(read_history_state_meta(state));
  auto held_for_a_second = [&](const std::function<bool()>& operation) {
    Raw other(store_file(state));
    EXPECT_EQ(sqlite3_exec(other.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      sqlite3_exec(other.db, "COMMIT", nullptr, nullptr, nullptr);
    });
    bool ok = operation();
    release.join();
    return ok;
  };
  std::optional<StoreLease<HistorySyncState>> lease;
  EXPECT_TRUE(held_for_a_second([&] {
    auto loaded = load_history_state_store(states, state);
    if (loaded) lease.emplace(std::move(*loaded));
    return loaded.has_value();
  }));
  ASSERT_TRUE(lease);
  insert_record(lease->document().rows, nth_id(1), live_record(nth_id(1), "t"));
  lease->modified = true;
  EXPECT_TRUE(held_for_a_second([&] { return commit_history_state_store(*lease).has_value(); }));
  EXPECT_TRUE(held_for_a_second([&] {
    auto page = read_entry_page({StoreKind::state, state}, entry::rows, std::nullopt, 20);
    return page && page->size() == 1;
  }));
}

// A file SQLite finds damaged is kept aside and a new one used; a store that cannot be opened is
// reported and left alone.
TEST_F(HistoryStoreTest, DamagedStoresSetAside) {
  fs::create_directories(root);
  quorin::testing::write_text(store_file(catalog), std::string(8192, 'x'));
  auto lease = load_catalog_store(catalogs, catalog);
  ASSERT_TRUE(lease);
  EXPECT_TRUE(lease->document().device.is_nil());

  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename().string().find(".damaged-") != std::string::npos)
      aside.push_back(e.path().filename().string().substr(0, e.path().filename().string().find(".damaged-")));
  EXPECT_EQ(aside, std::vector<std::string>{"catalog.sqlite3"});

  // A folder in the store's place cannot be opened: reported, nothing renamed or created over it.
  fs::path blocked = dir / "Accounts/q/u/history.json";
  fs::create_directories(store_file(blocked));
  EXPECT_EQ(load_history_state_store(states, blocked).error(), RemoteError::storage_failed);
  EXPECT_TRUE(fs::is_directory(store_file(blocked)));
  EXPECT_EQ(std::distance(fs::directory_iterator(blocked.parent_path()), fs::directory_iterator()), 1);
}

// One unreadable part of a store is set aside alone, inside the store: the rest of the document,
// its queued changes and the rest of its meta part included, loads; a page or a meta read passes
// over it; it is counted for the user, and only once.
TEST_F(HistoryStoreTest, UnreadablePartsAreSetAsideAlone) {
  const std::string nine = nth_id(9).str();
  struct Case {
    const char* what;
    std::string sql;
    bool meta;  // whether `joined` is lost with it
  };
  const Case cases[] = {
      {"a row that is not JSON", "INSERT INTO entries VALUES('rows','" + nine + R"(','{"id":',1,90))", false},
      {"a row not keyed by a record id", "INSERT INTO entries VALUES('rows','nine','{}',0,90)", false},
      {"a row that is a number", "INSERT INTO entries VALUES('rows','" + nine + "','5',0,90)", false},
      {"a live row that is a text", "INSERT INTO entries VALUES('rows','" + nine + R"(','"x"',1,90))", false},
      {"an id list row that is no id", "INSERT INTO entries VALUES('hidden','" + nine + R"(','{"a":1}',0,90))", false},
      {"a queued change that is not JSON", "INSERT INTO entries VALUES('outbox','op-9','[',0,90)", false},
      {"a queued change that is no envelope", "INSERT INTO entries VALUES('outbox','op-9','42',0,90)", false},
      {"one meta member of the wrong type", R"(UPDATE meta SET value=json_set(value,'$.epoch','x'))", false},
      {"a meta part of the wrong types", R"(UPDATE meta SET value='{"joined":"maybe"}')", true},
      {"a meta part that is not JSON", "UPDATE meta SET value='{'", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quorin::testing::TempDir here;
    const fs::path path = here / "history.json";
    {
      DocumentCache<HistorySyncState> cache;
      auto lease = load_history_state_store(cache, path);
      ASSERT_TRUE(lease);
      lease->document().joined = true;
      insert_record(lease->document().rows, nth_id(1), live_record(nth_id(1), "kept"));
      push_outbox(lease->document().outbox, queued_change(nth_id(0x91), nth_id(1)));
      lease->modified = true;
      ASSERT_TRUE(commit_history_state_store(*lease));
    }
    Raw(store_file(path)).rows(c.sql);
    auto page = read_entry_page({StoreKind::state, path}, entry::rows, std::nullopt, 20);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), 1u);
    auto meta = read_history_state_meta(path);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->joined, !c.meta);
    for (int load = 0; load < 2; ++load) {
      DocumentCache<HistorySyncState> cache;
      auto lease = load_history_state_store(cache, path);
      ASSERT_TRUE(lease);
      EXPECT_EQ(lease->document().joined, !c.meta);
      EXPECT_EQ(lease->document().rows.records.size(), 1u);
      EXPECT_EQ(lease->document().outbox.queue.size(), 1u);
      EXPECT_EQ(count_store({StoreKind::state, path})->set_aside, 1u);
    }
    for (const auto& e : fs::directory_iterator(here.path()))
      EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
  }
}

// A store made before the notice could be dismissed gets the column at its next open; its items
// are counted until dismissed, and kept after.
TEST_F(HistoryStoreTest, SetAsideItemsOfAnOlderStoreCanBeDismissed) {
  fs::create_directories(state.parent_path());
  Raw(store_file(state))
      .rows(
          "CREATE TABLE set_aside (field TEXT NOT NULL, key TEXT NOT NULL, value NOT NULL, set_aside_ms INTEGER "
          "NOT NULL); INSERT INTO set_aside VALUES('rows','k','5',1)");
  const Store store{StoreKind::state, state};
  EXPECT_EQ(count_store(store)->set_aside, 1u);
  ASSERT_TRUE(dismiss_set_aside(store));
  EXPECT_EQ(count_store(store)->set_aside, 0u);
  EXPECT_EQ(Raw(store_file(state)).one("SELECT count(*) FROM set_aside"), "1");
}

// Another connection that writes while a commit has read the clock but not yet written: the
// commit holds the write lock from its start, so the other writer is the one that waits (here
// without a busy wait, so it is refused) and the commit goes through.
TEST_F(HistoryStoreTest, ACommitHoldsTheWriteLockFromItsStart) {
  static fs::path file;
  static int second = SQLITE_OK;
  file = store_file(state);
  auto lease = load_history_state_store(states, state);
  ASSERT_TRUE(lease);
  insert_record(lease->document().rows, nth_id(1), live_record(nth_id(1), "t"));
  lease->modified = true;
  fault::set_hook([](std::string_view point) {
    if (point != "history.commit.read") return;
    Raw other(file);
    second = sqlite3_exec(other.db, "UPDATE clock SET seq=seq+100", nullptr, nullptr, nullptr);
  });
  auto committed = commit_history_state_store(*lease);
  fault::set_hook(nullptr);
  EXPECT_TRUE(committed);
  EXPECT_EQ(second, SQLITE_BUSY);
  EXPECT_EQ(count_store({StoreKind::state, state})->of(entry::rows).all, 1u);
}

// Another connection holds the write lock for longer than a statement waits for it: no read
// needs that lock, so each answers; a write cannot, and the log says why.
TEST_F(HistoryStoreTest, ReadsAnswerWhileAnotherConnectionHoldsTheWriteLock) {
  {
    auto lease = load_history_state_store(states, state);
    ASSERT_TRUE(lease);
    insert_record(lease->document().rows, nth_id(1), live_record(nth_id(1), "t"));
    lease->modified = true;
    ASSERT_TRUE(commit_history_state_store(*lease));
  }
  Raw holder(store_file(state));
  ASSERT_EQ(sqlite3_exec(holder.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const Store store{StoreKind::state, state};
  struct Case {
    const char* name;
    std::function<bool()> read;
  };
  const Case reads[] = {
      {"a load", [&] { return load_history_state_store(states, state).has_value(); }},
      {"a page", [&] { return read_entry_page(store, entry::rows, std::nullopt, 20).has_value(); }},
      {"the counts", [&] { return count_store(store).has_value(); }},
      {"the meta part", [&] { return read_history_state_meta(state).has_value(); }},
      {"the summary", [&] { return read_history_state_summary(state).has_value(); }},
      {"the changes", [&] { return store_changes_since(store, entry::rows, 0, 20).has_value(); }},
  };
  for (const auto& r : reads) {
    states.documents.clear();  // a load reads the file
    EXPECT_TRUE(r.read()) << r.name;
  }

  auto lease = load_history_state_store(states, state);
  ASSERT_TRUE(lease);
  insert_record(lease->document().rows, nth_id(2), live_record(nth_id(2), "t"));
  lease->modified = true;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(commit_history_state_store(*lease));
  auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("history.sqlite3 is locked"), std::string::npos) << log;
}

// Transcripts committed and removed one by one among the small rows a history writes beside
// them (here its id lists): SQLite moves rows between pages as they fill and empty, and no copy of
// a removed transcript's text may survive in the store file, nor in its write-ahead log, which
// another open connection keeps. (This sequence left a copy in a page of the file.)
TEST_F(HistoryStoreTest, RemovedTranscriptsLeaveNoTextInTheFiles) {
  using Edit = std::function<void(HistoryRecordMap&, HistoryIdSet&)>;
  using Commit = std::function<StoreResult<void>(const fs::path&, const Edit&)>;
  const Commit state_commit = [&](const fs::path& path, const Edit& edit) -> StoreResult<void> {
    auto lease = TRY(load_history_state_store(states, path));
    edit(lease.document().rows, lease.document().hidden);
    lease.modified = true;
    return commit_history_state_store(lease);
  };
  const Commit catalog_commit = [&](const fs::path& path, const Edit& edit) -> StoreResult<void> {
    auto lease = TRY(load_catalog_store(catalogs, path));
    edit(lease.document().records, lease.document().skipped);
    lease.modified = true;
    return commit_catalog_store(lease);
  };
  struct Case {
    const char* name;
    fs::path legacy;
    const Commit& commit;
    bool reader;  // another connection stays open, so the log is kept
  };
  const Case cases[] = {
      {"history state", state, state_commit, false},
      {"catalog", catalog, catalog_commit, false},
      {"history state beside a reader", dir / "Accounts/p/v/history.json", state_commit, true},
  };
  for (const auto& c : cases) {
    std::mt19937 random(45);
    std::map<std::uint32_t, std::string> live;  // record number to the mark its text starts with
    std::vector<std::string> removed;
    std::optional<Raw> reader;
    std::uint32_t n = 1;
    const Edit step = [&](HistoryRecordMap& records, HistoryIdSet& ids) {
      if (live.size() < 8 || random() % 100 < 55) {
        auto mark = "transcript-" + std::to_string(100000 + n);
        insert_record(records, nth_id(n), live_record(nth_id(n), mark + std::string(100 + random() % 1400, 'w')));
        live[n] = mark;
        return;
      }
      auto gone = std::next(live.begin(), static_cast<long>(random() % live.size()));
      remove_record(records, nth_id(gone->first));
      insert_id(ids, nth_id(gone->first));
      removed.push_back(gone->second);
      live.erase(gone);
    };
    for (; n <= 100; ++n) {
      ASSERT_TRUE(c.commit(c.legacy, step)) << c.name << " " << n;
      if (c.reader && !reader) {
        reader.emplace(store_file(c.legacy));
        ASSERT_EQ(reader->one("SELECT count(*) FROM meta"), "1");
      }
    }
    const auto file = store_file(c.legacy);
    const auto bytes = quorin::testing::read_text(file) + quorin::testing::read_text(file.string() + "-wal");
    int left = 0;
    for (const auto& mark : removed) left += bytes.find(mark) != std::string::npos;
    EXPECT_EQ(left, 0) << c.name << ": of " << removed.size() << " removed transcripts";
  }
}

// The legacy import stopped at each of its steps: the next open finds either no import (and
// imports) or the whole import, and ends with the legacy file gone.
TEST_F(HistoryStoreTest, ImportStoppedAtEveryStep) {
  static int stop_at = 0;
  static int seen = 0;
  json::Value legacy = {{"joined", true}, {"rows", json::Value::object()}, {"hidden", {nth_id(9).str()}}};
  for (std::uint32_t n = 1; n <= 5; ++n) legacy["rows"][nth_id(n).str()] = live_record(nth_id(n), "עברית");
  int step = 1;
  for (;; ++step) {
    quorin::testing::TempDir here;
    fs::path path = here / "history.json";
    write_legacy(path, legacy.dump());
    pid_t pid = ::fork();
    if (pid == 0) {
      stop_at = step;
      seen = 0;
      fault::set_hook([](std::string_view) {
        if (++seen == stop_at) ::_exit(42);
      });
      ::_exit(read_history_state_meta(path) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    DocumentCache<HistorySyncState> cache;
    auto lease = load_history_state_store(cache, path);
    ASSERT_TRUE(lease) << step;
    EXPECT_TRUE(lease->document().joined) << step;
    EXPECT_EQ(lease->document().rows.records.size(), 5u) << step;
    EXPECT_EQ(lease->document().hidden.ids, std::set{nth_id(9)}) << step;
    EXPECT_FALSE(fs::exists(path)) << step;
    if (WEXITSTATUS(status) == 0) break;
    EXPECT_EQ(WEXITSTATUS(status), 42);
  }
  EXPECT_EQ(step, 4);  // begun, written, committed, then the whole open
}

}  // namespace
}  // namespace quorin::api::history
