#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "config_support.h"
#include "jobs/service_context.h"
#include "launcher/command_line.h"
#include "launcher/entry.h"
#include "lib/json.h"
#include "lib/store.h"
#include "local_stt/managed.h"
#include "quorin/platform/sim/sim_desktop.h"
#include "quorin/platform/threads.h"
#include "service/service.h"
#include "shell/periphery/probe.h"
#include "shell/shortcuts/shortcuts.h"
#include "startup/desktop_main.h"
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
  // What the window reads of this desktop, from `command` (the read, or one that answers it).
  static json::Value desktop_report(Running& running, const char* command = "shortcut_desktop_get") {
    auto answer = running.desktop->sim_windows().invoke("main", command).get();
    EXPECT_TRUE(answer.ok) << answer.value;
    return json::Value::parse(answer.value);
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
                                      "desktop session=x11 shortcuts=XGrabKey keyboard_observer=XInput2 paste=XTest "
                                      "clipboard=X11 CLIPBOARD focus=_NET_ACTIVE_WINDOW panel=X11 window",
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
  // It takes the commands sent with its "--user-root", but hands nothing over to another copy.
  EXPECT_EQ(first->desktop->claimed_identifier(), instance_identifier(root()));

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
  EXPECT_EQ(running->desktop->claimed_identifier(), "com.varnex.quorin");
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

// The launcher's own command lines: the help and the version on standard output, a dictation
// command handed to the copy on the same data root, usage errors with status 2; the desktop
// program's command lines go on to it. Options come in any order, a value after its option or
// joined to it with "=".
TEST(LauncherCommandLineTest, AnswersItsOwnCommandLinesAndPassesTheRestOn) {
  using platform::DictationCommand;
  using platform::InstanceFailure;
  std::vector<std::pair<std::string, DictationCommand>> sent;
  std::optional<InstanceFailure> failure;
  auto send = [&](const std::string& id, DictationCommand c) -> std::expected<void, InstanceFailure> {
    if (failure) return std::unexpected(*failure);
    sent.emplace_back(id, c);
    return {};
  };
  using Args = std::vector<std::string>;
  const std::string usage =
      "Usage: quorin [--hidden] [--autostart] [--user-root <absolute directory>]\n"
      "       quorin [--user-root <absolute directory>] --dictation start|stop|toggle|cancel\n"
      "       quorin --help | --version\n";
  for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"--user-root", "/r", "--help"}}) {
    auto help = answer_command_line(args, send);
    ASSERT_TRUE(help);
    EXPECT_EQ(help->status, 0);
    EXPECT_TRUE(help->out.starts_with(usage + "\n")) << help->out;
    for (auto option : {"--dictation", "--user-root", "--hidden", "--autostart", "-h, --help", "--version"})
      EXPECT_NE(help->out.find(std::string("  ") + option), std::string::npos) << option;
  }
  EXPECT_EQ(answer_command_line({"--version"}, send), (LauncherAnswer{0, "Velloran Dictate 0.36.0\n", ""}));

  for (auto [name, command] : {std::pair{"start", DictationCommand::start},
                               {"stop", DictationCommand::stop},
                               {"toggle", DictationCommand::toggle},
                               {"cancel", DictationCommand::cancel}}) {
    EXPECT_EQ(answer_command_line({"--dictation", name}, send), LauncherAnswer{}) << name;
    EXPECT_EQ(sent.back(), std::pair(std::string("com.varnex.quorin"), command));
  }
  // A copy on another root is reached under that root's identifier, however the line and the root
  // are written.
  for (const Args& args :
       {Args{"--user-root", "/data/q", "--dictation", "stop"}, Args{"--dictation", "stop", "--user-root", "/data/q"},
        Args{"--dictation=stop", "--user-root=/data/q/"}}) {
    EXPECT_EQ(answer_command_line(args, send), LauncherAnswer{}) << args[0];
    EXPECT_EQ(sent.back(), std::pair(instance_identifier(fs::path("/data/q")), DictationCommand::stop));
  }
  EXPECT_TRUE(sent.back().first.starts_with("com.varnex.quorin.root_")) << sent.back().first;
  EXPECT_EQ(instance_identifier(fs::path("/data/q/")), instance_identifier(fs::path("/data//./q")));
  EXPECT_NE(instance_identifier(fs::path("/data/q")), instance_identifier(fs::path("/data/r")));
  sent.clear();

  // Each usage error names the program and what was wrong, then every form of the line.
  const std::string relative = R"(--user-root "relative": User root must be absolute.)";
  for (const auto& [args, err] : std::vector<std::pair<Args, std::string>>{
           {{"--bogus"}, R"(unknown option "--bogus")"},
           {{"-x"}, R"(unknown option "-x")"},
           {{"-h", "--help"}, "--help is given twice"},
           {{"--HIDDEN"}, R"(unknown option "--HIDDEN")"},
           {{"/a"}, R"(unexpected argument "/a")"},
           {{"--user-root", "/a", "/b"}, R"(unexpected argument "/b")"},
           {{"--hidden=yes"}, R"(--hidden takes no value: "--hidden=yes")"},
           {{"--autostart", "--autostart"}, "--autostart is given twice"},
           {{"--user-root=/a", "--user-root", "/b"}, "--user-root is given twice"},
           {{"--user-root"}, "--user-root needs an absolute directory"},
           {{"--user-root", "relative"}, relative},
           {{"--hidden", "--user-root=relative"}, relative},
           {{"--dictation"}, "--dictation needs a command: start, stop, toggle or cancel"},
           {{"--dictation", "begin"}, R"("begin" is not a dictation command: give start, stop, toggle or cancel)"},
           {{"--dictation=Start"}, R"("Start" is not a dictation command: give start, stop, toggle or cancel)"},
           {{"--dictation", "start", "stop"}, R"(unexpected argument "stop")"},
           {{"--dictation", "stop", "--user-root", "relative"}, relative},
           {{"--hidden", "--dictation", "start"}, "--dictation cannot be given with --hidden"},
           {{"--dictation=stop", "--autostart"}, "--dictation cannot be given with --autostart"},
       })
    EXPECT_EQ(answer_command_line(args, send),
              (LauncherAnswer{2, "", "quorin: " + err + "\n" + usage + "Run quorin --help to see the options.\n"}))
        << args[0];
  EXPECT_TRUE(sent.empty());
  // The start-up's lines, and every probe run's, whatever else it holds: its failures are written
  // where its caller reads them.
  for (const Args& args :
       {Args{}, Args{"--hidden", "--autostart"}, Args{"--autostart", "--hidden"}, Args{"--user-root", "/r", "--hidden"},
        Args{"--user-root=/r"}, Args{"--probe", "/p"}, Args{"--hidden", "--probe=/p"}, Args{"--dictation-probe", "/p"},
        Args{"--probe"}, Args{"--bogus", "--probe", "/p"}})
    EXPECT_FALSE(answer_command_line(args, send)) << args.size();

  // Failures in the user's words, never the bus library's.
  for (auto [why, err] : {std::pair{InstanceFailure::not_running, std::string(kNotRunning)},
                          {InstanceFailure::no_session, std::string(kNoSession)},
                          {InstanceFailure::no_answer, std::string(kNoAnswer)},
                          {InstanceFailure::superseded, std::string(kSuperseded)},
                          {InstanceFailure::busy, std::string(kBusy)}}) {
    failure = why;
    EXPECT_EQ(answer_command_line({"--dictation", "start"}, send), (LauncherAnswer{1, "", err + "\n"}));
  }
  EXPECT_EQ(std::string(kNoSession),
            "Velloran Dictate could not reach your desktop session, so the command was not passed on. Run it "
            "from within your desktop session; if it keeps failing, log out and in again.");
}

