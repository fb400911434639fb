#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "config_support.h"
#include "jobs/service_context.h"
#include "lib/json.h"
#include "lib/store.h"
#include "local_stt/managed.h"
#include "quorin/platform/sim/sim_desktop.h"
#include "quorin/platform/threads.h"
#include "service/service.h"
#include "shell/periphery/probe.h"
#include "shell/shortcuts/shortcuts.h"
#include "startup/command_line.h"
#include "startup/desktop_main.h"
#include "startup/dictation_entry.h"
#include "startup/paths.h"
#include "startup/service_port.h"
#include "startup/startup_log.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using platform::sim::SimConfig;
using platform::sim::SimPlatform;

std::vector<std::string> log_messages(const fs::path& root) {
  std::vector<std::string> out;
  std::ifstream in(startup_log_path(root));
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

using quorin::testing::eventually;

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : xdg_("XDG_DATA_HOME", (tmp_ / "xdg").string()) { options_.app_dir = tmp_ / "app"; }

  int run(const std::vector<std::string>& args, SimConfig config = idle()) {
    SimPlatform platform(config);
    int code = desktop_main(args, platform, options_);
    boxes_ = platform.error_boxes();
    return code;
  }
  static SimConfig idle() {
    SimConfig c;
    c.exit_when_idle = true;
    return c;
  }
  fs::path root() const { return tmp_ / "root"; }

  // A copy that keeps running until the test asks it to end.
  struct Running {
    explicit Running(SimConfig config) : platform(config) {}
    SimPlatform platform;
    platform::sim::SimDesktop* desktop{nullptr};
    std::future<int> code;
    // The main page answers the quit as the real one does, so the end does not wait out the
    // shell's time-out for a page that never loaded.
    int end() {
      desktop->request_exit();
      auto asked = [&] {
        auto main = desktop->sim_window("main");
        if (!main) return false;
        auto sent = main->emitted();
        return std::ranges::any_of(sent, [](const auto& e) { return e.event == "quorin-quit"; });
      };
      if (eventually(asked)) desktop->sim_windows().invoke("main", "quit_ready").wait();
      return code.get();
    }
  };
  std::unique_ptr<Running> start(const std::vector<std::string>& args, SimConfig config = {}) {
    auto r = std::make_unique<Running>(config);
    std::promise<platform::sim::SimDesktop*> made;
    r->platform.on_created = [&](platform::sim::SimDesktop& d) { made.set_value(&d); };
    r->code =
        std::async(std::launch::async, [this, args, p = &r->platform] { return desktop_main(args, *p, options_); });
    r->desktop = made.get_future().get();
    return r;
  }
  bool setup_complete() {
    return eventually([&] {
      auto lines = log_messages(root());
      return !lines.empty() && lines.back() == "setup complete";
    });
  }

  quorin::testing::TempDir tmp_;
  quorin::testing::ScopedEnv xdg_;
  StartupOptions options_;
  std::vector<std::pair<std::string, std::string>> boxes_;
};

