// Recording shortcuts of the real program, pressed with XTest.
#include <signal.h>

#include <thread>

#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

using ShortcutProgramTest = DesktopProgramTest;

TEST_F(ShortcutProgramTest, ToggleChordStartsACaptureAndTheSecondPressStopsIt) {
  write_state("preferences.json", R"({"recording":"Win+Ctrl","toggle":true})");
  auto program = start();
  ASSERT_TRUE(program->running());
  // The first presses come while the pages are still loading.
  auto id = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(capturing(), id);
  ASSERT_TRUE(keys->tap("super+ctrl"));
  EXPECT_TRUE(eventually([&] { return captures()[*id] == "complete"; }, 20s)) << captures()[*id];
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(ShortcutProgramTest, HoldToTalkRecordsExactlyWhileTheChordIsHeld) {
  auto program = start();
  ASSERT_TRUE(program->running());
  auto id = hold_until_capturing("ctrl+shift+F9");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  // Held: still recording a while later.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(capturing(), id);
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  EXPECT_TRUE(eventually([&] { return captures()[*id] == "complete"; }, 20s)) << captures()[*id];
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(ShortcutProgramTest, TheCancelKeyAddedToAHeldChordDiscardsTheDictation) {
  auto program = start();
  ASSERT_TRUE(program->running());
  auto id = hold_until_capturing("ctrl+shift+F9");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  // Ctrl+Shift stay down from the held chord, so F10 makes the cancel chord.
  ASSERT_TRUE(keys->tap("F10"));
  EXPECT_TRUE(eventually([&] { return !captures().contains(*id); }, 20s)) << captures()[*id];
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(captures().contains(*id));
  EXPECT_FALSE(capturing());
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(ShortcutProgramTest, AShortcutAnotherProgramHoldsIsReported) {
  ASSERT_TRUE(keys->grab("ctrl+shift+F9"));
  auto program = start();
  EXPECT_TRUE(log_has(root, "recording shortcut unavailable"));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
