// The transcript history's operations: saved jobs into the device catalog, edits, deletions,
// pages, turning off, what a sign-out keeps or drops, and clearing copies before a date.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>

#include "account_sync/wire.h"
#include "history/operations.h"
#include "history_support.h"
#include "test_support.h"

namespace quorin::api::history {
namespace {

using testing::nth_id;
using testing::saved_job;

// A synced transcript record as the stores hold it.
json::Value stored_record(const Uuid& record, const std::string& text, std::optional<Uuid> original = {}) {
  return json::Value::parse(testing::live_record(record, text, original).dump());  // numbers as a store reads them back
}

class HistoryOperationsTest : public ::testing::Test {
 protected:
  quorin::testing::TempDir dir;
  HistoryService service{dir / "State/account-history", dir / "Accounts"};
  AccountKey account{"my-project", "uid-1"};

  // kind → texts of the catalog's records.
  std::multimap<std::string, std::string> catalog() {
    std::multimap<std::string, std::string> out;
    auto lease = service.lock_stores().open_catalog();
    EXPECT_TRUE(lease);
    for (const auto& [id, record] : lease->document().records.records)
      out.emplace(record["content"]["data"]["kind"], record["content"]["data"]["text"]);
    return out;
  }
  std::set<Uuid> skipped() { return service.lock_stores().open_catalog()->document().skipped.ids; }

