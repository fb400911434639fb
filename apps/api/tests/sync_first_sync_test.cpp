// The consent steps through the document store fake: a device previews what the account holds,
// confirms it (joining the categories, or only restoring) and turns a category off for every
// device.
#include "sync_engine/first_sync.h"

#include <gtest/gtest.h>

#include "documents_sync_support.h"
#include "sync_engine_support.h"

namespace quorin::api::sync_engine {
namespace {

using documents::testing::kUid;
using testing::Device;
using testing::kBoth;
using testing::kWord;
const Uuid kSecondWord = account_sync::testing::id("2c4e6a8b-0d2f-4b6d-8a0c-2e4f6a8b0d2f");

class FirstSyncTest : public documents::testing::SyncStoreTest {
 protected:
  const AccountKey identity{"fake-project", std::string(kUid)};
  Device device;

  json::Value preview(Disposition disposition, const std::vector<Category>& categories = kBoth) {
    auto remote = client();
    auto r = sync_preview(*device.context, identity, *remote, categories, disposition);
    EXPECT_TRUE(r) << (r ? "" : account_sync::sync_error_text(r.error()));
    return r ? first_sync_preview_json(*r) : json::Value();
  }
  Result<ImportReceipt, SyncError> confirm(const json::Value& counts, const ImportChoices& choices = {}) {
    auto remote = client();
    return sync_confirm(
        *device.context, identity, *remote, [] { return true; },
        *Uuid::parse(counts["preview"]["import_id"].get<std::string>()), choices);
  }
  AccountState state() { return *read_sync_state(*device.context, identity); }
  void cloud_word(const std::string& text) {
    seed_record(kWord, Category::dictionary, account_sync::RecordContent{testing::hint(text)});
  }
};

TEST_F(FirstSyncTest, RestoreAndSyncJoinsAtTheAccountsGenerationsAndTakesItsRecords) {
  seed_account();
  cloud_word("Quorin");
  auto counts = preview(Disposition::restore_and_sync);
  EXPECT_EQ(counts["cloud"], json::Value({{"dictionary", 1}}));
  EXPECT_EQ(counts["enabled"], json::Value({{"dictionary", true}, {"settings", true}}));
  EXPECT_GT(counts["uploads"]["settings"].get<int>(), 0) << "this device's settings go up";
  EXPECT_EQ(counts["preview"]["dictionary"]["added"].size(), 1u);
  ASSERT_TRUE(state().pending);

  auto receipt = confirm(counts);
  ASSERT_TRUE(receipt);
  ASSERT_TRUE(receipt->applied);
  EXPECT_EQ(device.load().vocabulary.hints.at(0).text, "Quorin");
  auto s = state();
  EXPECT_FALSE(s.pending);
  EXPECT_EQ(s.joined, (std::map<Category, std::uint64_t>{{Category::settings, 1}, {Category::dictionary, 1}}));
  EXPECT_TRUE(s.known.contains(kWord));
  EXPECT_EQ(s.account_epoch, 1u);

  auto again = confirm(counts);
  ASSERT_FALSE(again);
  EXPECT_EQ(account_sync::sync_error_text(again.error()), "not_previewed");

  // Turning the dictionary off writes the toggle for every device and leaves no notice here.
  auto remote = client();
  ASSERT_TRUE(sync_turn_off(*device.context, identity, *remote, Category::dictionary));
  s = state();
  EXPECT_FALSE(s.joined.contains(Category::dictionary));
  EXPECT_TRUE(s.notices.empty());
  ASSERT_TRUE(s.consent);
  EXPECT_FALSE(s.consent->dictionary.enabled);
  EXPECT_EQ(s.consent->dictionary.generation, 2u);
}

TEST_F(FirstSyncTest, AFirstSyncThatOnlyUploadsLeavesNothingToUndo) {
  // The account holds what this device holds, in another order: nothing changes here.
  seed_account();
  auto local = device.load();
  local.vocabulary.hints = {{kWord, "Zebra", true}, {kSecondWord, "Apple", true}};
  device.save(local);
  seed_record(kWord, Category::dictionary, account_sync::RecordContent{testing::hint("Zebra")});
  seed_record(kSecondWord, Category::dictionary, account_sync::RecordContent{testing::hint("Apple")});
  auto counts = preview(Disposition::restore_and_sync);
  const auto revision = device.image().local_revision;
  ASSERT_EQ(counts["preview"]["dictionary"]["added"].size(), 0u) << counts.dump();
  auto receipt = confirm(counts);
  ASSERT_TRUE(receipt && receipt->applied);
  auto image = device.image();
  EXPECT_FALSE(image.snapshot) << "no undo of a change that did not happen";
  EXPECT_EQ(image.local_revision, revision);
  EXPECT_FALSE(image.preview);
  EXPECT_EQ(device.load().vocabulary.hints, local.vocabulary.hints) << "nor is the dictionary put in order";
  EXPECT_EQ(state().joined.size(), 2u);
  auto again = confirm(counts);
  ASSERT_FALSE(again) << "the preview was used up";
}

TEST_F(FirstSyncTest, RestoreOnceOnlyCopiesAndAnAccountWithoutDocumentPreviewsNothing) {
  auto empty = preview(Disposition::restore_once);
  EXPECT_EQ(empty["cloud"], json::Value::object());
  EXPECT_EQ(empty["enabled"], json::Value({{"dictionary", false}, {"settings", false}}));
  EXPECT_EQ(state().pending->account_epoch, 1u);

  seed_account();
  cloud_word("Quorin");
  auto counts = preview(Disposition::restore_once);
  auto stale = confirm(empty);
  ASSERT_FALSE(stale);
  EXPECT_EQ(account_sync::sync_error_text(stale.error()), "not_previewed") << "a later preview replaced it";
  auto receipt = confirm(counts);
  ASSERT_TRUE(receipt && receipt->applied);
  EXPECT_EQ(device.load().vocabulary.hints.at(0).text, "Quorin");
  auto s = state();
  EXPECT_TRUE(s.joined.empty());
  EXPECT_FALSE(s.consent);
  EXPECT_TRUE(s.known.empty());

  auto remote = client();
  auto none = sync_preview(*device.context, identity, *remote, {Category::transcripts}, Disposition::restore_once);
  ASSERT_FALSE(none);
  EXPECT_EQ(account_sync::sync_error_text(none.error()), "Choose settings, dictionary or both.");
}

}  // namespace
}  // namespace quorin::api::sync_engine
