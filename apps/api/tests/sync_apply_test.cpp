// Remote changes applied to the device: settings (taken, or kept back with a reason), dictionary
// entries under their identities, writing modes, deletions, and the journal that makes each
// change whole.
#include "sync_engine/apply.h"

#include <gtest/gtest.h>

#include "sync_engine/import.h"
#include "sync_engine_support.h"

namespace quorin::api::sync_engine {
namespace {

using namespace testing;
using account_sync::setting_record_id;
using account_sync::testing::id;
using K = SettingKey;

const Uuid kEntry = kWord;

ApplyItem setting(SettingContent c) { return {c, setting_record_id(c.key()), kOther, std::nullopt}; }
ApplyItem entry(const Uuid& at, DictionaryEntry e) { return {std::move(e), at, kOther, std::nullopt}; }
ApplyItem deletion(const Uuid& at) { return {std::nullopt, at, kOther, std::nullopt}; }

class ApplyTest : public DeviceTest {
 protected:
  Outcomes apply(std::vector<ApplyItem> items) {
    auto r = apply_sync_results(device(), items);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? r->outcomes : Outcomes{};
  }
};

TEST_F(ApplyTest, SettingsAreTakenOrKeptBackWithTheirReason) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    SettingContent received;
    Outcome outcome;
    std::function<void(ApplyTest&)> check;
  };
  const ModelSelection cloud{ProviderId::openai, "whisper-1"};
  std::vector<Case> cases = {
      {"ui language taken",
       [] {},
       ui_language("he"),
       {Outcome::Kind::applied},
       [](ApplyTest& t) { EXPECT_EQ(t.load().settings.ui_language, TextLanguage::he); }},
      {"dark theme taken",
       [] {},
       theme("dark"),
       {Outcome::Kind::applied},
       [](ApplyTest& t) {
         EXPECT_EQ(t.image().theme, (Theme{"dark", "dark"}));
       }},
      {"system theme kept back",
       [] {},
       theme("system"),
       {Outcome::Kind::preserved, Reason::unsupported},
       [](ApplyTest& t) {
         EXPECT_FALSE(t.image().theme);
         // The kept value is what the device offers from now on.
         EXPECT_EQ(t.record(setting_record_id(K::theme)), RecordContent(theme("system")));
       }},
      {"delivery kept back without a local value",
       [] {},
       SettingContent{TextSetting<K::delivery>{"raw"}},
       {Outcome::Kind::preserved, Reason::unsupported},
       [](ApplyTest& t) { EXPECT_FALSE(t.image().shadow.at(K::delivery).local); }},
      {"model without its key kept back",
       [this] { models->speech["whisper-1"] = 1; },
       SettingContent{cloud},
       {Outcome::Kind::preserved, Reason::missing_key},
       [](ApplyTest& t) {
         EXPECT_EQ(t.load().settings.transcription.selection, default_settings().transcription.selection);
       }},
      {"model the language check refuses",
       [this] { models->language = [](auto& o) { return o.selection.model != "whisper-1"; }; },
       SettingContent{cloud},
       {Outcome::Kind::preserved, Reason::incompatible_language},
       [](ApplyTest&) {}},
      {"dictation mode switches the active profile",
       [] {},
       SettingContent{TextSetting<K::dictation_mode>{"command"}},
       {Outcome::Kind::applied},
       [](ApplyTest& t) { EXPECT_EQ(t.load().modes->active, "command"); }},
      {"polish instructions reach the super profile",
       [] {},
       SettingContent{SuperPolish{"Keep it short.", {"concise", true, false, true, true, false}}},
       {Outcome::Kind::applied},
       [](ApplyTest& t) {
         auto stored = t.device().documents.modes->fetch_mode_settings();
         ASSERT_TRUE(stored);
         for (const auto& p : stored->profiles)
           if (p.id == "super") {
             EXPECT_EQ(p.instructions, "Keep it short.");
           }
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_device();
    c.arrange();
    auto outcomes = apply({setting(c.received)});
    EXPECT_EQ(outcomes.at(c.received.key()), c.outcome);
    EXPECT_EQ(image().origins.at(setting_record_id(c.received.key())), kOther);
    c.check(*this);
  }
}

TEST_F(ApplyTest, AKeptBackSettingGoesOnceTheUserChangesIt) {
  apply({setting(theme("system"))});
  ASSERT_TRUE(image().shadow.contains(K::theme));
  auto local = load();
  local.settings.ui_language = TextLanguage::he;  // another setting: the shadow stays
  save(local);
  snapshot();
  EXPECT_TRUE(image().shadow.contains(K::theme));
  auto state = image();
  state.theme = Theme{"light", "light"};  // the user picks a theme here
  ASSERT_TRUE(write_local_sync_state(device(), state));
  EXPECT_EQ(record(setting_record_id(K::theme)), RecordContent(theme("light")));
  EXPECT_FALSE(image().shadow.contains(K::theme));
}

TEST_F(ApplyTest, DictionaryEntriesKeepTheirIdentities) {
  const Uuid a = id("0a000000-0000-4000-8000-0000000000aa");
  apply({entry(kEntry, hint("Quorin")), entry(a, correction("kworin", "Quorin"))});
  auto v = load().vocabulary;
  ASSERT_EQ(v.hints.size(), 1u);
  EXPECT_EQ(v.hints[0].id, kEntry);
  ASSERT_EQ(v.corrections.size(), 1u);
  EXPECT_EQ(v.corrections[0].id, a);
  EXPECT_EQ(image().origins.at(kEntry), kOther);

  // The same identity sent as another kind replaces the entry.
  apply({entry(kEntry, correction("q", "Quorin"))});
  v = load().vocabulary;
  EXPECT_TRUE(v.hints.empty());
  ASSERT_EQ(v.corrections.size(), 2u);
  EXPECT_EQ(v.corrections[0].id, a) << "sorted by identity";

  apply({deletion(kEntry)});
  v = load().vocabulary;
  EXPECT_EQ(v.corrections.size(), 1u);
  EXPECT_FALSE(image().origins.contains(kEntry));
}

TEST_F(ApplyTest, DeletionsOfSettingsAndUnknownEntriesChangeNoDocument) {
  auto before = load();
  auto revision = snapshot().local_revision;
  apply({deletion(setting_record_id(K::ui_language)), deletion(kEntry)});
  EXPECT_EQ(load(), before);
  auto state = image();
  EXPECT_EQ(state.local_revision, revision + 1);
  EXPECT_EQ(state.origins.at(setting_record_id(K::ui_language)), kOther);
  EXPECT_FALSE(fs::exists(device().journal_path()));
  ASSERT_TRUE(state.committed);
  for (const auto& r : state.receipts) EXPECT_NE(r.key, *state.committed);
}

TEST_F(ApplyTest, EntriesPastTheDictionaryLimitChangeNothing) {
  auto local = load();
  for (int i = 0; i < 200; ++i)
    local.vocabulary.hints.push_back({Uuid::generate_v4(), "word " + std::to_string(i), true});
  save(local);
  auto before = load();
  auto r = apply_sync_results(device(), {entry(kEntry, hint("one too many"))});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Synced dictionary entries would exceed this device's dictionary limits.");
  EXPECT_EQ(load(), before);
}

TEST_F(ApplyTest, AChangeTheUserMadeMeanwhileIsNotOverwritten) {
  apply({entry(kEntry, hint("Quorin"))});
  auto local = load();
  local.vocabulary.hints[0].text = "Quorin!";  // the user edits it after the pass looked
  save(local);
  ApplyItem stale = entry(kEntry, hint("Kworin"));
  stale.expected = RecordContent(hint("Quorin"));
  apply({stale});
  EXPECT_EQ(load().vocabulary.hints[0].text, "Quorin!");
}

TEST_F(ApplyTest, OpeningRevertsAnInterruptedChangeAndClearsAFinishedOne) {
  auto before = load();
  auto changed = before;
  changed.settings.ui_language = TextLanguage::he;
  changed.vocabulary.hints.push_back({kEntry, "Quorin", true});
  // Interrupted: the journal is written and the documents changed, the image never was.
  ASSERT_TRUE(write_store_text(device().journal_path(),
                               to_json_text(ImportJournal{Uuid::generate_v4(), {before, {}, {}, {}}})));
  save(changed);
  reopen();
  EXPECT_EQ(load(), before);
  EXPECT_FALSE(fs::exists(device().journal_path()));

  // Finished: the image names the journal as committed; the documents stay.
  save(changed);
  auto state = image();
  state.committed = Uuid::generate_v4();
  ASSERT_TRUE(write_local_sync_state(device(), state));
  ASSERT_TRUE(
      write_store_text(device().journal_path(), to_json_text(ImportJournal{*state.committed, {before, {}, {}, {}}})));
  reopen();
  EXPECT_EQ(load(), changed);
  EXPECT_FALSE(fs::exists(device().journal_path()));

  // Unreadable: kept aside, never deleted, and the status tells that the change was not put back.
  EXPECT_FALSE(portable_device_status(device())->journal_set_aside);
  ASSERT_TRUE(write_store_text(device().journal_path(), "{\"id\":"));
  reopen();
  EXPECT_FALSE(fs::exists(device().journal_path()));
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(device().folder))
    if (e.path().filename().string().starts_with("journal.json.damaged-"))
      aside.push_back(read_file(e.path()).value_or(""));
  EXPECT_EQ(aside, std::vector<std::string>{"{\"id\":"});
  auto status = portable_device_status(device());
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->journal_set_aside);
  // Told again after a restart, until the user dismisses it; the set-aside journal stays.
  reopen();
  EXPECT_TRUE(portable_device_status(device())->journal_set_aside);
  ASSERT_TRUE(dismiss_journal_notice(device()));
  EXPECT_FALSE(portable_device_status(device())->journal_set_aside);
  reopen();
  EXPECT_FALSE(portable_device_status(device())->journal_set_aside);
  EXPECT_EQ(aside.size(), 1u);
}