  void with_state(const std::function<void(HistorySyncState&)>& change) {
    testing::change_state(service, account, change);
  }
  HistorySyncState state() { return testing::state_of(service, account); }
  void join_with_rows(const std::vector<json::Value>& rows) {
    with_state([&](HistorySyncState& s) {
      s.joined = true;
      s.epoch = 1;
      s.generation = 1;
      s.enrollment = Uuid::generate_v4();
      for (const auto& r : rows) insert_record(s.rows, *Uuid::parse(r["id"].get<std::string>()), r);
    });
  }
};

TEST_F(HistoryOperationsTest, SavedJobsBecomeCatalogRecords) {
  using Kinds = std::multiset<std::pair<std::string, std::string>>;
  struct Step {
    std::vector<SavedJob> jobs;
    CatalogUpdate mode;
    Kinds kinds;
    std::set<Uuid> skipped;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  };
  const std::string nul("a\0b", 3);
  std::vector<Case> cases{
      {"a queued job adds nothing", {{{saved_job(1, "hi", {}, {}, false)}, CatalogUpdate::incremental, {}, {}}}},
      {"a NUL in the text is skipped",
       {{{saved_job(1, nul, "fixed", "clean")}, CatalogUpdate::incremental, {}, {nth_id(1)}}}},
      {"an unchanged vocabulary gives no corrected record",
       {{{saved_job(1, "hi", "hi", "Hi.")}, CatalogUpdate::incremental, {{"original", "hi"}, {"cleaned", "Hi."}}, {}}}},
      {"the same jobs twice add nothing",
       {{{saved_job(1, "hi", "hey")}, CatalogUpdate::incremental, {{"original", "hi"}, {"corrected", "hey"}}, {}},
        {{saved_job(1, "hi", "hey")}, CatalogUpdate::incremental, {{"original", "hi"}, {"corrected", "hey"}}, {}}}},
      {"a changed cleanup adds a record beside the first",
       {{{saved_job(1, "hi", {}, "Hi.")}, CatalogUpdate::incremental, {{"original", "hi"}, {"cleaned", "Hi."}}, {}},
        {{saved_job(1, "hi", {}, "Hi!")},
         CatalogUpdate::incremental,
         {{"original", "hi"}, {"cleaned", "Hi."}, {"cleaned", "Hi!"}},
         {}}}},
      {"a full update forgets the jobs no longer there",
       {{{saved_job(1, "one", {}, "One."), saved_job(2, nul)},
         CatalogUpdate::full,
         {{"original", "one"}, {"cleaned", "One."}},
         {nth_id(2)}},
        {{saved_job(3, "three")}, CatalogUpdate::full, {{"original", "three"}}, {}}}},
  };
  for (const auto& c : cases) {
    quorin::testing::TempDir fresh;
    HistoryService s{fresh / "h", fresh / "a"};
    for (const auto& step : c.steps) {
      ASSERT_TRUE(update_catalog_from_jobs(s, 0, step.jobs, step.mode)) << c.name;
      Kinds got;
      auto lease = s.lock_stores().open_catalog();
      for (const auto& [id, record] : lease->document().records.records)
        got.emplace(record["content"]["data"]["kind"], record["content"]["data"]["text"]);
      EXPECT_EQ(got, step.kinds) << c.name;
      EXPECT_EQ(lease->document().skipped.ids, step.skipped) << c.name;
    }
  }
}

TEST_F(HistoryOperationsTest, ACatalogUpdateAfterADeletionWritesNothing) {
  service.raise_generation();
  EXPECT_EQ(update_catalog_from_jobs(service, 0, {saved_job(1, "hi")}, CatalogUpdate::incremental).error(),
            RemoteError::superseded);
  EXPECT_TRUE(catalog().empty());
  // A record kept from before keeps its id, however the catalog is read again.
  ASSERT_TRUE(update_catalog_from_jobs(service, 1, {saved_job(1, "hi")}, CatalogUpdate::incremental));
  auto first = service.lock_stores().open_catalog()->document().records.records.begin()->first;
  HistoryService restarted{service.names.history_root, service.names.accounts_root};
  ASSERT_TRUE(update_catalog_from_jobs(restarted, 0, {saved_job(1, "hi")}, CatalogUpdate::incremental));
  EXPECT_EQ(restarted.lock_stores().open_catalog()->document().records.records.begin()->first, first);
  EXPECT_EQ(restarted.lock_stores().open_catalog()->document().records.records.size(), 1u);
}

TEST_F(HistoryOperationsTest, EditsAndDeletionsQueueForUpload) {
  const Uuid original = nth_id(1), cleaned = nth_id(2);
  EXPECT_EQ(record_transcript_edit(service, account, original, "x").error(), RemoteError::permission_denied);
  join_with_rows({stored_record(original, "hi"), stored_record(cleaned, "Hi.", original)});

  auto edited = record_transcript_edit(service, account, cleaned, "Hi there.");
  ASSERT_TRUE(edited);
  auto again = record_transcript_edit(service, account, *edited, "Hi there!");
  ASSERT_TRUE(again);
  auto s = state();
  auto data = s.rows.records.at(*again)["content"]["data"];
  EXPECT_EQ(data["original_record_id"], original.str());
  EXPECT_EQ(data["parent_record_id"], edited->str());
  EXPECT_EQ(s.outbox.queue.size(), 2u);
  EXPECT_EQ(record_transcript_edit(service, account, nth_id(9), "x").error(), RemoteError::invalid_response);
  EXPECT_EQ(record_transcript_edit(service, account, original, std::string("a\0b", 3)).error(),
            RemoteError::invalid_response);

  // A record whose own change still waits cannot be deleted yet.
  EXPECT_EQ(record_transcript_delete(service, account, *again).error(), RemoteError::busy);
  ASSERT_TRUE(record_transcript_delete(service, account, original));
  s = state();
  EXPECT_TRUE(s.rows.records.empty());
  EXPECT_TRUE(s.hidden.ids.contains(original));
  auto deletion = account_sync::read_record_envelope(s.outbox.queue.back());
  ASSERT_TRUE(deletion);
  EXPECT_FALSE(deletion->content);
  EXPECT_EQ(deletion->base_revision, 1u);
  EXPECT_EQ(deletion->origin_device_id.str(), "00000000-0000-4000-8000-00000000d001");
  EXPECT_EQ(record_transcript_delete(service, account, original).error(), RemoteError::invalid_response);
}

TEST_F(HistoryOperationsTest, PagesOfTwentyThenTheKeptCopiesAfterSignOut) {
  std::vector<json::Value> rows;
  for (std::uint32_t n = 1; n <= 40; ++n) rows.push_back(stored_record(nth_id(n), "t" + std::to_string(n)));
  join_with_rows(rows);
  std::vector<std::size_t> sizes;
  std::optional<Uuid> after;
  for (;;) {
    auto page = read_transcript_page(service, &account, after);
    ASSERT_TRUE(page);
    sizes.push_back(page->records.size());
    if (!page->next) break;
    after = page->next;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 0}));

