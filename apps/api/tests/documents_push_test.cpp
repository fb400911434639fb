// Pushing changes through the store fake: the commit and its preconditions, retries, every
// refusal of the plan, two clients racing on one record, and a deleted family's members.
#include "documents_sync_support.h"

namespace quorin::api::documents {
namespace {

using account_sync::AlreadyCommitted;
using account_sync::Conflict;
using account_sync::Planned;
using account_sync::PlanRefusal;
using account_sync::Refused;
using account_sync::SettingContent;
using account_sync::SettingKey;
using account_sync::TextSetting;
using fakes::DocumentFault;
using fakes::DocumentOperation;
using testing::Category;
using testing::SyncStoreTest;

SettingContent theme(std::string kind) { return {TextSetting<SettingKey::theme>{std::move(kind)}}; }
const Uuid kTheme = account_sync::setting_record_id(SettingKey::theme);

class Push : public SyncStoreTest {
 protected:
  json::Value last_body(DocumentOperation op) const {
    auto all = store.requests();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
      if (it->operation == op) return *json::parse_strict(it->body);
    return {};
  }
  void clear() {
    for (const auto& [n, d] : store.dump()) store.remove(n);
  }
};

TEST_F(Push, ANewRecordIsCommittedWithItsReceiptOnce) {
  seed_account();
  auto c = client();
  auto change = envelope(Category::settings, kTheme, theme("dark"));
  auto pushed = c->push_changes(change);
  ASSERT_TRUE(pushed) << account_sync::remote_error_name(pushed.error());
  const auto* planned = std::get_if<Planned>(&*pushed);
  ASSERT_TRUE(planned);
  EXPECT_EQ(planned->record.revision, 1u);

  EXPECT_EQ(last_body(DocumentOperation::batch_get)["documents"].size(), 3u);
  auto writes = last_body(DocumentOperation::commit)["writes"];
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0]["update"]["name"], record_name(kTheme));
  EXPECT_EQ(writes[0]["currentDocument"], json::Value({{"exists", false}}));
  EXPECT_EQ(writes[1]["currentDocument"], json::Value({{"exists", false}}));
  EXPECT_EQ(writes[2], json::Value({{"verify", name()},
                                    {"currentDocument", {{"updateTime", store.document(name())->update_time}}}}));

  auto stored_record = parse_record_document(stored(record_name(kTheme)));
  ASSERT_TRUE(stored_record);
  EXPECT_EQ(stored_record->record, planned->record);
  EXPECT_EQ(stored_record->operation_id, change.operation_id);
  auto receipt = stored(name("/receipts/" + change.operation_id.str()));
  EXPECT_EQ(receipt["revision"], 1);
  EXPECT_EQ(receipt["operation"], account_sync::record_envelope_json(change));

  // The same operation again: accepted from its receipt, nothing written.
  auto commits = store.count(DocumentOperation::commit);
  auto again = c->push_changes(change);
  ASSERT_TRUE(again);
  ASSERT_TRUE(std::holds_alternative<AlreadyCommitted>(*again));
  EXPECT_EQ(std::get<AlreadyCommitted>(*again).record, planned->record);
  EXPECT_EQ(store.count(DocumentOperation::commit), commits);

  auto stale = c->push_changes(envelope(Category::settings, kTheme, theme("light")));
  ASSERT_TRUE(stale);
  ASSERT_TRUE(std::holds_alternative<Conflict>(*stale));
  EXPECT_EQ(std::get<Conflict>(*stale).record, planned->record);
}