TEST_F(StartupTest, FullStartLogsEveryStageAndInstallsTheServiceConfiguration) {
  quorin::testing::ScopedEnv inherited("QUORIN_RUNTIME_DIR", "/somewhere/else");
  EXPECT_EQ(run({"--user-root", root().string()}), 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(log_messages(root()),
            (std::vector<std::string>{"launch hidden=false autostart=false probe=false", "packaged runtime verified",
                                      "data lease acquired", "saved jobs ready", "main window and panel created",
                                      "tray installed",
                                      "desktop session=x11 shortcuts=sim keyboard_observer=sim paste=sim "
                                      "clipboard=sim focus=sim panel=sim",
                                      "setup complete"}));
  auto config = api::service_config();
  EXPECT_EQ(config->data_dir, (root() / "Data").string());
  EXPECT_EQ(config->state_dir, (root() / "State").string());
  EXPECT_EQ(config->models_dir, (root() / "Models").string());
  EXPECT_EQ(config->vocabulary_path, (root() / "Data/vocabulary.json").string());
  EXPECT_TRUE(config->desktop_in_process);
  EXPECT_EQ(config->runtime_dir, (tmp_ / "app/runtime/whisper").string());
  // The environment itself is left as it was.
  EXPECT_EQ(std::string(std::getenv("QUORIN_RUNTIME_DIR")), "/somewhere/else");
  EXPECT_TRUE(fs::exists(root() / "Data" / "desktop.lock"));
  EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(StartupTest, WindowsFollowTheStartFlags) {
  struct Case {
    std::vector<std::string> flags;
    bool visible, focused;
  };
  const Case cases[] = {{{}, true, true}, {{"--autostart"}, true, false}, {{"--hidden"}, false, false}};
  for (const auto& c : cases) {
    // A fresh shell each time; the service's data stays, as its runtime lives as long as the process.
    std::error_code ec;
    for (fs::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() != "Data") fs::remove_all(it->path());
    auto args = c.flags;
    args.insert(args.end(), {"--user-root", root().string()});
    auto running = start(args);
    ASSERT_TRUE(setup_complete());
    auto main = running->desktop->sim_window("main");
    EXPECT_EQ(main->visible(), c.visible) << c.flags.size();
    EXPECT_EQ(main->focused(), c.focused) << c.flags.size();
    EXPECT_EQ(main->spec().title, "Velloran Dictate");
    EXPECT_EQ(main->spec().size.width, 1120);
    EXPECT_TRUE(main->spec().request_hook.has_value());
    auto overlay = running->desktop->sim_window("overlay");
    EXPECT_FALSE(overlay->visible());
    EXPECT_EQ(overlay->spec().title, "Velloran Dictate recording");
    EXPECT_FALSE(overlay->spec().request_hook.has_value());
    // Centred at the bottom of the 1920 x 1040 work area, 24 pixels up.
    EXPECT_EQ(overlay->outer_position()->x, (1920 - 112) / 2);
    EXPECT_EQ(overlay->outer_position()->y, 1040 - 44 - 24);
    EXPECT_FALSE(running->desktop->sim_window("tray-menu"));  // made when first opened
    EXPECT_TRUE(running->desktop->sim_tray().installed());
    // The icon is live: a left click brings the main window forward (the menu has its own tests).
    running->desktop->sim_tray().activate();
    EXPECT_TRUE(eventually([&] { return main->visible(); }));
    EXPECT_EQ(running->end(), 0);
  }
}

TEST_F(StartupTest, SecondCopyOnTheSameRootIsRefusedWhileTheFirstRuns) {
  auto first = start({"--user-root", root().string()});
  ASSERT_TRUE(setup_complete());

  EXPECT_EQ(run({"--user-root", root().string()}), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, "Velloran Dictate");
  EXPECT_EQ(boxes_[0].second, "Velloran Dictate data is already in use.");
  EXPECT_EQ(log_messages(root()).back(), "failed: Velloran Dictate data is already in use.");

  EXPECT_EQ(first->end(), 0);  // the system asks the first copy to end
  // The lease went with it: a new copy starts.
  EXPECT_EQ(run({"--user-root", root().string()}), 0);
}

TEST_F(StartupTest, SecondCopyOnTheDefaultRootHandsOverAndEnds) {
  auto config = idle();
  config.another_copy_running = true;
  EXPECT_EQ(run({}, config), 0);
  EXPECT_TRUE(boxes_.empty());
  auto lines = log_messages(tmp_ / "xdg" / "VarnexQuorin");
  EXPECT_EQ(lines.back(), "packaged runtime verified");
}

TEST_F(StartupTest, TheCopyOnTheDefaultRootShowsItselfToASecondStartAndTakesDictationCommands) {
  auto running = start({"--hidden"});
  const auto default_root = tmp_ / "xdg" / "VarnexQuorin";
  ASSERT_TRUE(eventually([&] {
    auto lines = log_messages(default_root);
    return !lines.empty() && lines.back() == "setup complete";
  }));
  auto main = running->desktop->sim_window("main");
  ASSERT_FALSE(main->visible());
  running->desktop->second_copy_started();
  EXPECT_TRUE(eventually([&] { return main->visible() && main->focused(); }));

  auto commands = [&] {
    std::vector<std::string> out;
    for (const auto& e : main->emitted())
      if (e.event == "quorin-command") out.push_back(json::Value::parse(e.payload)["action"]);
    return out;
  };
  auto idle = json::Value{{"message",
                           {{"version", 1},
                            {"epoch", "5d3b1f0e-7a2c-4c9e-9b1a-2f6e8d4c3a10"},
                            {"kind", "snapshot"},
                            {"revision", 1},
                            {"state", "idle"},
                            {"session_id", nullptr}}}};
  ASSERT_TRUE(running->desktop->sim_windows().invoke("main", "session_event", idle.dump()).get().ok);
  running->desktop->dictation_sent(platform::DictationCommand::start);
  EXPECT_TRUE(eventually([&] { return commands() == std::vector<std::string>{"start"}; }));
  running->desktop->dictation_sent(platform::DictationCommand::cancel);
  EXPECT_TRUE(eventually([&] { return commands() == std::vector<std::string>{"start", "cancel"}; }));
  EXPECT_EQ(running->end(), 0);
}

TEST(DictationCommandLineTest, TheRunningCopyTakesTheCommandOrTheUserIsToldWhy) {
  using platform::DictationCommand;
  using platform::InstanceError;
  using platform::InstanceFailure;
  std::vector<DictationCommand> taken;
  auto deliver = [&](DictationCommand c) -> std::expected<void, InstanceError> {
    taken.push_back(c);
    return {};
  };
  for (auto [name, command] : {std::pair{"start", DictationCommand::start},
                               {"stop", DictationCommand::stop},
                               {"toggle", DictationCommand::toggle},
                               {"cancel", DictationCommand::cancel}}) {
    auto outcome = run_dictation_command({"--dictation", name}, deliver);
    EXPECT_EQ(outcome.status, 0) << name;
    EXPECT_EQ(outcome.message, "");
    EXPECT_EQ(taken.back(), command);
  }
  taken.clear();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--dictation"}, {"--dictation", "begin"}, {"--dictation", "Start"}, {"--dictation", "start", "stop"}}) {
    auto outcome = run_dictation_command(args, deliver);
    EXPECT_EQ(outcome.status, 2) << args.size();
    EXPECT_EQ(outcome.message, "Usage: Velloran Dictate --dictation start|stop|toggle|cancel");
  }
  EXPECT_TRUE(taken.empty());

  auto none = run_dictation_command({"--dictation", "start"}, [](DictationCommand) {
    return std::expected<void, InstanceError>(std::unexpect, InstanceError{InstanceFailure::not_running, "x"});
  });
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.message, kNotRunning);
  auto unreachable = run_dictation_command({"--dictation", "stop"}, [](DictationCommand) {
    return std::expected<void, InstanceError>(std::unexpect,
                                              InstanceError{InstanceFailure::unreachable, "no session bus"});
  });
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.message, "Velloran Dictate could not pass the command to its running copy: no session bus");
  EXPECT_TRUE(is_dictation_command_line({"--dictation", "start"}));
  EXPECT_FALSE(is_dictation_command_line({"--hidden", "--dictation", "start"}));
}