  auto counts = count_account_transcripts(service, account);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->items, 40u);
  ASSERT_TRUE(keep_account_transcripts(service, account));
  EXPECT_EQ(read_transcript_page(service, nullptr, std::nullopt)->records.size(), 20u);

  // Dropping keeps only what the outbox still names, and the outbox.
  auto edit = record_transcript_edit(service, account, nth_id(3), "edited");
  ASSERT_TRUE(edit);
  ASSERT_TRUE(drop_account_transcripts(service, account));
  auto s = state();
  EXPECT_FALSE(s.joined);
  EXPECT_EQ(s.rows.records.size(), 1u);
  EXPECT_TRUE(s.rows.records.contains(*edit));
  EXPECT_EQ(s.outbox.queue.size(), 1u);
  EXPECT_TRUE(service.account_stopped(account));
}

TEST_F(HistoryOperationsTest, ClearingBeforeADateReachesEveryStore) {
  // Records 1..3 recorded at 1001..1003; the cutoff 1002 takes only the first, with its derived one.
  ASSERT_TRUE(update_catalog_from_jobs(
      service, 0, {saved_job(1, "one", {}, "One."), saved_job(2, "two"), saved_job(3, "three")}, CatalogUpdate::full));
  std::vector<json::Value> rows;
  {
    auto lease = service.lock_stores().open_catalog();
    for (const auto& [id, record] : lease->document().records.records) rows.push_back(record);
  }
  join_with_rows(rows);
  ASSERT_TRUE(keep_account_transcripts(service, account));
  // A folder without a store and a file where a folder could be are passed over.
  std::filesystem::create_directories(service.names.accounts_root / "other" / "empty");
  std::ofstream(service.names.accounts_root / "stray") << "x";

  ASSERT_TRUE(remove_transcript_copies_before(service, 1002));
  auto texts = [](const HistoryRecordMap& map) {
    std::set<std::string> out;
    for (const auto& [id, record] : map.records) out.insert(record["content"]["data"]["text"]);
    return out;
  };
  const std::set<std::string> left{"two", "three"};
  EXPECT_EQ(texts(service.lock_stores().open_catalog()->document().records), left);
  EXPECT_EQ(texts(*load_kept_store(service.names.kept().legacy)), left);
  auto s = state();
  EXPECT_EQ(texts(s.rows), left);
  EXPECT_TRUE(s.excluded_attempts.ids.contains(nth_id(1)));
  EXPECT_FALSE(s.excluded_attempts.ids.contains(nth_id(2)));
  EXPECT_TRUE(s.outbox.queue.empty());
  EXPECT_EQ(s.catalog_cursor, 0);
}

TEST_F(HistoryOperationsTest, AnUpdateReadBeforeAClearingDoesNotBringItsTranscriptsBack) {
  ASSERT_TRUE(update_catalog_from_jobs(service, 0, {saved_job(1, "one")}, CatalogUpdate::full));
  // The update read the generation and the saved jobs, then the clearing ran before it landed.
  const std::uint64_t read = service.generation();
  ASSERT_TRUE(remove_transcript_copies_before(service, 1002));
  auto late = update_catalog_from_jobs(service, read, {saved_job(1, "one")}, CatalogUpdate::incremental);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), RemoteError::superseded);
  EXPECT_TRUE(catalog().empty());
}