TEST_F(StartupTest, FailuresAreLoggedShownAndEndWithStatusOne) {
  const std::string bogus = R"(quorin: unknown option "--bogus")";
  EXPECT_EQ(run({"--user-root", root().string(), "--bogus"}), 1);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].second, bogus);
  EXPECT_EQ(log_messages(root()).back(), "failed: " + bogus);

  EXPECT_EQ(run({"--bogus"}), 1);
  EXPECT_EQ(log_messages(tmp_ / "xdg" / "VarnexQuorin").back(), "failed: " + bogus);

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
  // A probe run wherever it stands on the line, in either form.
  fs::remove(tmp_ / "probe" / "probe.json");
  EXPECT_EQ(run({"--hidden", "--probe=" + (tmp_ / "probe").string(), "--bogus"}), 2);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(*api::read_file(tmp_ / "probe" / "probe.json"), R"({"startup":false})");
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
  // Said in the window, not in dialogs that take the focus: the report the window reads says so.
  EXPECT_TRUE(running->desktop->sim_dialogs().shown().empty());
  auto desktop = desktop_report(*running);
  EXPECT_EQ(desktop["tray"], false);
  EXPECT_EQ(desktop["notice"], "keys");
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
  using enum platform::Mechanism;
  config.mechanisms = {platform::Session::wayland, none, none, virtual_keyboard, data_control, none, layer_shell};
  auto running = start({"--user-root", root().string()}, config);
  ASSERT_TRUE(setup_complete());
  auto lines = log_messages(root());
  EXPECT_NE(std::ranges::find(lines,
                              "desktop session=wayland shortcuts=none keyboard_observer=none "
                              "paste=zwp_virtual_keyboard_v1 clipboard=zwlr_data_control_manager_v1 focus=none "
                              "panel=layer-shell"),
            lines.end());
  EXPECT_NE(std::ranges::find(lines, "keyboard observer unavailable"), lines.end());
  EXPECT_TRUE(running->desktop->sim_dialogs().shown().empty());

  // The window reads the commands to bind, and its notice of them is due until the user closes it;
  // the copy on this root is reached with it.
  const auto program = fs::read_symlink("/proc/self/exe").string() + " --user-root " + root().string();
  auto desktop = desktop_report(*running);
  EXPECT_EQ(desktop["notice"], "commands");
  EXPECT_EQ(desktop["tray"], true);
  EXPECT_EQ(desktop["session"], "wayland");
  EXPECT_EQ(desktop["own_shortcuts"], false);
  EXPECT_EQ(desktop["observing_keys"], false);
  EXPECT_EQ(desktop["paste"], "zwp_virtual_keyboard_v1");
  EXPECT_EQ(desktop["commands"]["stop"], program + " --dictation stop");
  EXPECT_EQ(desktop_report(*running, "shortcut_notice_dismiss")["notice"], "");
  EXPECT_EQ(desktop_report(*running)["notice"], "");
  EXPECT_EQ(running->end(), 0);
}

