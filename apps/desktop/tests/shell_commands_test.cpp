#include <gtest/gtest.h>

#include <fstream>

#include "lib/json.h"
#include "lib/store.h"
#include "shell_fixture.h"
#include "startup/window_events.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using quorin::testing::eventually;

TEST(WindowCommandsTest, TitleBarButtonsAndState) {
  ShellFixture f;
  auto main = f.window("main");
  EXPECT_EQ(f.call("main", "window_state").value, R"({"maximized":false})");
  f.call("main", "window_command", R"({"command":"toggle-maximize"})");
  EXPECT_EQ(f.call("main", "window_state").value, R"({"maximized":true})");
  f.call("main", "window_command", R"({"command":"toggle-maximize"})");
  EXPECT_EQ(f.call("main", "window_state").value, R"({"maximized":false})");
  f.call("main", "window_command", R"({"command":"minimize"})");
  EXPECT_TRUE(main->minimized());
  EXPECT_TRUE(f.call("main", "window_command", R"({"command":"start-drag"})").ok);
  EXPECT_EQ(main->drags(), 1);
  EXPECT_EQ(f.call("main", "window_command", R"({"command":"maximize"})").value, "Invalid window command.");
  EXPECT_TRUE(f.call("main", "window_command", R"({"command":"close"})").ok);
  EXPECT_TRUE(main->close_requested());
}

TEST(WindowCommandsTest, ClosingTheMainWindowHidesItOnlyWhenTheTrayCanBringItBackElseMinimisesIt) {
  ShellFixture f;
  auto main = f.window("main");
  main->show(true);
  f.shell->tray.installed = true;
  on_window_event(*f.shell, *main, platform::WindowEvent::close_requested);
  EXPECT_FALSE(main->visible());
  EXPECT_FALSE(f.desktop.exit_code());
  show_main_window(f.desktop);
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->focused());

  f.shell->tray.installed = false;
  on_window_event(*f.shell, *main, platform::WindowEvent::close_requested);
  EXPECT_TRUE(main->visible());
  EXPECT_TRUE(main->minimized());
  EXPECT_FALSE(f.desktop.exit_code());
}

TEST(WindowCommandsTest, PanelStaysAndTrayMenuHidesOnFocusLoss) {
  ShellFixture f;
  auto overlay = f.window("overlay");
  overlay->show(false);
  on_window_event(*f.shell, *overlay, platform::WindowEvent::close_requested);
  EXPECT_TRUE(overlay->visible());
  auto tray = f.window("tray-menu");
  tray->show(true);
  f.shell->tray.menu_shown = true;  // as its measured size shows it
  on_window_event(*f.shell, *tray, platform::WindowEvent::focus_gained);
  on_window_event(*f.shell, *tray, platform::WindowEvent::focus_lost);
  EXPECT_FALSE(tray->visible());
}

TEST(WindowCommandsTest, MainPageLoadForgetsTheOldSession) {
  ShellFixture f;
  f.shell->shortcuts.capture_active = true;
  f.shell->session.waiting_count = 3;
  f.shell->cleanup_reload = true;
  f.shell->session.last_message = json::Value{{"state", "recording"}};
  // A start the old page never took up, with the microphone listening for it.
  const auto pending = Uuid::generate_v4();
  f.shell->session.pending_start.set(pending.str());
  f.shell->recorder.listen_ahead(pending);
  ASSERT_TRUE(eventually([&] { return f.desktop.sim_audio().streaming(); }));
  on_main_page_load(*f.shell, *f.window("overlay"));  // other windows are ignored
  EXPECT_TRUE(f.shell->cleanup_reload);
  on_main_page_load(*f.shell, *f.window("main"));
  EXPECT_TRUE(eventually([&] { return f.shell->recorder.status() && !f.desktop.sim_audio().streaming(); }));
  EXPECT_FALSE(f.shell->shortcuts.capture_active);
  EXPECT_EQ(f.shell->session.waiting_count, 0u);
  EXPECT_FALSE(f.shell->cleanup_reload);
  EXPECT_FALSE(f.shell->session.last_message);
  EXPECT_FALSE(f.shell->session.pending_start.get());
  auto events = f.window("overlay")->emitted();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "quorin-waiting");
  EXPECT_EQ(events[0].payload, R"({"count":0})");
}

