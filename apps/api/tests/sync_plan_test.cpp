// The push plan: every outcome and refusal of plan_commit, in its order of checks, and the
// companion documents of transcript changes.
#include <gtest/gtest.h>

#include <functional>

#include "account_sync/plan.h"
#include "sync_support.h"

namespace quorin::api::account_sync {
namespace {

using testing::id;
using testing::parse;

const std::string kUid = "משתמש-7Hq2";
const Uuid kEnrollment = id("4d6f8a0c-2e4a-4c6e-9a1c-3e5a7c9e1b3d");
const Uuid kDevice = id("3f2a6c1e-8b4d-4e7a-9c15-2d6e8f0a1b3c");
const Uuid kOther = id("7c1d9e2f-4a6b-4c8d-8e0f-1a2b3c4d5e6f");
const Uuid kOperation = id("e1f2a3b4-c5d6-4e7f-8a9b-0c1d2e3f4a5b");
const Uuid kEntry = id("5b8e2d4f-6a1c-4e3b-9d7f-0c2a4e6b8d1f");
// The family: an original O of attempt A, a cleaned version C, an edited version E of C.
const Uuid kOriginal = id("9a4f6c2e-1b3d-4f5a-8c7e-2d4f6a8c0e1b");
const Uuid kAttempt = id("c3e5a7b9-2d4f-4a6c-8e0b-1f3a5c7e9b2d");
const Uuid kCleaned = id("b2d4f6a8-0c2e-4a4c-8e6a-0b2d4f6a8c0e");
const Uuid kEdited = id("d1e2f3a4-b5c6-4d7e-8f9a-0b1c2d3e4f5a");

struct Inputs {
  std::string uid = kUid;
  RecordEnvelope change;
  std::optional<AccountDocument> account;
  std::optional<Receipt> receipt;
  std::optional<CloudRecordState> current;
  CompanionDocuments documents;
};

AccountDocument account() {
  Consent consent{{kUid, 2},
                  {true, 4},
                  {true, 3},
                  parse(R"({"enabled":true,"generation":5,"history":{"mode":"future_only",
            "enrollment_id":"4d6f8a0c-2e4a-4c6e-9a1c-3e5a7c9e1b3d"}})"),
                  1};
  return {2, true, std::move(consent), std::nullopt};
}

RecordEnvelope envelope(Category category, Uuid record_id, RecordContent content) {
  std::uint64_t generation = category == Category::settings ? 4 : category == Category::dictionary ? 3 : 5;
  std::optional<Uuid> enrollment;
  if (category == Category::transcripts) enrollment = kEnrollment;
  return {kUid, 2, generation, category, kOperation, kDevice, record_id, kDevice, 0, std::move(content), enrollment};
}

SettingContent dark() { return {TextSetting<SettingKey::theme>{"dark"}}; }
DictionaryEntry hint() { return {EntryKind::hint, true, "ירושלים", ""}; }
TranscriptRecord original() {
  return OriginalTranscript{"שלום",
                            kAttempt,
                            1765700000000,
                            "he",
                            OutputLanguage::preserve(),
                            ModelSelection{ProviderId::openai, "whisper-1"}};
}
TranscriptRecord derived(const char* kind, Uuid parent) {
  return DerivedTranscript{kind, "שלום!", kOriginal, parent, 1765700001000};
}

Inputs inputs(RecordEnvelope change) {
  Inputs in;
  in.change = std::move(change);
  in.account = account();
  return in;
}

Inputs setting_change() { return inputs(envelope(Category::settings, setting_record_id(SettingKey::theme), dark())); }
Inputs entry_change() { return inputs(envelope(Category::dictionary, kEntry, hint())); }
Inputs original_change() { return inputs(envelope(Category::transcripts, kOriginal, original())); }

// A version from `parent`, with the family listing `members` and the parent stored live.
Inputs derived_change(const char* kind, Uuid record_id, Uuid parent, json::Value members) {
  auto in = inputs(envelope(Category::transcripts, record_id, derived(kind, parent)));
  in.documents[{"families", kOriginal}] = {{"member_ids", std::move(members)}, {"deleted", false}};
  in.documents[{"records", parent}] = parse(R"({"category":"transcripts","content":{"state":"live","data":{}}})");
  return in;
}

CloudRecordState cloud(const RecordEnvelope& of, std::uint64_t revision, RecordContent content,
                       std::uint64_t generation) {
  return {SyncedRecord{of.record_id, of.origin_device_id, of.category, revision, std::move(content)}, kOther,
          generation};
}

