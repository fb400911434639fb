// The transcript history pass and the enrolment commands against the document store fake with
// the identity fake's tokens: uploads parents first, downloads with deleted families, a conflict,
// a refusal parked with its notice, sign-out during a pass, and the confirmation's table.
#include <gtest/gtest.h>

#include "account_sync/wire.h"
#include "documents_sync_support.h"
#include "history/enrollment.h"
#include "history/pass.h"
#include "history_support.h"
#include "test_support.h"

namespace quorin::api::history {
namespace {

using documents::testing::kDevice;
using documents::testing::kEnrollment;
using documents::testing::kUid;
using testing::nth_id;
using testing::saved_job;

class HistoryPassTest : public documents::testing::SyncStoreTest {
 protected:
  quorin::testing::TempDir dir;
  HistoryService service{dir / "State/account-history", dir / "Accounts"};
  AccountKey account{"fake-project", std::string(kUid)};
  std::unique_ptr<documents::DocumentClient> remote = client();
  std::atomic<bool> signed_in{true};
  std::function<bool()> current = [this] { return signed_in.load(); };
  CloudAccess cloud{*remote, current};

  StoreResult<void> pass() { return run_history_sync(service, account, *remote, current); }

  void with_state(const std::function<void(HistorySyncState&)>& change) {
    testing::change_state(service, account, change);
  }
  HistorySyncState state() { return testing::state_of(service, account); }
  HistoryStatus status() { return *history_status(service, account); }
  // The account enrolled in the cloud and this device joined to it.
  void enrol() {
    seed_account();
    with_state([](HistorySyncState& s) {
      s.joined = true;
      s.epoch = 1;
      s.generation = 1;
      s.enrollment = kEnrollment;
    });
  }
  void add_jobs(const std::vector<SavedJob>& jobs) {
    ASSERT_TRUE(update_catalog_from_jobs(service, 0, jobs, CatalogUpdate::incremental));
  }
  // An original and one record derived from it, made on another device, in the cloud.
  void seed_remote_family(const Uuid& original, const Uuid& derived, const Uuid& device) {
    seed_record(original, account_sync::Category::transcripts,
                account_sync::TranscriptRecord{documents::testing::original(Uuid::generate_v4())}, 1, device);
    seed_record(derived, account_sync::Category::transcripts,
                account_sync::TranscriptRecord{documents::testing::derived(original, original)}, 1, device);
    seed_family(original, {derived}, false);
  }
  // Catalog record ids by their text.
  std::map<std::string, Uuid> catalog_ids() {
    std::map<std::string, Uuid> out;
    auto lease = service.lock_stores().open_catalog();
    for (const auto& [id, record] : lease->document().records.records)
      out.emplace(record["content"]["data"]["text"], id);
    return out;
  }
};

TEST_F(HistoryPassTest, UploadsParentsFirstAndDownloadsOthers) {
  add_jobs({saved_job(1, "hi", "hey")});
  enrol();
  const Uuid other = Uuid::generate_v4();
  seed_record(other, account_sync::Category::transcripts,
              account_sync::TranscriptRecord{documents::testing::original(Uuid::generate_v4())}, 1,
              Uuid::generate_v4());
  ASSERT_TRUE(pass());
  auto ids = catalog_ids();
  for (const auto& [text, id] : ids) EXPECT_TRUE(store.document(record_name(id))) << text;
  auto s = state();
  EXPECT_TRUE(s.outbox.queue.empty());
  EXPECT_EQ(s.rows.records.size(), 3u);
  EXPECT_TRUE(s.rows.records.contains(other));
  EXPECT_TRUE(s.last_success_ms);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.poll_cursor);  // a page of fewer than five
  // The derived record went up after its original: its family names it.
  auto family = stored(family_name(ids.at("hi")));
  EXPECT_EQ(family["member_ids"], json::Value::array({ids.at("hey").str()}));