// A desktop whose shortcut service answers after start-up: nothing waits for it, the word to the
// user waits for its answer, and the settings follow it.
TEST_F(StartupTest, AShortcutServiceAnsweringLateIsFollowedAndTheUserToldOnce) {
  using enum platform::Mechanism;
  using platform::ShortcutsAnswer;
  const platform::DesktopMechanisms asking{
      platform::Session::wayland, none, none, virtual_keyboard, data_control, none, layer_shell,
      ShortcutsAnswer::asking};
  struct Case {
    platform::Mechanism shortcuts;
    ShortcutsAnswer answer;
    const char* notice;  // the window's notice once answered
    bool own;
  };
  for (const Case& c : {Case{portal_shortcuts, ShortcutsAnswer::none, "keys", true},
                        Case{none, ShortcutsAnswer::silent, "commands", false}}) {
    SCOPED_TRACE(platform::name(c.answer));
    SimConfig config;
    config.keyboard_observer_available = false;
    config.mechanisms = asking;
    auto running = start({"--user-root", root().string()}, config);
    ASSERT_TRUE(setup_complete());
    auto& desktop = *running->desktop;
    EXPECT_TRUE(desktop.sim_dialogs().shown().empty());
    auto read = [&] { return desktop_report(*running); };
    EXPECT_EQ(read()["shortcuts_answer"], "asking");
    EXPECT_EQ(read()["notice"], "");
    // The recording shortcut waits in the desktop's registrar for its answer.
    EXPECT_FALSE(desktop.sim_shortcuts().registered().empty());
    // The session is there and the desktop asks the user to confirm the keys: none works yet.
    auto confirming = asking;
    confirming.shortcuts = portal_shortcuts;
    desktop.change_mechanisms(confirming);
    EXPECT_EQ(read()["shortcuts_answer"], "asking");
    EXPECT_EQ(read()["notice"], "");

    auto answered = asking;
    answered.shortcuts = c.shortcuts;
    answered.shortcuts_answer = c.answer;
    desktop.change_mechanisms(answered);
    ASSERT_TRUE(eventually([&] { return read()["notice"] == c.notice; }));
    auto lines = log_messages(root());
    EXPECT_NE(std::ranges::find(lines, "desktop session=wayland shortcuts=" +
                                           std::string(c.shortcuts == none ? "none" : platform::name(c.shortcuts)) +
                                           " keyboard_observer=none paste=zwp_virtual_keyboard_v1 "
                                           "clipboard=zwlr_data_control_manager_v1 focus=none panel=layer-shell"),
              lines.end());
    auto now = read();
    EXPECT_EQ(now["shortcuts_answer"], std::string(platform::name(c.answer)));
    EXPECT_EQ(now["own_shortcuts"], c.own);
    // A later change (the user revoking the shortcuts) is followed; nothing takes the focus.
    answered.shortcuts = none;
    answered.shortcuts_answer = ShortcutsAnswer::declined;
    desktop.change_mechanisms(answered);
    EXPECT_EQ(read()["shortcuts_answer"], "declined");
    EXPECT_EQ(read()["notice"], "commands");
    EXPECT_TRUE(desktop.sim_dialogs().shown().empty());
    EXPECT_EQ(running->end(), 0);
  }
}

