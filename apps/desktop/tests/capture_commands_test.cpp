#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "fixture_target.h"
#include "lib/json.h"
#include "shell_fixture.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

using namespace std::chrono_literals;

TEST(CaptureCommandsTest, AProbeRunsDictationTakesItsTargetFromTheFixtureFile) {
  ShellFixture f;
  const platform::TargetWindow editor{11, 700, 5000}, other{12, 701, 5001};
  f.desktop.sim_input().open(editor, {"Notes", "", std::nullopt});
  f.desktop.sim_input().open(other, {"Other", "", std::nullopt});
  f.desktop.sim_input().focus(other);
  install_fixture_target(*f.shell);
  std::ofstream(f.tmp.path() / "fixture-target.json") << R"({"window":11,"pid":700})";

  auto id = Uuid::generate_v4().str();
  ASSERT_TRUE(f.call("main", "capture_start", R"({"id":")" + id + R"(","language":"en"})").ok);
  EXPECT_EQ(f.shell->delivery.targets.session_target(id), editor);
  // The stop leaves it, whatever has the focus then.
  ASSERT_TRUE(f.call("main", "capture_stop", R"({"transcribe":false})").ok);
  EXPECT_EQ(f.shell->delivery.targets.target_for(id, true), editor);
}

TEST(CaptureCommandsTest, AStartFromThePagesOwnButtonHasNoTargetWhateverHasTheFocus) {
  ShellFixture f;
  const platform::TargetWindow editor{11, 700, 5000};
  f.desktop.sim_input().open(editor, {"Notes", "", std::nullopt});
  f.desktop.sim_input().focus(editor);
  auto id = Uuid::generate_v4().str();
  ASSERT_TRUE(f.call("main", "capture_start", R"({"id":")" + id + R"(","language":"en"})").ok);
  EXPECT_EQ(f.shell->delivery.targets.session_target(id), std::nullopt);
  ASSERT_TRUE(f.call("main", "capture_stop", R"({"transcribe":false})").ok);

  // A start the relay sent keeps the target it recorded.
  auto relayed = Uuid::generate_v4().str();
  f.shell->delivery.targets.remember_delivery_target(relayed, f.desktop.input());
  ASSERT_TRUE(f.call("main", "capture_start", R"({"id":")" + relayed + R"(","language":"en"})").ok);
  EXPECT_EQ(f.shell->delivery.targets.session_target(relayed), editor);
}

TEST(CaptureCommandsTest, TheMainPageStartsReadsAndStopsACapture) {
  ShellFixture f;
  auto id = Uuid::generate_v4().str();
  auto started = f.call("main", "capture_start", R"({"id":")" + id + R"(","language":"en"})");
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_EQ(f.call("main", "capture_start", R"({"id":")" + id + R"(","language":"en"})").value,
            "Recording is already active.");
  std::vector<std::int16_t> block(1600, 8192);
  f.desktop.sim_audio().feed_samples(block);
  json::Value status;
  quorin::testing::eventually([&] {
    status = json::Value::parse(f.call("main", "capture_status").value);
    return status["level_sequence"] == 1;
  });
  EXPECT_EQ(status["id"], id);
  EXPECT_EQ(status["active"], true);
  EXPECT_FLOAT_EQ(status["peak"].get<float>(), 0.25f);

  auto stopped = json::Value::parse(f.call("main", "capture_stop", R"({"transcribe":false})").value);
  EXPECT_EQ(stopped["active"], false);
  EXPECT_EQ(stopped["saved_bytes"], 80 + 3200);
  EXPECT_EQ(stopped["drain_confirmed"], true);
  // The saved recording, as capture_get would answer it.
  EXPECT_EQ(stopped["recording"], json::Value::parse(f.call("main", "capture_get", R"({"id":")" + id + R"("})").value));
  EXPECT_EQ(stopped["recording"]["id"], id);
  EXPECT_EQ(stopped["recording"]["capture_state"], "complete");

  auto microphones = json::Value::parse(f.call("main", "list_microphones").value);
  EXPECT_EQ(microphones["devices"].size(), 1u);
  EXPECT_EQ(f.call("main", "select_microphone", R"({"deviceId":"Gone"})").value,
            "The selected microphone is disconnected or renamed. Reconnect it or choose an input in Settings.");
  EXPECT_EQ(f.call("main", "microphone_prefer_built_in", R"({"enabled":true})").value,
            "This microphone option is available on macOS.");
}

TEST(CaptureCommandsTest, StartsAreRefusedDuringMaintenanceCleanupAndQuit) {
  ShellFixture f;
  auto start = [&] {
    return f.call("main", "capture_start", R"({"id":")" + Uuid::generate_v4().str() + R"(","language":"en"})").value;
  };
  {
    auto permit = f.shell->maintenance.try_acquire();
    EXPECT_EQ(start(), "History maintenance is in progress. Try recording again shortly.");
  }
  f.shell->cleanup_reload = true;
  EXPECT_EQ(start(), "History cleanup is finishing. Try recording again after the app reloads.");
  f.shell->cleanup_reload = false;
  f.shell->quitting->store(true);
  EXPECT_EQ(start(), "Capture is disabled during a probe or shutdown.");
  EXPECT_EQ(f.call("overlay", "capture_status").value, "Untrusted document.");
}

}  // namespace
}  // namespace quorin::desktop::testing