TEST_F(StartupTest, FailuresAreLoggedShownAndEndWithStatusOne) {
  EXPECT_EQ(run({"--user-root", root().string(), "--hidden"}), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].second, kUsageMessage);
  EXPECT_EQ(log_messages(root()).back(), std::string("failed: ") + kUsageMessage);

  EXPECT_EQ(run({"--bogus"}), 1);
  EXPECT_EQ(log_messages(tmp_ / "xdg" / "VarnexQuorin").back(), std::string("failed: ") + kUsageMessage);

  auto config = idle();
  config.fail_create = true;
  EXPECT_EQ(run({"--user-root", root().string()}, config), 1);
  EXPECT_EQ(boxes_.back().second, kCannotInitializeShell);

  fs::create_directories(tmp_ / "app");
  std::ofstream(tmp_ / "app" / "runtime-manifest.json") << "{}";
  EXPECT_EQ(run({"--user-root", root().string()}), 1);
  EXPECT_EQ(boxes_.back().second, "Runtime manifest is invalid.");
}

TEST_F(StartupTest, PackagedBuildsNeedTheirManifest) {
  options_.manifest_required = true;
  EXPECT_EQ(run({"--user-root", root().string()}), 1);
  EXPECT_EQ(boxes_.back().second, "A packaged runtime file is missing. Repair the installation.");
}