TEST_F(Push, EveryRefusalOfThePlan) {
  const Uuid entry = testing::fresh_id(), original_id = testing::fresh_id();
  struct Row {
    PlanRefusal reason;
    std::function<void()> setup;
    std::function<RecordEnvelope()> change;
  };
  auto dictionary = [&](std::uint64_t base = 0) {
    return envelope(Category::dictionary, entry, testing::hint("ירושלים"), base);
  };
  const Row rows[] = {
      {PlanRefusal::wrong_account, [&] { seed_account(); },
       [&] {
         auto e = dictionary();
         e.uid = "UID-ADA";
         return e;
       }},
      {PlanRefusal::account_inactive, [&] { seed_account("deleted"); }, [&] { return dictionary(); }},
      {PlanRefusal::epoch_changed, [&] { seed_account("active", 2); }, [&] { return dictionary(); }},
      {PlanRefusal::not_enabled, [] {}, [&] { return dictionary(); }},
      {PlanRefusal::generation_changed, [&] { seed_account(); },
       [&] {
         auto e = dictionary();
         e.consent_generation = 2;
         return e;
       }},
      {PlanRefusal::enrollment_changed, [&] { seed_account(); },
       [&] {
         auto e = envelope(Category::transcripts, original_id, testing::original(testing::fresh_id()));
         e.history_enrollment_id = testing::fresh_id();
         return e;
       }},
      {PlanRefusal::receipt_mismatch, [&] { seed_account(); },
       [&] {
         auto e = dictionary();
         seed(name("/receipts/" + e.operation_id.str()), {{"operation", {{"other", 1}}}, {"revision", 1}});
         return e;
       }},
      {PlanRefusal::deleted,
       [&] {
         seed_account();
         seed_record(entry, Category::dictionary, std::nullopt);
       },
       [&] { return dictionary(1); }},
      {PlanRefusal::immutable,
       [&] {
         seed_account();
         seed_record(original_id, Category::transcripts, testing::original(testing::fresh_id()));
       },
       [&] { return envelope(Category::transcripts, original_id, testing::original(testing::fresh_id()), 1); }},
      {PlanRefusal::invalid,
       [&] {
         seed_account();
         seed_record(entry, Category::dictionary, testing::hint("x"), 1, testing::fresh_id());
       },
       [&] { return dictionary(1); }},
      {PlanRefusal::missing_record, [&] { seed_account(); }, [&] { return dictionary(3); }},
      {PlanRefusal::family_full,
       [&] {
         seed_account();
         seed_record(original_id, Category::transcripts, testing::original(testing::fresh_id()));
         std::vector<Uuid> members(200);
         for (auto& m : members) m = testing::fresh_id();
         seed_family(original_id, members, false);
       },
       [&] {
         return envelope(Category::transcripts, testing::fresh_id(), testing::derived(original_id, original_id));
       }},
  };
  static_assert(std::extent_v<decltype(rows)> == static_cast<std::size_t>(PlanRefusal::family_full) + 1);
  auto c = client();
  for (const auto& row : rows) {
    clear();
    row.setup();
    auto before = store.dump();
    auto sent = store.count(DocumentOperation::any);
    auto pushed = c->push_changes(row.change());
    auto label = account_sync::plan_refusal_name(row.reason);
    ASSERT_TRUE(pushed) << label;
    ASSERT_TRUE(std::holds_alternative<Refused>(*pushed)) << label;
    EXPECT_EQ(std::get<Refused>(*pushed).reason, row.reason) << label;
    EXPECT_EQ(store.count(DocumentOperation::commit), 0u) << label;
    EXPECT_EQ(store.dump().size(), before.size() + (row.reason == PlanRefusal::receipt_mismatch)) << label;
    if (row.reason == PlanRefusal::wrong_account) {
      EXPECT_EQ(store.count(DocumentOperation::any), sent);
    }
  }
}

TEST_F(Push, RefusedCommitsAreRetriedFourTimesInAll) {
  seed_account();
  auto c = client();
  for (int i = 0; i < 4; ++i)
    store.fault({.operation = DocumentOperation::commit, .status = 409, .error_status = "ABORTED"});
  auto busy = c->push_changes(envelope(Category::settings, kTheme, theme("dark")));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), RemoteError::busy);
  EXPECT_EQ(store.count(DocumentOperation::commit), 4u);
  EXPECT_EQ(store.count(DocumentOperation::batch_get), 4u);
  EXPECT_FALSE(store.document(record_name(kTheme)));

  for (int i = 0; i < 3; ++i)
    store.fault({.operation = DocumentOperation::commit, .status = 400, .error_status = "FAILED_PRECONDITION"});
  auto landed = c->push_changes(envelope(Category::settings, kTheme, theme("dark")));
  ASSERT_TRUE(landed);
  EXPECT_TRUE(std::holds_alternative<Planned>(*landed));
  EXPECT_EQ(store.count(DocumentOperation::commit), 8u);

  store.fault({.operation = DocumentOperation::batch_get, .status = 404, .error_status = "NOT_FOUND"});
  EXPECT_EQ(c->push_changes(envelope(Category::settings, kTheme, theme("light"), 1)).error(),
            RemoteError::permission_denied);
  store.fault({.operation = DocumentOperation::batch_get, .status = 401});
  EXPECT_EQ(c->push_changes(envelope(Category::settings, kTheme, theme("light"), 1)).error(),
            RemoteError::reauth_required);
}