json::Value ids(std::initializer_list<Uuid> list, std::size_t filler = 0) {
  auto out = json::Value::array();
  for (std::size_t i = 0; i < filler; ++i) out.push_back(Uuid::generate_v4().str());
  for (const auto& u : list) out.push_back(u.str());
  return out;
}

// The outcome in a line, with the test's identities by their names.
std::string describe(const PlanOutcome& outcome) {
  std::string text;
  if (const auto* p = std::get_if<Planned>(&outcome)) {
    EXPECT_EQ(p->record.revision, p->revision);
    EXPECT_EQ(p->state.record, p->record);
    text = "planned " + std::to_string(p->revision);
    for (const auto& [key, document] : p->writes)
      text += " " + key.first + "/" + key.second.str() + "=" + compact_json(document);
  } else if (const auto* c = std::get_if<AlreadyCommitted>(&outcome)) {
    text = "committed " + std::to_string(c->record.revision);
  } else if (const auto* c = std::get_if<Conflict>(&outcome)) {
    text = "conflict " + std::to_string(c->record.revision);
  } else {
    text = std::string(plan_refusal_name(std::get<Refused>(outcome).reason));
  }
  const std::pair<Uuid, const char*> names[] = {{kOriginal, "O"}, {kAttempt, "A"}, {kCleaned, "C"}, {kEdited, "E"}};
  for (const auto& [u, name] : names) {
    for (auto at = text.find(u.str()); at != std::string::npos; at = text.find(u.str())) text.replace(at, 36, name);
  }
  return text;
}