// A damaged record never locks the device out: the interrupted change is put back first (whether
// it had committed cannot be known), then the record is kept aside and a new one begins.
TEST_F(ApplyTest, ADamagedRecordIsSetAsideAfterTheJournalIsPutBack) {
  auto before = load();
  auto changed = before;
  changed.settings.ui_language = TextLanguage::he;
  for (bool journal : {false, true}) {
    SCOPED_TRACE(journal ? "with a journal" : "alone");
    save(changed);
    auto state = image();
    ASSERT_TRUE(write_local_sync_state(device(), state));
    if (journal) {
      ASSERT_TRUE(write_store_text(device().journal_path(),
                                   to_json_text(ImportJournal{Uuid::generate_v4(), {before, {}, {}, {}}})));
    }
    ASSERT_TRUE(write_store_text(device().state_path(), "{\"device_id\":"));
    reopen();
    EXPECT_EQ(load(), journal ? before : changed);
    EXPECT_FALSE(fs::exists(device().journal_path()));
    EXPECT_NE(image().device_id, state.device_id) << "a new record";
    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(device().folder))
      if (e.path().filename().string().starts_with("portable.json.damaged-")) {
        aside.push_back(e.path().filename().string());
        EXPECT_EQ(read_file(e.path()).value_or(""), "{\"device_id\":");
        fs::remove(e.path());
      }
    EXPECT_EQ(aside.size(), 1u);
    auto status = portable_device_status(device());
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_TRUE(status->record_set_aside);
  }
}

}  // namespace
}  // namespace quorin::api::sync_engine

