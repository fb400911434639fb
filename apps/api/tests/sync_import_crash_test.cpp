// Kills a child with SIGKILL while it imports portable files and undoes them, round after round,
// at a random moment, many times over: after the next opening of the sync context the settings,
// dictionary and modes are all of one state (as before the import, or as after it), each document
// whole, the journal gone and the local record in step with them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include "account_sync/portable_file.h"
#include "sync_engine/import.h"
#include "sync_engine_support.h"

namespace quorin::api::sync_engine {
namespace {

using namespace testing;

constexpr int kImportTrials = 60;

// A portable file whose words, interface language and polish all carry `name`.
std::string file_of(const std::string& name, const std::string& ui) {
  account_sync::PortableFile file;
  const Uuid origin = Uuid::generate_v4();
  for (int i = 0; i < 3; ++i) file.dictionary.push_back({Uuid::generate_v4(), origin, hint(name + std::to_string(i))});
  file.settings.push_back({account_sync::setting_record_id(SettingKey::ui_language), origin, ui_language(ui)});
  file.settings.push_back({account_sync::setting_record_id(SettingKey::polish_instructions), origin,
                           SettingContent{SuperPolish{name, {"polished", false, true, true, true, true}}}});
  file.export_id = Uuid::generate_v4();
  return *account_sync::portable_file_text(file);
}

// Before each step the child writes its letter: 'a' before an apply, 'r' before an undo.
[[noreturn]] void import_forever(const fs::path& root, int steps, const std::string& alpha, const std::string& beta) {
  auto context = open_file_context(root);
  if (!context) ::_exit(3);
  auto& device = *(*context)->device;
  for (int n = 0;; ++n) {
    auto preview = preview_portable_file(device, n % 2 ? beta : alpha, {Category::settings, Category::dictionary},
                                         ImportMode::merge);
    if (!preview || ::write(steps, "a", 1) != 1) ::_exit(4);
    auto applied = apply_pending_import(device, preview->import_id, {});
    if (!applied || !applied->first.applied || ::write(steps, "r", 1) != 1) ::_exit(5);
    auto state = read_local_sync_state(device);
    if (!state || !state->snapshot) ::_exit(6);
    auto undone = rollback_import(device, preview->import_id, state->snapshot->id, state->local_revision);
    if (!undone || !undone->applied) ::_exit(7);
  }
}

TEST(SyncImportCrashTest, KilledImportsAndUndosLeaveTheDeviceBeforeOrAfter) {
  std::mt19937 random(20261215);
  const std::string alpha = file_of("alpha", "he");
  const std::string beta = file_of("beta", "en");
  int during_apply = 0;
  int during_undo = 0;
  for (int trial = 0; trial < kImportTrials; ++trial) {
    SCOPED_TRACE(trial);
    quorin::testing::TempDir dir;
    auto child = fork_crash_child([&](int steps) { import_forever(dir.path(), steps, alpha, beta); });
    ASSERT_GT(child.pid, 0);
    // Wait for a few steps, then kill at a random moment of the next.
    int wanted = std::uniform_int_distribution<int>(1, 6)(random);
    char step = 0;
    for (int seen = 0; seen < wanted && ::read(child.from, &step, 1) == 1;) ++seen;
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 40000)(random));
    ASSERT_TRUE(kill_crash_child(child, [&](int from) {
      while (::read(from, &step, 1) == 1) {
      }
    })) << "the child stopped by itself";
    (step == 'a' ? during_apply : during_undo)++;

    auto local = local_after_crash(dir.path());
    ASSERT_TRUE(local);
    ASSERT_TRUE(local->modes && local->modes->super_polish);
    std::vector<std::string> words;
    for (const auto& h : local->vocabulary.hints) words.push_back(h.text);
    const std::string& polish = local->modes->super_polish->instructions;
    if (words.empty()) {
      // An undo leaves the polish as it is.
      EXPECT_EQ(local->settings.ui_language, TextLanguage::en) << "the device as it began";
    } else {
      ASSERT_EQ(words.size(), 3u) << "one import, whole";
      std::string name = words[0].substr(0, words[0].size() - 1);
      for (const auto& w : words) EXPECT_EQ(w.substr(0, w.size() - 1), name);
      EXPECT_EQ(polish, name);
      EXPECT_EQ(local->settings.ui_language, name == "alpha" ? TextLanguage::he : TextLanguage::en);
    }
  }
  // Where the kills fell, for the record.
  std::cout << "killed during an apply " << during_apply << " times, during an undo " << during_undo << " times\n";
  EXPECT_GT(during_apply, 0);
  EXPECT_GT(during_undo, 0);
}

}  // namespace
}  // namespace quorin::api::sync_engine