TEST_F(StartupTest, RootThatCannotBeMadePrivateIsRefused) {
  fs::create_directories(tmp_ / "real");
  fs::create_directory_symlink(tmp_ / "real", tmp_ / "link");
  EXPECT_EQ(run({"--user-root", (tmp_ / "link").string()}), 1);
  EXPECT_EQ(boxes_.back().second, kCannotProtectStorage);
}

TEST_F(StartupTest, FailedProbeStartWritesProbeFileAndEndsWithStatusTwo) {
  fs::create_directories(tmp_ / "probe");
  EXPECT_EQ(run({"--dictation-probe", (tmp_ / "probe").string()}), 2);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(*api::read_file(tmp_ / "probe" / "probe.json"), R"({"startup":false})");
  EXPECT_EQ(run({"--probe"}), 2);
}

TEST_F(StartupTest, ProbeRunInjectsItsHarnessAndEndsWithTheResult) {
  options_.probe_timing = ProbeTiming{std::chrono::milliseconds(1), std::chrono::hours(1)};
  auto running = start({"--probe", root().string()});
  auto* desktop = running->desktop;
  ASSERT_TRUE(eventually([&] {
    auto main = desktop->sim_window("main");
    return main && !main->scripts().empty();
  }));
  EXPECT_EQ(desktop->sim_window("main")->scripts()[0], probe_harness_script());
  EXPECT_FALSE(desktop->sim_window("main")->visible());
  EXPECT_FALSE(desktop->sim_window("tray-menu"));  // probe runs stop before the tray
  auto answer = desktop->sim_windows().invoke("main", "probe_result", R"({"result":{"react_mounted":true}})").get();
  EXPECT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(running->code.get(), 0);
  EXPECT_EQ(*api::read_file(root() / "probe.json"), R"({"react_mounted":true})");
  EXPECT_EQ(log_messages(root()).back(), "main window and panel created");
}

TEST_F(StartupTest, ProbeWithoutResultEndsWithStatusTwo) {
  options_.probe_timing = ProbeTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
  SimPlatform platform;
  EXPECT_EQ(desktop_main({"--probe", root().string()}, platform, options_), 2);
}

TEST_F(StartupTest, MissingTrayAndKeyObserverAreToldOnceAndStartGoesOn) {
  SimConfig config;
  config.tray_available = false;
  config.keyboard_observer_available = false;
  auto running = start({"--user-root", root().string()}, config);
  ASSERT_TRUE(setup_complete());
  auto lines = log_messages(root());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "tray unavailable"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "keyboard observer unavailable"), lines.end());
  auto dialogs = running->desktop->sim_dialogs().shown();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].first, "Velloran Dictate");
  EXPECT_NE(dialogs[0].second.find("tray icon"), std::string::npos);
  EXPECT_NE(dialogs[1].second.find("keyboard"), std::string::npos);
  // With no tray to return from, closing the main window minimises it, so it can be brought back.
  running->desktop->sim_windows().window_event("main", platform::WindowEvent::close_requested);
  EXPECT_TRUE(eventually([&] { return running->desktop->sim_window("main")->minimized(); }));
  EXPECT_EQ(running->code.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_EQ(running->end(), 0);
}