TEST_F(HistoryOperationsTest, TurningOffKeepsTheCopies) {
  join_with_rows({stored_record(nth_id(1), "hi")});
  ASSERT_TRUE(record_transcript_edit(service, account, nth_id(1), "hey"));
  with_state([](HistorySyncState& s) { insert_id(s.eligible, nth_id(1)); });
  ASSERT_TRUE(history_turn_off(service, account, false));
  auto s = state();
  EXPECT_FALSE(s.joined);
  EXPECT_FALSE(s.enrollment);
  EXPECT_TRUE(s.outbox.queue.empty());
  EXPECT_TRUE(s.eligible.ids.empty());
  EXPECT_EQ(s.rows.records.size(), 2u);
  ASSERT_TRUE(history_turn_off(service, account, true));
  EXPECT_TRUE(state().rows.records.empty());
}

// What was kept aside as unreadable goes with what the user deletes or clears, and the notice
// of the rest can be dismissed while the items stay kept.
TEST_F(HistoryOperationsTest, KeptAsideCopiesGoWithDeletionAndClearing) {
  ASSERT_TRUE(update_catalog_from_jobs(service, 0, {saved_job(1, "one"), saved_job(2, "two"), saved_job(3, "three")},
                                       CatalogUpdate::full));
  std::vector<json::Value> rows;
  std::map<Uuid, Uuid> by_attempt;
  auto catalog = service.lock_stores().open_catalog();
  for (const auto& [id, record] : catalog->document().records.records) {
    rows.push_back(record);
    by_attempt[*Uuid::parse(record["content"]["data"]["attempt_id"].get<std::string>())] = id;
  }
  catalog->drop();
  join_with_rows(rows);
  auto damaged = rows[0];
  for (const auto& r : rows)
    if (r["id"] == by_attempt[nth_id(1)].str()) damaged = r;
  damaged["id"] = nth_id(77).str();
  damaged["revision"] = "x";  // recorded at 1001, before the cutoff
  const std::string two = by_attempt[nth_id(2)].str();
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store_file(history_state_path(service, account)).c_str(), &db), SQLITE_OK);
    const std::string sql = "INSERT INTO entries VALUES('rows','" + nth_id(77).str() + "','" + damaged.dump() +
                            "',0,90);" + "INSERT INTO entries VALUES('rows','" + nth_id(78).str() +
                            R"(','{"content":{"data":{"original_record_id":")" + two + R"("}}}',0,91);)" +
                            "INSERT INTO entries VALUES('rows','" + nth_id(79).str() + "','5',0,92);" +
                            "UPDATE meta SET value=json_set(value,'$.trust',5);";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  service.lock_stores().state_cache().documents.clear();
  EXPECT_EQ(state().rows.records.size(), 3u);  // the load sets the three rows aside
  auto aside = [&] { return history_status(service, account)->set_aside; };
  EXPECT_EQ(aside(), 4u);
  ASSERT_TRUE(record_transcript_delete(service, account, *Uuid::parse(two)));
  EXPECT_EQ(aside(), 3u);
  ASSERT_TRUE(remove_transcript_copies_before(service, 1002));
  EXPECT_EQ(aside(), 2u);
  ASSERT_TRUE(dismiss_set_aside_notice(service, account));
  EXPECT_EQ(aside(), 0u);
  EXPECT_TRUE(history_status(service, account)->joined);
  auto kept = remove_set_aside_where(service.names.state(account), [](const std::vector<SetAsideItem>& items) {
    std::set<std::string> keys;
    for (const auto& item : items) keys.insert(item.key);
    EXPECT_EQ(keys, (std::set<std::string>{nth_id(79).str(), "trust"}));
    return std::vector<std::int64_t>{};
  });
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace quorin::api::history
