// Recording shortcuts of the real program, pressed with XTest.
#include <signal.h>

#include <fstream>
#include <map>
#include <thread>

#include "desktop_tools.h"
#include "lib/json.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

// The main page answers the shell's
// commands with capture_start and capture_stop, so the capture folders show what the shortcuts did.
class ShortcutProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    if (!quorin::testing::desktop::session()) GTEST_SKIP() << "needs scripts/desktop-session";
    auto keys = quorin::testing::desktop::Desktop::open();
    ASSERT_TRUE(keys) << keys.error();
    this->keys.emplace(std::move(*keys));
    root = tmp / "root";
    fs::create_directories(root / "State");
    fs::permissions(root, fs::perms::owner_all);
    fs::permissions(root / "State", fs::perms::owner_all);
  }
  void write_preferences(const std::string& json) {
    std::ofstream(root / "State" / "preferences.json") << json;
    fs::permissions(root / "State" / "preferences.json", fs::perms::owner_read | fs::perms::owner_write);
  }

  // capture_state of every capture folder, by id.
  std::map<std::string, std::string> captures() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "Data" / "native-recordings", ec)) {
      auto text = quorin::api::read_file(entry.path() / "recording.json");
      if (!text) continue;
      auto doc = quorin::json::parse_strict(*text);
      if (doc && doc->contains("capture_state")) out[entry.path().filename().string()] = (*doc)["capture_state"];
    }
    return out;
  }
  std::optional<std::string> capturing() {
    for (const auto& [id, state] : captures())
      if (state == "capturing") return id;
    return std::nullopt;
  }

  std::optional<quorin::testing::desktop::Desktop> keys;
  fs::path root;
};

TEST_F(ShortcutProgramTest, ToggleChordStartsACaptureAndTheSecondPressStopsIt) {
  write_preferences(R"({"recording":"Win+Ctrl","toggle":true})");
  Program program({"--user-root", root.string()}, tmp / "program.log");
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program.running(); }));
  ASSERT_TRUE(program.running());
  // Presses before the page has reported its session only show "Starting"; press until one starts.
  std::optional<std::string> id;
  for (int attempt = 0; attempt < 20 && !id; ++attempt) {
    ASSERT_TRUE(keys->tap("super+ctrl"));
    eventually([&] { return (id = capturing()).has_value(); }, 3s);
  }
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(capturing(), id);
  ASSERT_TRUE(keys->tap("super+ctrl"));
  EXPECT_TRUE(eventually([&] { return captures()[*id] == "complete"; }, 20s)) << captures()[*id];
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

TEST_F(ShortcutProgramTest, HoldToTalkRecordsExactlyWhileTheChordIsHeld) {
  Program program({"--user-root", root.string()}, tmp / "program.log");
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program.running(); }));
  ASSERT_TRUE(program.running());
  std::optional<std::string> id;
  for (int attempt = 0; attempt < 20 && !id; ++attempt) {
    ASSERT_TRUE(keys->press("ctrl+shift+F9"));
    eventually([&] { return (id = capturing()).has_value(); }, 3s);
    if (!id) {
      ASSERT_TRUE(keys->release("ctrl+shift+F9"));
    }
  }
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  // Held: still recording a while later.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(capturing(), id);
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  EXPECT_TRUE(eventually([&] { return captures()[*id] == "complete"; }, 20s)) << captures()[*id];
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

TEST_F(ShortcutProgramTest, AShortcutAnotherProgramHoldsIsReported) {
  ASSERT_TRUE(keys->grab("ctrl+shift+F9"));
  Program program({"--user-root", root.string()}, tmp / "program.log");
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program.running(); }));
  EXPECT_TRUE(log_has(root, "recording shortcut unavailable"));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