TEST(SyncPlanTest, Outcomes) {
  using In = Inputs;
  const std::string family_of = R"(families/O={"deleted":false,"member_ids":)";
  struct Case {
    const char* what;
    std::function<In()> inputs;
    std::string outcome;
  } cases[] = {
      {"a new setting", setting_change, "planned 1"},
      {"an update of a setting",
       [] {
         auto in = setting_change();
         in.change.base_revision = 3;
         in.current = cloud(in.change, 3, dark(), 4);
         return in;
       },
       "planned 4"},
      // 0: the account that pushes.
      {"both uids empty",
       [] {
         auto in = setting_change();
         in.uid = in.change.uid = "";
         return in;
       },
       "wrong_account"},
      {"another uid",
       [] {
         auto in = setting_change();
         in.uid = "משתמש-7Hq3";
         return in;
       },
       "wrong_account"},
      // 1-4: the account and its consent.
      {"no account document",
       [] {
         auto in = setting_change();
         in.account.reset();
         return in;
       },
       "not_enabled"},
      {"account not active",
       [] {
         auto in = setting_change();
         in.account->active = false;
         return in;
       },
       "account_inactive"},
      {"epoch moved on",
       [] {
         auto in = setting_change();
         in.account->account_epoch = 3;
         return in;
       },
       "epoch_changed"},
      {"generation moved on",
       [] {
         auto in = setting_change();
         in.account->consent.settings.generation = 5;
         return in;
       },
       "generation_changed"},
      {"generation moved and switched off",
       [] {
         auto in = entry_change();
         in.account->consent.dictionary = {false, 4};
         return in;
       },
       "generation_changed"},
      {"switched off",
       [] {
         auto in = entry_change();
         in.account->consent.dictionary.enabled = false;
         return in;
       },
       "not_enabled"},
      {"transcripts without a generation count as 1",
       [] {
         auto in = original_change();
         in.account->consent.transcripts.erase("generation");
         in.change.consent_generation = 1;
         return in;
       },
       "planned 1 attempts/A={\"original_record_id\":\"O\"} " + family_of + "[]}"},
      {"transcripts without a generation, change at 2",
       [] {
         auto in = original_change();
         in.account->consent.transcripts.erase("generation");
         in.change.consent_generation = 2;
         return in;
       },
       "generation_changed"},
      {"transcripts enabled as a text",
       [] {
         auto in = original_change();
         in.account->consent.transcripts["enabled"] = "true";
         return in;
       },
       "not_enabled"},
      // 5: the history enrollment.
      {"change without the enrollment",
       [] {
         auto in = original_change();
         in.change.history_enrollment_id.reset();
         return in;
       },
       "enrollment_changed"},
      {"change of another enrollment",
       [] {
         auto in = original_change();
         in.change.history_enrollment_id = kOther;
         return in;
       },
       "enrollment_changed"},
      {"account without an enrollment",
       [] {
         auto in = original_change();
         in.account->consent.transcripts["history"] = parse(R"({"mode":"off"})");
         return in;
       },
       "enrollment_changed"},
      {"neither has an enrollment",
       [] {
         auto in = original_change();
         in.account->consent.transcripts.erase("history");
         in.change.history_enrollment_id.reset();
         return in;
       },
       "planned 1 attempts/A={\"original_record_id\":\"O\"} " + family_of + "[]}"},
      // 6: the receipt decides alone.
      {"receipt of this very change, cloud moved on",
       [] {
         auto in = setting_change();
         in.receipt = Receipt{record_envelope_json(in.change), 7};
         in.current = cloud(in.change, 9, dark(), 4);
         return in;
       },
       "committed 7"},
      {"receipt differing in the device",
       [] {
         auto in = setting_change();
         auto other = in.change;
         other.device_id = kOther;
         in.receipt = Receipt{record_envelope_json(other), 7};
         return in;
       },
       "receipt_mismatch"},
      {"receipt unreadable",
       [] {
         auto in = setting_change();
         in.receipt = Receipt{json::Value::object(), 7};
         return in;
       },
       "receipt_mismatch"},
      // 7: deleted versions.
      {"setting deleted under an earlier generation",
       [] {
         auto in = setting_change();
         in.change.base_revision = 2;
         in.current = cloud(in.change, 2, std::nullopt, 3);
         return in;
       },
       "planned 3"},
      {"setting deleted under this generation",
       [] {
         auto in = setting_change();
         in.change.base_revision = 2;
         in.current = cloud(in.change, 2, std::nullopt, 4);
         return in;
       },
       "deleted"},
      {"entry deleted",
       [] {
         auto in = entry_change();
         in.change.base_revision = 2;
         in.current = cloud(in.change, 2, std::nullopt, 1);
         return in;
       },
       "deleted"},
      // 8: transcripts are written once.
      {"a live transcript rewritten",
       [] {
         auto in = original_change();
         in.change.base_revision = 1;
         in.current = cloud(in.change, 1, original(), 5);
         return in;
       },
       "immutable"},
      // 9: invalid changes.
      {"setting under an entry's id",
       [] {
         auto in = setting_change();
         in.change.record_id = kEntry;
         return in;
       },
       "invalid"},
      {"entry under a setting's id",
       [] {
         auto in = entry_change();
         in.change.record_id = setting_record_id(SettingKey::theme);
         return in;
       },
       "invalid"},
      {"setting under another setting's id",
       [] {
         auto in = setting_change();
         in.change.record_id = setting_record_id(SettingKey::delivery);
         return in;
       },
       "invalid"},
      {"cloud version of another category",
       [] {
         auto in = entry_change();
         in.current = cloud(in.change, 1, hint(), 3);
         in.current->record.category = Category::transcripts;
         return in;
       },
       "invalid"},
      {"cloud version from another origin",
       [] {
         auto in = entry_change();
         in.current = cloud(in.change, 1, hint(), 3);
         in.current->record.origin_device_id = kOther;
         return in;
       },
       "invalid"},
      {"hint pushed as a correction",
       [] {
         auto in = entry_change();
         in.change.base_revision = 1;
         in.current = cloud(in.change, 1, hint(), 3);
         in.change.content = DictionaryEntry{EntryKind::correction, true, "ירושלים", "Jerusalem"};
         return in;
       },
       "invalid"},
      {"dictionary data as a new transcript",
       [] {
         auto in = original_change();
         in.change.content = hint();
         return in;
       },
       "invalid"},
      {"second original of an attempt",
       [] {
         auto in = original_change();
         in.documents[{"attempts", kAttempt}] = {{"original_record_id", kEdited.str()}};
         return in;
       },
       "invalid"},
      {"a cleaned version of the original", [] { return derived_change("cleaned", kCleaned, kOriginal, ids({})); },
       "planned 1 " + family_of + "[\"C\"]}"},
      {"version of a missing family",
       [] {
         auto in = derived_change("cleaned", kCleaned, kOriginal, ids({}));
         in.documents.erase({"families", kOriginal});
         return in;
       },
       "invalid"},
      {"family without members",
       [] {
         auto in = derived_change("cleaned", kCleaned, kOriginal, ids({}));
         in.documents[{"families", kOriginal}].erase("member_ids");
         return in;
       },
       "invalid"},
      {"parent not stored",
       [] {
         auto in = derived_change("cleaned", kCleaned, kOriginal, ids({}));
         in.documents.erase({"records", kOriginal});
         return in;
       },
       "invalid"},
      {"parent deleted",
       [] {
         auto in = derived_change("cleaned", kCleaned, kOriginal, ids({}));
         in.documents[{"records", kOriginal}]["content"]["state"] = "deleted";
         return in;
       },
       "invalid"},
      {"parent of another category",
       [] {
         auto in = derived_change("cleaned", kCleaned, kOriginal, ids({}));
         in.documents[{"records", kOriginal}]["category"] = "dictionary";
         return in;
       },
       "invalid"},
      {"edit of an unlisted version", [] { return derived_change("edited", kEdited, kCleaned, ids({})); }, "invalid"},
      {"edit of a listed version", [] { return derived_change("edited", kEdited, kCleaned, ids({kCleaned})); },
       "planned 1 " + family_of + "[\"C\",\"E\"]}"},
      {"corrected counts as derived", [] { return derived_change("corrected", kEdited, kOriginal, ids({kCleaned})); },
       "planned 1 " + family_of + "[\"C\",\"E\"]}"},
      {"family of a deleted original",
       [] {
         auto in = derived_change("cleaned", kCleaned, kOriginal, ids({}));
         in.documents[{"families", kOriginal}]["deleted"] = true;
         return in;
       },
       "deleted"},
      // 10: a base the cloud does not have.
      {"new setting on base 5",
       [] {
         auto in = setting_change();
         in.change.base_revision = 5;
         return in;
       },
       "missing_record"},
      // 11: family size.
      {"family of 200", [] { return derived_change("cleaned", kCleaned, kOriginal, ids({}, 200)); }, "family_full"},
      // Conflicts and deletions.
      {"cloud moved past the base",
       [] {
         auto in = entry_change();
         in.change.base_revision = 2;
         in.current = cloud(in.change, 3, hint(), 3);
         return in;
       },
       "conflict 3"},
      {"original deleted, family kept",
       [] {
         auto in = original_change();
         in.change.content.reset();
         in.change.base_revision = 1;
         in.current = cloud(in.change, 1, original(), 5);
         in.documents[{"families", kOriginal}] = {{"member_ids", ids({kCleaned})}, {"deleted", false}};
         return in;
       },
       R"(planned 2 families/O={"deleted":true,"member_ids":["C"]})"},
      {"original deleted, family without members",
       [] {
         auto in = original_change();
         in.change.content.reset();
         in.documents[{"families", kOriginal}] = {{"deleted", false}};
         return in;
       },
       R"(planned 1 families/O={"deleted":true,"member_ids":null})"},
      {"version deleted, no family document",
       [] {
         auto in = original_change();
         in.change.record_id = kCleaned;
         in.change.content.reset();
         return in;
       },
       "planned 1"},
  };
  for (const auto& c : cases) {
    auto in = c.inputs();
    EXPECT_EQ(describe(plan_commit(in.uid, in.change, in.account, in.receipt, in.current, in.documents)), c.outcome)
        << c.what;
  }
}