  // Nothing new: a second pass pushes nothing.
  auto commits = store.count(fakes::DocumentOperation::commit);
  ASSERT_TRUE(pass());
  EXPECT_EQ(store.count(fakes::DocumentOperation::commit), commits);
}

TEST_F(HistoryPassTest, NothingHappensForAnAccountNotJoinedOrStopped) {
  add_jobs({saved_job(1, "hi")});
  ASSERT_TRUE(pass());
  enrol();
  service.mark_changed(account);
  ASSERT_TRUE(pass());
  EXPECT_EQ(store.count(fakes::DocumentOperation::any), 0u);
  EXPECT_FALSE(state().last_success_ms);
}

TEST_F(HistoryPassTest, AnAccountWithoutDocumentLeavesTheEnrollment) {
  add_jobs({saved_job(1, "hi")});
  with_state([](HistorySyncState& s) {
    s.joined = true;
    s.enrollment = kEnrollment;
    insert_id(s.eligible, nth_id(7));
  });
  ASSERT_TRUE(pass());
  auto s = state();
  EXPECT_FALSE(s.joined);
  EXPECT_TRUE(s.eligible.ids.empty());
  EXPECT_TRUE(s.last_success_ms);
}

TEST_F(HistoryPassTest, DeletedFamiliesComeDownAsTombstones) {
  enrol();
  const Uuid original = Uuid::generate_v4(), derived = Uuid::generate_v4();
  const auto remote_device = Uuid::generate_v4();
  seed_remote_family(original, derived, remote_device);
  ASSERT_TRUE(pass());
  EXPECT_EQ(state().rows.records.size(), 2u);

  // The family is deleted in the cloud: the derived record reads deleted through its family, and
  // the original's tombstone takes the rest.
  seed_family(original, {derived}, true);
  seed_record(original, account_sync::Category::transcripts, std::nullopt, 2, remote_device);
  ASSERT_TRUE(pass());
  auto s = state();
  EXPECT_TRUE(s.rows.records.empty());
  EXPECT_TRUE(s.hidden.ids.contains(original));
  EXPECT_TRUE(s.hidden.ids.contains(derived));
}

// Transcripts cleared from this computer are not downloaded again, whichever of a family comes
// first; the account keeps them, and restoring the page brings them back.
TEST_F(HistoryPassTest, ClearedTranscriptsStayOffThisComputer) {
  enrol();
  // Page order is id order: one family's derived record before its original, one after.
  const Uuid early_derived = nth_id(1), early = nth_id(2), late = nth_id(3), late_derived = nth_id(4);
  seed_remote_family(early, early_derived, Uuid::generate_v4());
  seed_remote_family(late, late_derived, Uuid::generate_v4());
  ASSERT_TRUE(pass());
  ASSERT_EQ(state().rows.records.size(), 4u);
  ASSERT_TRUE(remove_transcript_copies_before(service, 1765700000001));
  EXPECT_TRUE(state().rows.records.empty());
  for (int passes = 0; passes < 2; ++passes) {
    ASSERT_TRUE(pass());
    EXPECT_TRUE(state().rows.records.empty()) << "after pass " << passes + 1;
  }
  for (const auto& id : {early_derived, early, late, late_derived}) EXPECT_TRUE(store.document(record_name(id)));
  auto restored = restore_transcript_page(service, account, cloud, std::nullopt);
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->records.size(), 4u);
  ASSERT_TRUE(pass());
  EXPECT_EQ(state().rows.records.size(), 4u);
}

TEST_F(HistoryPassTest, AConflictWithOtherContentStopsThePass) {
  add_jobs({saved_job(1, "hi")});
  enrol();
  // The cloud holds a later version of the same record from this device.
  const Uuid id = catalog_ids().at("hi");
  const Uuid device = service.lock_stores().open_catalog()->document().device;
  seed_record(id, account_sync::Category::transcripts,
              account_sync::TranscriptRecord{documents::testing::original(nth_id(1))}, 2, device);
  EXPECT_EQ(pass().error(), RemoteError::permission_denied);
  auto s = state();
  EXPECT_EQ(s.outbox.queue.size(), 1u);
  EXPECT_EQ(s.error, RemoteError::permission_denied);
  EXPECT_FALSE(s.last_success_ms);
}

TEST_F(HistoryPassTest, ARefusedChangeIsParkedAndTheRestGoesUp) {
  add_jobs({saved_job(1, "one"), saved_job(2, "two")});
  enrol();
  // Another record already holds the first attempt: the store refuses that original for good.
  seed(name("/attempts/" + nth_id(1).str()), {{"original_record_id", Uuid::generate_v4().str()}});
  EXPECT_EQ(pass().error(), RemoteError::permission_denied);
  auto ids = catalog_ids();
  EXPECT_FALSE(store.document(record_name(ids.at("one"))));
  EXPECT_TRUE(store.document(record_name(ids.at("two"))));
  auto st = status();
  EXPECT_EQ(st.parked, 1u);
  EXPECT_EQ(st.pending, 0u);
  EXPECT_EQ(st.error, RemoteError::permission_denied);
  EXPECT_FALSE(st.last_success_ms);
  EXPECT_TRUE(history_status_json(st).find(R"("parked":1)") != std::string::npos);
}

TEST_F(HistoryPassTest, SignOutDuringAPassRecordsNothing) {
  add_jobs({saved_job(1, "hi")});
  enrol();
  store.fault({.operation = fakes::DocumentOperation::commit, .before = [this] { signed_in = false; }});
  EXPECT_EQ(pass().error(), RemoteError::superseded);
  auto s = state();
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.last_success_ms);
  // The push's outcome was dropped: the envelope waits for the next pass, with its operation id.
  EXPECT_EQ(s.outbox.queue.size(), 1u);
  signed_in = true;
  ASSERT_TRUE(pass());
  EXPECT_TRUE(state().outbox.queue.empty());
  EXPECT_EQ(state().rows.records.size(), 1u);
}

