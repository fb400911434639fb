// Kills a child with SIGKILL while it applies synced changes round after round, at a random
// moment, many times over: after the next opening of the sync context the settings, dictionary and
// modes are all of one round (the last acknowledged one or the one after it), each document whole,
// the journal gone and the local record in step with them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include "sync_engine/apply.h"
#include "sync_engine_support.h"

namespace quorin::api::sync_engine {
namespace {

using namespace testing;

constexpr int kApplyTrials = 40;

Uuid nth_entry(std::uint32_t n) {
  Uuid id;
  id.bytes[0] = 0x10;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  for (int i = 0; i < 4; ++i) id.bytes[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
  return id;
}

std::string round_text(std::uint32_t n) { return "Round " + std::to_string(n) + "."; }

// Round n adds entry n, sets the interface language by n's parity and the polish text to n's.
std::vector<ApplyItem> round_items(std::uint32_t n) {
  const Uuid other = Uuid::generate_v4();
  SettingContent polish{SuperPolish{round_text(n), {"polished", false, true, true, true, true}}};
  return {
      {hint("word " + std::to_string(n)), nth_entry(n), other, std::nullopt},
      {ui_language(n % 2 ? "he" : "en"), account_sync::setting_record_id(SettingKey::ui_language), other, std::nullopt},
      {polish, account_sync::setting_record_id(SettingKey::polish_instructions), other, std::nullopt}};
}

[[noreturn]] void apply_forever(const fs::path& root, int ack) {
  auto context = open_file_context(root);
  if (!context) ::_exit(3);
  for (std::uint32_t n = 0;; ++n) {
    if (!apply_sync_results(*(*context)->device, round_items(n))) ::_exit(4);
    if (::write(ack, &n, sizeof n) != sizeof n) ::_exit(5);
  }
}

TEST(SyncApplyCrashTest, KilledAppliesLeaveTheDeviceAtOneRound) {
  std::mt19937 random(20261215);
  for (int trial = 0; trial < kApplyTrials; ++trial) {
    SCOPED_TRACE(trial);
    quorin::testing::TempDir dir;
    auto child = fork_crash_child([&](int ack) { apply_forever(dir.path(), ack); });
    ASSERT_GT(child.pid, 0);
    std::uint32_t wanted = std::uniform_int_distribution<std::uint32_t>(1, 4)(random);
    std::int64_t acknowledged = -1;
    std::uint32_t n = 0;
    while (static_cast<std::int64_t>(wanted) > acknowledged + 1 && ::read(child.from, &n, sizeof n) == sizeof n)
      acknowledged = n;
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 30000)(random));
    ASSERT_TRUE(kill_crash_child(child, [&](int from) {
      while (::read(from, &n, sizeof n) == sizeof n) acknowledged = n;
    })) << "the child stopped by itself";

    auto local = local_after_crash(dir.path());
    ASSERT_TRUE(local);
    const auto& hints = local->vocabulary.hints;
    std::int64_t rounds = static_cast<std::int64_t>(hints.size());
    for (std::size_t i = 0; i < hints.size(); ++i) EXPECT_EQ(hints[i].id, nth_entry(static_cast<std::uint32_t>(i)));
    EXPECT_GE(rounds, acknowledged + 1) << "an acknowledged change was lost";
    EXPECT_LE(rounds, acknowledged + 2);
    if (rounds > 0) {
      auto last = static_cast<std::uint32_t>(rounds - 1);
      EXPECT_EQ(local->settings.ui_language, last % 2 ? TextLanguage::he : TextLanguage::en);
      ASSERT_TRUE(local->modes && local->modes->super_polish);
      EXPECT_EQ(local->modes->super_polish->instructions, round_text(last));
    }
  }
}

}  // namespace
}  // namespace quorin::api::sync_engine