TEST(SyncPlanTest, FamilyOf199TakesOneMore) {
  auto in = derived_change("cleaned", kCleaned, kOriginal, ids({}, 199));
  auto outcome = plan_commit(in.uid, in.change, in.account, in.receipt, in.current, in.documents);
  ASSERT_TRUE(std::holds_alternative<Planned>(outcome));
  const auto& family = std::get<Planned>(outcome).writes.at({"families", kOriginal});
  EXPECT_EQ(family["member_ids"].size(), 200u);
  EXPECT_EQ(family["member_ids"].back(), kCleaned.str());
}

TEST(SyncPlanTest, PlannedCarriesTheChangeAtItsNewRevision) {
  auto in = setting_change();
  in.change.base_revision = 3;
  in.current = cloud(in.change, 3, dark(), 4);
  auto planned = std::get<Planned>(plan_commit(in.uid, in.change, in.account, in.receipt, in.current, in.documents));
  EXPECT_EQ(planned.record, envelope_to_synced_record(in.change, 4));
  EXPECT_EQ(planned.state, (CloudRecordState{planned.record, kOperation, 4}));
  EXPECT_EQ(planned.envelope, record_envelope_json(in.change));
  EXPECT_TRUE(planned.writes.empty());
}

}  // namespace
}  // namespace quorin::api::account_sync
