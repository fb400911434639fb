// Passes of settings and dictionary sync between devices through the document store fake: the first
// pass uploads, a remote change is applied, a local change is pushed, a conflict is recorded and
// settled either way, and a failed push keeps its change queued.
#include "sync_engine/pass.h"

#include <gtest/gtest.h>

#include "documents_sync_support.h"
#include "sync_engine/first_sync.h"
#include "sync_engine/resolve.h"
#include "sync_engine_support.h"

namespace quorin::api::sync_engine {
namespace {

using account_sync::setting_record_id;
using documents::testing::kUid;
using testing::Device;
using testing::hint;
using testing::kWord;

struct Account {
  Device device;
  AccountState state = AccountState::fresh("fake-project", std::string(kUid));
  Account() { state.joined = {{Category::settings, 1}, {Category::dictionary, 1}}; }
};

class SyncPassTest : public documents::testing::SyncStoreTest {
 protected:
  const AccountKey identity{"fake-project", std::string(kUid)};
  Account a, b;

  void SetUp() override { seed_account(); }

  Result<bool, SyncError> pass(Account& who) {
    auto remote = client();
    auto r = run_account_sync(
        *remote, [] { return true; }, *who.device.context, identity, who.state);
    EXPECT_TRUE(write_sync_state(*who.device.context, identity, who.state));
    return r;
  }
  void completes(Account& who) {
    auto r = pass(who);
    ASSERT_TRUE(r) << account_sync::sync_error_text(r.error());
    EXPECT_TRUE(*r);
    EXPECT_TRUE(who.state.outbox.empty());
  }
  void set_word(Device& d, std::string text) {
    auto local = d.load();
    local.vocabulary.hints = {{kWord, std::move(text), true}};
    d.save(local);
  }
  std::string word(Device& d) {
    auto hints = d.load().vocabulary.hints;
    return hints.empty() ? "" : hints[0].text;
  }
  std::optional<account_sync::SyncedRecord> cloud(const Uuid& record) {
    auto fields = stored(record_name(record));
    if (fields.is_null()) return std::nullopt;
    auto doc = documents::parse_record_document(fields);
    if (!doc) return std::nullopt;
    return doc->record;
  }
  // Both devices in step with a word both hold.
  void in_step() {
    set_word(a.device, "Quorin");
    completes(a);
    completes(b);
    ASSERT_EQ(word(b.device), "Quorin");
    ASSERT_TRUE(b.state.conflicts.empty());
  }
};

TEST_F(SyncPassTest, TheFirstPassUploadsTheDeviceValues) {
  set_word(a.device, "Quorin");
  completes(a);
  EXPECT_EQ(a.state.account_epoch, 1u);
  auto record = cloud(kWord);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->revision, 1u);
  EXPECT_EQ(record->origin_device_id, a.device.image().device_id);
  EXPECT_TRUE(cloud(setting_record_id(SettingKey::ui_language)));
  EXPECT_TRUE(a.state.known.contains(kWord));
  // Nothing changed, so the next pass pushes nothing.
  auto commits = store.requests().size();
  completes(a);
  for (std::size_t i = commits; i < store.requests().size(); ++i)
    EXPECT_NE(store.requests()[i].operation, fakes::DocumentOperation::commit);
}

TEST_F(SyncPassTest, AChangeOnOneDeviceReachesTheOther) {
  in_step();
  EXPECT_EQ(b.device.image().origins.at(kWord), a.device.image().device_id);
  set_word(a.device, "Quorin!");
  completes(a);
  EXPECT_EQ(cloud(kWord)->revision, 2u);
  completes(b);
  EXPECT_EQ(word(b.device), "Quorin!");

  // A deletion travels the same way.
  auto local = b.device.load();
  local.vocabulary.hints.clear();
  b.device.save(local);
  completes(b);
  EXPECT_FALSE(cloud(kWord)->content);
  completes(a);
  EXPECT_EQ(word(a.device), "");
}

TEST_F(SyncPassTest, DifferentChangesOnBothSidesAreAConflictSettledEitherWay) {
  for (auto choice : {Choice::incoming, Choice::local}) {
    SCOPED_TRACE(choice == Choice::incoming ? "incoming" : "local");
    in_step();
    auto revision = cloud(kWord)->revision;
    set_word(a.device, "from a");
    set_word(b.device, "from b");
    completes(a);
    completes(b);
    ASSERT_EQ(b.state.conflicts.size(), 1u);
    EXPECT_EQ(word(b.device), "from b") << "a conflict applies nothing";
    EXPECT_EQ(cloud(kWord)->revision, revision + 1) << "and pushes nothing";

    ASSERT_TRUE(resolve_conflict(*b.device.context, identity, kWord, choice));
    auto stored = read_sync_state(*b.device.context, identity);
    ASSERT_TRUE(stored);
    b.state = *stored;
    EXPECT_TRUE(b.state.conflicts.empty());
    completes(b);
    completes(a);
    std::string winner = choice == Choice::incoming ? "from a" : "from b";
    EXPECT_EQ(word(a.device), winner);
    EXPECT_EQ(word(b.device), winner);
  }
}

TEST_F(SyncPassTest, TheDeviceAnotherOneChangedIsToldWhatChanged) {
  using account_sync::DictionaryChanged;
  using account_sync::SettingChanged;
  using account_sync::SyncNotice;
  in_step();
  EXPECT_TRUE(a.state.notices.empty()) << "a device is not told of its own changes";
  EXPECT_EQ(b.state.notices, std::vector<SyncNotice>{DictionaryChanged{}});
  b.state.notices.clear();
  for (auto [language, text] : {std::pair{InputLanguage::mixed, "mixed"}, std::pair{InputLanguage::en, "en"}}) {
    auto local = a.device.load();
    local.settings.transcription.input_language = language;
    a.device.save(local);
    completes(a);
    completes(b);
    ASSERT_EQ(b.device.load().settings.transcription.input_language, language);
    // The newer change of a setting takes the place of the older one.
    EXPECT_EQ(b.state.notices, std::vector<SyncNotice>{(SettingChanged{SettingKey::input_language, text})});
  }
  EXPECT_TRUE(a.state.notices.empty());
  auto stored = read_sync_state(*b.device.context, identity);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->notices, b.state.notices) << "the notice is kept until dismissed";
}