namespace quorin::api::sync_engine {
namespace {

using namespace testing;

class DeviceDocumentsTest : public DeviceTest {
 protected:
  int saves{0};
  void SetUp() override {
    device().documents.vocabulary->on_saved = [this] { ++saves; };
  }
};

TEST_F(DeviceDocumentsTest, LoadingGivesEntriesIdentitiesOnceAndAnEqualTargetWritesNothing) {
  ASSERT_TRUE(save_vocabulary(*device().documents.vocabulary,
                              {{{std::nullopt, "Quorin", true}, {std::nullopt, "Varnex", true}}, {}, {}}));
  saves = 0;
  auto first = load();
  EXPECT_EQ(saves, 1);
  ASSERT_TRUE(first.vocabulary.hints[0].id && first.vocabulary.hints[1].id);
  EXPECT_EQ(load(), first);
  EXPECT_EQ(saves, 1) << "identities are given once";
  ASSERT_TRUE(device().documents.apply(first, first));
  EXPECT_EQ(saves, 1);
}

TEST_F(DeviceDocumentsTest, ModesChangeOnlyTheActiveProfileAndTheSuperPolish) {
  auto current = load();
  ASSERT_TRUE(current.modes);
  auto target = current;
  target.modes->active = "no-such-profile";
  target.modes->super_polish->instructions = "Shorter.";
  ASSERT_TRUE(device().documents.apply(current, target));
  auto now = load();
  EXPECT_EQ(now.modes->active, current.modes->active) << "an unknown profile is not chosen";
  EXPECT_EQ(now.modes->super_polish->instructions, "Shorter.");

  // Without a super profile a changed polish is refused once the settings are written.
  auto stored = device().documents.modes->fetch_mode_settings();
  ASSERT_TRUE(stored);
  std::erase_if(stored->profiles, [](const auto& p) { return p.kind == ModeKind::super; });
  ASSERT_TRUE(device().documents.modes->save_mode_settings(*stored));
  current = load();
  target = current;
  target.settings.ui_language = TextLanguage::he;
  target.modes->super_polish = SuperPolish{"Again.", {}};
  auto r = device().documents.apply(current, target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "This mode changed. Reload before saving.");
  EXPECT_EQ(load().settings.ui_language, TextLanguage::he);
}

TEST_F(DeviceDocumentsTest, APartTheUserChangedMeanwhileIsNotWritten) {
  auto current = load();
  auto edited = current;
  edited.vocabulary.hints.push_back({Uuid::generate_v4(), "the user's", true});
  save(edited);
  auto target = current;
  target.vocabulary.hints.push_back({Uuid::generate_v4(), "from sync", true});
  EXPECT_FALSE(device().documents.apply(current, target));
  EXPECT_EQ(load().vocabulary, edited.vocabulary);
}

}  // namespace
}  // namespace quorin::api::sync_engine