TEST(FolderCommandsTest, DataLocationAndFileManager) {
  ShellFixture f;
  auto location = f.call("main", "data_location");
  EXPECT_EQ(json::parse_strict(location.value)->at("root"), f.tmp.path().string());
  EXPECT_EQ(f.call("main", "open_data_folder").value, "null");
  EXPECT_EQ(f.desktop.sim_launcher().opened(), std::vector<std::string>{f.tmp.path().string()});

  platform::sim::SimConfig no_manager;
  no_manager.file_manager_available = false;
  ShellFixture g(no_manager);
  EXPECT_EQ(g.call("main", "open_data_folder").value,
            "The folder could not be opened. The path above can be pasted into a file manager.");
}

TEST(FolderCommandsTest, CredentialRemove) {
  ShellFixture f;
  auto dir = f.tmp.path() / "State" / "credentials";
  fs::create_directories(dir);
  std::ofstream(dir / "grok.cred") << "VQCRED1\n";
  EXPECT_EQ(f.call("main", "credential_remove", R"({"provider":"grok"})").value, "null");
  EXPECT_FALSE(fs::exists(dir / "grok.cred"));
  EXPECT_EQ(f.call("main", "credential_remove", R"({"provider":"grok"})").value, "null");  // again: still fine
  EXPECT_EQ(f.call("main", "credential_remove", R"({"provider":"OpenAI"})").value, "Unknown provider.");
  EXPECT_EQ(f.call("main", "credential_remove", R"({"provider":"local"})").value, "Unknown provider.");
  fs::create_directories(dir / "gemini.cred" / "inside");  // cannot be removed as a file
  EXPECT_EQ(f.call("main", "credential_remove", R"({"provider":"gemini"})").value, "Could not remove protected key.");
}

TEST(ProbeCommandsTest, ProbeResultWritesSortedChecksAndEndsTheRun) {
  ShellFixture f;
  EXPECT_EQ(f.call("main", "probe_result", R"({"result":{"a":true}})").value, "Probe disabled.");
  EXPECT_FALSE(fs::exists(f.tmp.path() / "probe.json"));
  EXPECT_FALSE(f.desktop.exit_code());

  f.shell->probe = true;
  std::string many = "{";
  for (int i = 0; i < 17; ++i) many += (i ? "," : "") + std::string("\"k") + std::to_string(i) + "\":true";
  many += "}";
  EXPECT_EQ(f.call("main", "probe_result", R"({"result":)" + many + "}").value, "Probe disabled.");
  EXPECT_FALSE(fs::exists(f.tmp.path() / "probe.json"));

  EXPECT_TRUE(f.call("main", "probe_result", R"({"result":{"z":true,"a":false}})").ok);
  EXPECT_EQ(*api::read_file(f.tmp.path() / "probe.json"), R"({"a":false,"z":true})");
  EXPECT_EQ(f.desktop.exit_code(), 1);
}

TEST(ProbeCommandsTest, EmptyResultPassesAndReplayProbesRefuse) {
  ShellFixture f;
  f.shell->probe = true;
  EXPECT_EQ(f.call("main", "dictation_probe_command", R"({"action":"start"})").value, "Replay probe disabled.");
  EXPECT_EQ(f.call("main", "dictation_probe_receipt", "{}").value, "Replay probe disabled.");
  EXPECT_TRUE(f.call("main", "probe_result", R"({"result":{}})").ok);
  EXPECT_EQ(*api::read_file(f.tmp.path() / "probe.json"), "{}");
  EXPECT_EQ(f.desktop.exit_code(), 0);
}

}  // namespace
}  // namespace quorin::desktop::testing
