// Recording shortcuts of the real program, pressed with XTest.
#include <signal.h>

#include <thread>

#include "child.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

using ShortcutProgramTest = DesktopProgramTest;

// Ends the process that runs the program's pages, as a crash or the kernel would; false when the
// program has none.
bool kill_web_process(Program& program) {
  bool killed = false;
  for (pid_t pid : quorin::testing::desktop::process_tree(program.pid())) {
    const auto command = quorin::api::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    if (command.find("WebKitWebProcess") == std::string::npos) continue;
    killed = ::kill(pid, SIGKILL) == 0 || killed;
  }
  return killed;
}

// Without its web process the window would keep its last picture and the shortcut would reach a
// page that is gone; the pages load again and the shortcut records again, idle or mid-dictation,
// and the audio recorded before the loss is kept.
TEST_F(ShortcutProgramTest, TheShortcutRecordsAgainAfterThePagesWebProcessIsKilled) {
  write_state("preferences.json", R"({"recording":"Win+Ctrl","toggle":true})");
  auto program = start();
  ASSERT_TRUE(program->running());
  auto log = [&] { return quorin::api::read_file(tmp / "program.log").value_or(""); };
  auto first = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(first) << log();
  ASSERT_TRUE(keys->tap("super+ctrl"));
  ASSERT_TRUE(eventually([&] { return stopped(*first); }, 20s));

  ASSERT_TRUE(kill_web_process(*program));
  EXPECT_TRUE(eventually([&] { return log_has(root, "web process of window main ended; its page loads again"); }, 20s));
  auto idle = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(idle) << log();
  EXPECT_NE(idle, first);

  // Mid-dictation: the capture ends, kept on disk, and the next press starts a new one.
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(kill_web_process(*program));
  ASSERT_TRUE(eventually([&] { return captures()[*idle] == "complete"; }, 30s)) << captures()[*idle] << log();
  auto after = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(after) << log();
  EXPECT_NE(after, idle);
  ASSERT_TRUE(keys->tap("super+ctrl"));
  EXPECT_TRUE(eventually([&] { return stopped(*after); }, 20s)) << captures()[*after];
  EXPECT_TRUE(program->running());
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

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
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 20s))
      << captures()[*id] << "\n"
      << quorin::api::read_file(tmp / "program.log").value_or("");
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
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 20s)) << captures()[*id];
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