// Where the desktop asks the user before the paste keystroke (its remote control portal), the
// settings say how that stands, and a refusal can be asked again.
TEST_F(StartupTest, ARefusedPasteKeyboardIsShownAndAskedForAgain) {
  SimConfig config;
  config.mechanisms = {platform::Session::wayland, platform::Mechanism::none, platform::Mechanism::none,
                       platform::Mechanism::portal_keyboard};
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

// The notice of the commands to bind is given at each start until the desktop runs one of them:
// then it goes at once, stays away at the next start, and comes back at a start after a run in
// which none came. Closed for good, it never comes back. The report names the desktop, for the
// binding lines the window gives.
TEST_F(StartupTest, TheCommandsNoticeGoesOnceTheDesktopRunsOneAndCanBeClosedForGood) {
  quorin::testing::ScopedEnv sway("SWAYSOCK", std::nullopt);
  quorin::testing::ScopedEnv current("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  SimConfig config;
  config.keyboard_observer_available = false;
  using enum platform::Mechanism;
  config.mechanisms = {platform::Session::wayland, none, none, virtual_keyboard, data_control, none, layer_shell};
  // One start: the notice it opens with, then `during` (which may answer the notice after it).
  auto start_with = [&](const std::function<std::string(Running&)>& during = {}) {
    auto running = start({"--user-root", root().string()}, config);
    EXPECT_TRUE(setup_complete());
    auto report = desktop_report(*running);
    EXPECT_EQ(report["desktop"], "gnome");
    std::vector<std::string> notices{report["notice"].get<std::string>()};
    if (during) notices.push_back(during(*running));
    EXPECT_EQ(running->end(), 0);
    return notices;
  };
  auto announced = [](Running& r) {
    auto sent = r.desktop->sim_window("main")->emitted();
    return std::ranges::count_if(sent, [](const auto& e) { return e.event == "quorin-desktop"; });
  };
  EXPECT_EQ(start_with([&](Running& r) {
              const auto before = announced(r);
              r.desktop->dictation_sent(platform::DictationCommand::cancel);  // nothing to discard
              EXPECT_TRUE(eventually([&] { return announced(r) > before; }));
              return desktop_report(r)["notice"].get<std::string>();
            }),
            (std::vector<std::string>{"commands", ""}));
  EXPECT_EQ(start_with(), std::vector<std::string>{""});
  EXPECT_EQ(start_with([&](Running& r) {
              return desktop_report(r, "shortcut_notice_close_for_good")["notice"].get<std::string>();
            }),
            (std::vector<std::string>{"commands", ""}));
  EXPECT_EQ(start_with(), std::vector<std::string>{""});
}

TEST(DesktopFamilyTest, TheDesktopIsKnownFromItsNameOrSwaysSocket) {
  struct Case {
    const char* current;
    bool sway_socket;
    const char* family;
  };
  for (const auto& c :
       {Case{"sway", false, "sway"}, Case{"", true, "sway"}, Case{"quorin-test", true, "sway"},
        Case{"wlroots", false, "sway"}, Case{"ubuntu:GNOME", false, "gnome"}, Case{"KDE", false, "kde"},
        Case{"X-Cinnamon", false, ""}, Case{"", false, ""}, Case{"GNOME-Flashback:GNOME", false, "gnome"}})
    EXPECT_EQ(desktop_family_of(c.current, c.sway_socket), c.family) << c.current << " " << c.sway_socket;
}

TEST(DictationCommandLineTest, TheProgramsPathIsQuotedForTheDesktopsShell) {
  using platform::DictationCommand;
  EXPECT_EQ(dictation_command_line({"/opt/quorin/quorin", std::nullopt}, DictationCommand::toggle),
            "/opt/quorin/quorin --dictation toggle");
  EXPECT_EQ(dictation_command_line({"/home/a b/it's/quorin", std::nullopt}, DictationCommand::start),
            R"('/home/a b/it'\''s/quorin' --dictation start)");
  EXPECT_EQ(dictation_command_line({"/x/$HOME;rm/quorin", std::nullopt}, DictationCommand::cancel),
            "'/x/$HOME;rm/quorin' --dictation cancel");
  // A copy on another root is reached with it.
  EXPECT_EQ(dictation_command_line({"/opt/quorin/quorin", fs::path("/data/my root")}, DictationCommand::stop),
            "/opt/quorin/quorin --user-root '/data/my root' --dictation stop");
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