TEST_F(Push, OfTwoClientsRacingOnOneRecordOneWinsAndTheOtherIsTold) {
  const Uuid entry_id = testing::fresh_id();
  for (std::uint64_t base : {0u, 1u}) {
    clear();
    seed_account();
    if (base) seed_record(entry_id, Category::dictionary, testing::hint("old"));
    auto mine = client(), theirs = client();
    auto their_change = envelope(Category::dictionary, entry_id, testing::hint("theirs"), base);
    their_change.device_id = testing::fresh_id();
    std::optional<account_sync::RemoteResult<account_sync::PushOutcome>> their_result;
    // Their whole push lands between my read and my commit.
    store.fault(
        {.operation = DocumentOperation::commit, .before = [&] { their_result = theirs->push_changes(their_change); }});
    auto commits = store.count(DocumentOperation::commit);
    auto outcome = mine->push_changes(envelope(Category::dictionary, entry_id, testing::hint("mine"), base));

    ASSERT_TRUE(their_result && *their_result);
    const auto* won = std::get_if<Planned>(&**their_result);
    ASSERT_TRUE(won) << base;
    ASSERT_TRUE(outcome);
    const auto* told = std::get_if<Conflict>(&*outcome);
    ASSERT_TRUE(told) << base;
    EXPECT_EQ(told->record, won->record);
    EXPECT_EQ(told->record.revision, base + 1);
    // My first commit was refused by its precondition; the second attempt read theirs and wrote nothing.
    EXPECT_EQ(store.count(DocumentOperation::commit), commits + 2);
    EXPECT_EQ(parse_record_document(stored(record_name(entry_id)))->record, won->record);
  }
}

TEST_F(Push, ADeletedTranscriptTakesItsFamilyWithIt) {
  seed_account();
  auto o = testing::fresh_id(), live = testing::fresh_id(), gone = testing::fresh_id(), missing = testing::fresh_id();
  seed_record(o, Category::transcripts, testing::original(testing::fresh_id()));
  seed_record(live, Category::transcripts, testing::derived(o, o));
  seed_record(gone, Category::transcripts, std::nullopt);
  seed_family(o, {live, gone, missing}, false);
  auto live_before = *store.document(record_name(live));
  auto gone_before = *store.document(record_name(gone));

  auto c = client();
  auto change = envelope(Category::transcripts, o, std::nullopt, 1);
  auto pushed = c->push_changes(change);
  ASSERT_TRUE(pushed) << account_sync::remote_error_name(pushed.error());
  ASSERT_TRUE(std::holds_alternative<Planned>(*pushed));
  EXPECT_EQ(stored(family_name(o))["deleted"], true);
  EXPECT_FALSE(parse_record_document(stored(record_name(o)))->record.content);

  auto tombstone = parse_record_document(stored(record_name(live)));
  auto was = parse_record_document(read_document_fields(&live_before.fields));
  ASSERT_TRUE(tombstone && was);
  EXPECT_FALSE(tombstone->record.content);
  EXPECT_EQ(tombstone->record.revision, 2u);
  EXPECT_EQ(tombstone->operation_id, was->operation_id);
  EXPECT_EQ(tombstone->record.origin_device_id, was->record.origin_device_id);
  auto member_commit = last_body(DocumentOperation::commit)["writes"];
  ASSERT_EQ(member_commit.size(), 1u);
  EXPECT_EQ(member_commit[0]["currentDocument"], json::Value({{"updateTime", live_before.update_time}}));
  EXPECT_EQ(store.document(record_name(gone))->update_time, gone_before.update_time);
  EXPECT_FALSE(store.document(record_name(missing)));
  EXPECT_EQ(store.count(DocumentOperation::commit), 2u);

  // Pushed again: accepted from the receipt, the cascade finds nothing left to delete.
  auto again = c->push_changes(change);
  ASSERT_TRUE(again);
  EXPECT_TRUE(std::holds_alternative<AlreadyCommitted>(*again));
  EXPECT_EQ(store.count(DocumentOperation::commit), 2u);
}

TEST_F(Push, AnOversizedFamilyFailsAfterTheDeletionLanded) {
  seed_account();
  auto o = testing::fresh_id();
  seed_record(o, Category::transcripts, testing::original(testing::fresh_id()));
  std::vector<Uuid> members(201);
  for (auto& m : members) m = testing::fresh_id();
  seed_family(o, members, false);
  auto pushed = client()->push_changes(envelope(Category::transcripts, o, std::nullopt, 1));
  ASSERT_FALSE(pushed);
  EXPECT_EQ(pushed.error(), RemoteError::invalid_response);
  EXPECT_FALSE(parse_record_document(stored(record_name(o)))->record.content);
}

}  // namespace
}  // namespace quorin::api::documents