// A desktop that keeps shortcuts to itself: the log names what serves each capability, and the one
// word to the user is the commands to bind, with the program's path, not the keyboard notice.
TEST_F(StartupTest, WithoutItsOwnShortcutsTheUserIsGivenTheCommandsToBind) {
  SimConfig config;
  config.keyboard_observer_available = false;
  config.mechanisms = {"wayland", "", "", "zwp_virtual_keyboard_v1", "ext_data_control_v1", "", "zwlr_layer_shell_v1"};
  auto running = start({"--user-root", root().string()}, config);
  ASSERT_TRUE(setup_complete());
  auto lines = log_messages(root());
  EXPECT_NE(std::ranges::find(lines,
                              "desktop session=wayland shortcuts=none keyboard_observer=none "
                              "paste=zwp_virtual_keyboard_v1 clipboard=ext_data_control_v1 focus=none "
                              "panel=zwlr_layer_shell_v1"),
            lines.end());
  EXPECT_NE(std::ranges::find(lines, "keyboard observer unavailable"), lines.end());
  auto dialogs = running->desktop->sim_dialogs().shown();
  ASSERT_EQ(dialogs.size(), 1u);
  const auto program = fs::read_symlink("/proc/self/exe").string();
  for (auto command : {"start", "stop", "toggle", "cancel"})
    EXPECT_NE(dialogs[0].second.find(program + " --dictation " + command), std::string::npos) << dialogs[0].second;
  EXPECT_EQ(dialogs[0].second.find("modifier keys"), std::string::npos);

  // The settings page reads the same, with the commands to bind.
  auto answer = running->desktop->sim_windows().invoke("main", "shortcut_desktop_get").get();
  ASSERT_TRUE(answer.ok);
  auto desktop = json::Value::parse(answer.value);
  EXPECT_EQ(desktop["session"], "wayland");
  EXPECT_EQ(desktop["own_shortcuts"], false);
  EXPECT_EQ(desktop["observing_keys"], false);
  EXPECT_EQ(desktop["paste"], "zwp_virtual_keyboard_v1");
  EXPECT_EQ(desktop["commands"]["stop"], program + " --dictation stop");
  EXPECT_EQ(running->end(), 0);
}