TEST_F(HistoryPassTest, PreviewThenConfirmJoinsAndUploadsOnlyWhatWasShown) {
  add_jobs({saved_job(1, "before")});
  auto preview = preview_history(service, account, cloud, HistoryMode::include_existing);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->epoch, 1u);
  EXPECT_EQ(preview->local_records, 1u);
  // A job finished between preview and confirmation stays on the device.
  add_jobs({saved_job(2, "between")});
  EXPECT_EQ(confirm_history(service, account, cloud, preview->id, std::string(kTrustLabel) + " ").error(),
            RemoteError::permission_denied);
  EXPECT_EQ(confirm_history(service, account, cloud, Uuid::generate_v4(), kTrustLabel).error(),
            RemoteError::permission_denied);
  ASSERT_TRUE(confirm_history(service, account, cloud, preview->id, kTrustLabel));
  auto s = state();
  EXPECT_TRUE(s.joined);
  EXPECT_FALSE(s.preview);
  EXPECT_EQ(s.generation, 2u);
  ASSERT_TRUE(pass());
  auto ids = catalog_ids();
  EXPECT_TRUE(store.document(record_name(ids.at("before"))));
  EXPECT_FALSE(store.document(record_name(ids.at("between"))));
  // Later jobs go up.
  add_jobs({saved_job(3, "after")});
  ASSERT_TRUE(pass());
  EXPECT_TRUE(store.document(record_name(catalog_ids().at("after"))));

  // Turning off writes the switch off and keeps the copies.
  ASSERT_TRUE(turn_off_history(service, account, cloud));
  EXPECT_FALSE(state().joined);
  EXPECT_EQ(state().rows.records.size(), 2u);
  EXPECT_EQ(stored(name())["consent"]["transcripts"]["enabled"], false);
}

TEST_F(HistoryPassTest, ConfirmationWritesTheSwitchOnlyWhenItMust) {
  struct Case {
    std::string name;
    bool cloud_enabled;
    bool joined_same;  // this device joined the cloud's enrollment
    HistoryMode cloud_mode;
    HistoryMode preview_mode;
    bool writes;
  };
  const std::vector<Case> cases{
      {"switch off: a new enrollment", false, false, HistoryMode::future_only, HistoryMode::future_only, true},
      {"another device's enrollment: joined as it is", true, false, HistoryMode::future_only,
       HistoryMode::include_existing, false},
      {"already joined, same mode: nothing written", true, true, HistoryMode::future_only, HistoryMode::future_only,
       false},
      {"already joined, other mode: a new enrollment", true, true, HistoryMode::future_only,
       HistoryMode::include_existing, true},
  };
  for (const auto& c : cases) {
    quorin::testing::TempDir fresh;
    HistoryService s{fresh / "h", fresh / "a"};
    auto c_consent = consent();
    json::Value history = {{"mode", "off"}};
    if (c.cloud_enabled) history = {{"mode", history_mode_name(c.cloud_mode)}, {"enrollment_id", kEnrollment.str()}};
    c_consent.transcripts = {{"enabled", c.cloud_enabled}, {"generation", std::uint64_t{1}}, {"history", history}};
    seed(name(), {{"schema_version", 1},
                  {"account_epoch", 1},
                  {"account_state", "active"},
                  {"consent", account_sync::consent_document_json(c_consent)}});
    if (c.joined_same) {
      auto lease = s.lock_stores().load_state(account);
      lease->document().joined = true;
      lease->document().enrollment = kEnrollment;
      lease->modified = true;
      ASSERT_TRUE(commit_history_state_store(*lease));
    }
    auto preview = preview_history(s, account, cloud, c.preview_mode);
    ASSERT_TRUE(preview) << c.name;
    auto before = stored(name())["consent"]["revision"];
    ASSERT_TRUE(confirm_history(s, account, cloud, preview->id, kTrustLabel)) << c.name;
    auto after = stored(name())["consent"];
    EXPECT_EQ(after["revision"] != before, c.writes) << c.name;
    auto joined = s.lock_stores().load_state(account)->document();
    EXPECT_TRUE(joined.joined) << c.name;
    EXPECT_EQ(joined.enrollment->str(), after["transcripts"]["history"]["enrollment_id"]) << c.name;
    EXPECT_EQ(joined.enrollment == kEnrollment, !c.writes) << c.name;
  }
}

}  // namespace
}  // namespace quorin::api::history