TEST_F(SyncPassTest, AChangeNoPassHasQueuedYetCountsAsWaiting) {
  in_step();
  set_word(a.device, "while paused");
  auto waiting = [&] {
    auto status = account_sync_status(*a.device.context, identity);
    EXPECT_TRUE(status);
    return status ? status->pending : 0;
  };
  EXPECT_EQ(waiting(), 1u);
  // Queued by a pass whose push failed, it still counts once.
  store.fault({fakes::DocumentOperation::commit, {}, {}, false, 503, "UNAVAILABLE"});
  ASSERT_FALSE(pass(a));
  ASSERT_EQ(a.state.outbox.size(), 1u);
  EXPECT_EQ(waiting(), 1u);
  completes(a);
  EXPECT_EQ(waiting(), 0u);
}

TEST_F(SyncPassTest, AFailedPushKeepsTheChangeQueued) {
  in_step();
  set_word(a.device, "offline");
  store.fault({fakes::DocumentOperation::commit, {}, {}, false, 503, "UNAVAILABLE"});
  auto r = pass(a);
  ASSERT_FALSE(r);
  EXPECT_EQ(a.state.outbox.size(), 1u);
  completes(a);
  EXPECT_EQ(cloud(kWord)->revision, 2u);
}

TEST_F(SyncPassTest, ATurnedOffCategoryStopsAndAMissingAccountResets) {
  in_step();
  auto consent = this->consent();
  consent.dictionary = {false, 2};
  seed(name(), {{"schema_version", 1},
                {"account_epoch", 1},
                {"account_state", "active"},
                {"consent", account_sync::consent_document_json(consent)}});
  completes(a);
  EXPECT_FALSE(a.state.joined.contains(Category::dictionary));
  EXPECT_EQ(a.state.notices.size(), 1u);

  store.remove(name());
  auto r = pass(a);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(a.state.joined.empty());
  EXPECT_TRUE(a.state.known.empty());
}

TEST_F(SyncPassTest, PausingKeepsEverythingElse) {
  in_step();
  a.state.notices.push_back(account_sync::AccountReset{});
  ASSERT_TRUE(write_sync_state(*a.device.context, identity, a.state));
  ASSERT_TRUE(update_sync_state(*a.device.context, identity, true));
  auto paused = read_sync_state(*a.device.context, identity);
  ASSERT_TRUE(paused);
  EXPECT_TRUE(paused->paused);
  ASSERT_TRUE(update_sync_state(*a.device.context, identity, false));
  auto resumed = read_sync_state(*a.device.context, identity);
  ASSERT_TRUE(resumed);
  EXPECT_FALSE(resumed->paused);
  EXPECT_EQ(resumed->notices, a.state.notices);
  EXPECT_EQ(resumed->known, a.state.known);
}

}  // namespace
}  // namespace quorin::api::sync_engine