// A desktop whose shortcut service answers after start-up: nothing waits for it, the word to the
// user waits for its answer, and the settings follow it.
TEST_F(StartupTest, AShortcutServiceAnsweringLateIsFollowedAndTheUserToldOnce) {
  const platform::DesktopMechanisms asking{
      "wayland", "", "", "zwp_virtual_keyboard_v1", "ext_data_control_v1", "", "zwlr_layer_shell_v1", "asking"};
  struct Case {
    const char* shortcuts;
    const char* answer;
    const char* dialog;  // what the one dialog says
    bool own;
  };
  for (const Case& c : {Case{"org.freedesktop.portal.GlobalShortcuts", "", "cannot watch the keyboard", true},
                        Case{"", "silent", "--dictation start", false}}) {
    SCOPED_TRACE(c.answer);
    SimConfig config;
    config.keyboard_observer_available = false;
    config.mechanisms = asking;
    auto running = start({"--user-root", root().string()}, config);
    ASSERT_TRUE(setup_complete());
    auto& desktop = *running->desktop;
    EXPECT_TRUE(desktop.sim_dialogs().shown().empty());
    auto read = [&] {
      auto answer = desktop.sim_windows().invoke("main", "shortcut_desktop_get").get();
      EXPECT_TRUE(answer.ok);
      return json::Value::parse(answer.value);
    };
    EXPECT_EQ(read()["shortcuts_answer"], "asking");
    // The recording shortcut waits in the desktop's registrar for its answer.
    EXPECT_FALSE(desktop.sim_shortcuts().registered().empty());

    auto answered = asking;
    answered.shortcuts = c.shortcuts;
    answered.shortcuts_answer = c.answer;
    desktop.change_mechanisms(answered);
    ASSERT_TRUE(eventually([&] { return desktop.sim_dialogs().shown().size() == 1; }));
    EXPECT_NE(desktop.sim_dialogs().shown()[0].second.find(c.dialog), std::string::npos);
    auto lines = log_messages(root());
    EXPECT_NE(std::ranges::find(
                  lines, "desktop session=wayland shortcuts=" + std::string(*c.shortcuts ? c.shortcuts : "none") +
                             " keyboard_observer=none paste=zwp_virtual_keyboard_v1 "
                             "clipboard=ext_data_control_v1 focus=none panel=zwlr_layer_shell_v1"),
              lines.end());
    auto now = read();
    EXPECT_EQ(now["shortcuts_answer"], c.answer);
    EXPECT_EQ(now["own_shortcuts"], c.own);
    // Told once: a later change (the user revoking the shortcuts) logs, and asks nothing more.
    answered.shortcuts = "";
    answered.shortcuts_answer = "declined";
    desktop.change_mechanisms(answered);
    EXPECT_EQ(read()["shortcuts_answer"], "declined");
    EXPECT_EQ(desktop.sim_dialogs().shown().size(), 1u);
    EXPECT_EQ(running->end(), 0);
  }
}

// Where the desktop asks the user before the paste keystroke (its remote control portal), the
// settings say how that stands, and a refusal can be asked again.
TEST_F(StartupTest, ARefusedPasteKeyboardIsShownAndAskedForAgain) {
  SimConfig config;
  config.mechanisms = {"wayland", "", "", "org.freedesktop.portal.RemoteDesktop", "", "", ""};
  auto running = start({"--user-root", root().string()}, config);
  ASSERT_TRUE(setup_complete());
  auto& desktop = *running->desktop;
  auto consent = [&](const char* command) {
    auto answer = desktop.sim_windows().invoke("main", command).get();
    EXPECT_TRUE(answer.ok) << answer.value;
    return json::Value::parse(answer.value)["paste_consent"];
  };
  EXPECT_EQ(consent("shortcut_desktop_get"), "");
  // Asking where nothing asks does nothing.
  EXPECT_EQ(consent("paste_consent_ask"), "");
  EXPECT_EQ(desktop.paste_consent_asks(), 0);
  desktop.set_paste_consent(platform::PasteConsent::refused);
  EXPECT_EQ(consent("shortcut_desktop_get"), "refused");
  EXPECT_EQ(consent("paste_consent_ask"), "asking");
  EXPECT_EQ(desktop.paste_consent_asks(), 1);
  desktop.set_paste_consent(platform::PasteConsent::granted);
  EXPECT_EQ(consent("shortcut_desktop_get"), "granted");
  EXPECT_EQ(running->end(), 0);
}

TEST(DictationCommandLineTest, TheProgramsPathIsQuotedForTheDesktopsShell) {
  using platform::DictationCommand;
  EXPECT_EQ(dictation_command_line("/opt/quorin/quorin", DictationCommand::toggle),
            "/opt/quorin/quorin --dictation toggle");
  EXPECT_EQ(dictation_command_line("/home/a b/it's/quorin", DictationCommand::start),
            R"('/home/a b/it'\''s/quorin' --dictation start)");
  EXPECT_EQ(dictation_command_line("/x/$HOME;rm/quorin", DictationCommand::cancel),
            "'/x/$HOME;rm/quorin' --dictation cancel");
}

TEST_F(StartupTest, UnreadablePreferencesAreSetAsideAndSavedOnesSurviveARestart) {
  fs::create_directories(root() / "State");
  std::ofstream(root() / "State" / "preferences.json") << "{not json";
  auto first = start({"--user-root", root().string()});
  ASSERT_TRUE(setup_complete());
  auto dialogs = first->desktop->sim_dialogs().shown();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_NE(dialogs[0].second.find("preferences.json.damaged-"), std::string::npos) << dialogs[0].second;
  auto saved = first->desktop->sim_windows().invoke(
      "main", "preferences_save",
      R"({"preferences":{"recording":"Ctrl+Alt+R","cancel":"Ctrl+Alt+C","toggle":true,"position":null}})");
  ASSERT_TRUE(saved.get().ok);
  EXPECT_EQ(first->end(), 0);

  auto second = start({"--user-root", root().string()});
  ASSERT_TRUE(setup_complete());
  EXPECT_TRUE(second->desktop->sim_dialogs().shown().empty());  // told once
  auto answer = second->desktop->sim_windows().invoke("main", "preferences_get").get();
  ASSERT_TRUE(answer.ok) << answer.value;
  auto stored = json::parse_strict(answer.value);
  EXPECT_EQ((*stored)["recording"], "Ctrl+Alt+R");
  EXPECT_EQ((*stored)["cancel"], "Ctrl+Alt+C");
  EXPECT_EQ((*stored)["toggle"], true);
  EXPECT_EQ(second->end(), 0);
}

TEST(StartupLogTest, LogOverItsLimitStartsAfresh) {
  quorin::testing::TempDir tmp;
  FakeClock clock(1234);
  fs::create_directories(tmp / "State");
  std::ofstream(startup_log_path(tmp.path())) << std::string(kStartupLogLimit, 'x');
  log_startup(tmp.path(), "kept", clock);
  EXPECT_EQ(fs::file_size(startup_log_path(tmp.path())), kStartupLogLimit + 10);
  log_startup(tmp.path(), "fresh", clock);
  EXPECT_EQ(*api::read_file(startup_log_path(tmp.path())), "1234 fresh\n");
}

// A failure logged before anything made the root creates it owner-only, whatever the mask.
TEST(StartupLogTest, MissingRootIsCreatedPrivate) {
  quorin::testing::TempDir tmp;
  auto old_mask = ::umask(022);
  log_startup(tmp / "new" / "root", "failed: x");
  ::umask(old_mask);
  for (auto dir : {tmp / "new", tmp / "new" / "root", tmp / "new" / "root" / "State"})
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all) << dir;
  EXPECT_EQ(fs::status(startup_log_path(tmp / "new" / "root")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(LocalEngineHoldTest, ACaptureHoldsOffModelChangesUntilItEnds) {
  quorin::testing::TempDir tmp;
  api::testing::ScopedConfig data(api::testing::Variables{{"QUORIN_DATA_DIR", (tmp.path() / "Data").string()}});
  EXPECT_FALSE(local_engine_port()->hold());  // no engine built yet: nothing to hold
  auto context = api::service_context();
  ASSERT_TRUE(context);
  auto engine = (*context)->managed;
  ASSERT_TRUE(engine);
  auto release = local_engine_port()->hold();
  ASSERT_TRUE(release);
  auto refused = engine->require_no_active_recording();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Finish recording before changing, importing or deleting models.");
  release();
  EXPECT_TRUE(engine->require_no_active_recording());
}

TEST(DataRootTest, FollowsTheBaseDirectoryRules) {
  using quorin::testing::ScopedEnv;
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(*default_data_root(), fs::path("/data/xdg/VarnexQuorin"));
  }
  for (std::optional<std::string> xdg :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/dir")}) {
    ScopedEnv x("XDG_DATA_HOME", xdg);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(*default_data_root(), fs::path("/home/u/.local/share/VarnexQuorin"));
  }
  ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto none = default_data_root();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "User data directory unavailable.");
}

}  // namespace
}  // namespace quorin::desktop
