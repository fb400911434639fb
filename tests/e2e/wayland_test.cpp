// Dictations in the real program on the Wayland test desktop (sway): started and stopped by the
// compositor's own key bindings running the program's command line, as a user binds them there,
// and pasted into a native GTK entry and into foot; and once with the program under XWayland.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "cloud_fake.h"
#include "compositor.h"
#include "dictation.h"
#include "dictation_commands.h"
#include "lib/store.h"
#include "program.h"
#include "timecode_microphone.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;
using desk::BindingEdge;
using desk::Child;
using nlohmann::json;

constexpr const char* kOldText = "Dear team, ";
constexpr const char* kCloudText = "The meeting moves to Thursday.";
constexpr const char* kEarlierCopy = "earlier copy";
// The binding the tests give the dictation commands.
constexpr const char* kBinding = "ctrl+F9";
// The start-up log's mechanisms.
constexpr const char* kWaylandMechanisms =
    "desktop session=wayland shortcuts=none keyboard_observer=none paste=zwp_virtual_keyboard_v1 "
    "clipboard=zwlr_data_control_manager_v1 focus=zwlr_foreign_toplevel_manager_v1 panel=layer-shell";

class WaylandProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    auto opened = desk::Compositor::open();
    if (!opened) GTEST_SKIP() << opened.error();
    compositor.emplace(std::move(*opened));
    session = desk::session();
    ASSERT_TRUE(session);
    // The default root, where the program is the user's single copy that commands reach.
    xdg = tmp / "xdg";
    root = xdg / "VarnexQuorin";
    ASSERT_TRUE(prepare_root(root));
    speech = tmp / "speech.wav";
    auto spoken = speak(speech, "Please move the meeting to Thursday.");
    ASSERT_TRUE(spoken) << spoken.error();
    cloud.set_transcript(kCloudText);
    ASSERT_TRUE(configure_cloud(root));
  }

  void TearDown() override {
    // The compositor serves the session's later tests.
    for (const auto& [chord, edge] : bound) (void)compositor->unbind(chord, edge);
    if (program && program->running()) {
      program->signal(SIGTERM);
      program->wait(30s);
    }
  }

  // Hold to talk: the recording command's start and stop are the press and the release.
  void hold_to_talk() {
    write_private(root / "State" / "preferences.json", R"({"toggle":false,"preserve_clipboard":true})");
  }

  // `backend`: GTK's, "wayland" (native) or "x11" (under XWayland); with `page_script`, the test
  // build that runs it in the main page (see logged_main_script), its log in `pages`.
  void start_program(const std::string& backend = "wayland", std::vector<std::string> env = {},
                     const std::string& page_script = "") {
    env.insert(env.end(),
               {"XDG_DATA_HOME=" + xdg.string(), "QUORIN_OPENAI_BASE_URL=" + cloud.origin(), "GDK_BACKEND=" + backend});
    if (!page_script.empty()) {
      std::ofstream(tmp / "main.js") << page_script;
      env.push_back("QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string());
      env.push_back("QUORIN_E2E_PAGE_LOG=" + pages.string());
    }
    program.emplace(std::vector<std::string>{}, tmp / "program.log", std::move(env),
                    page_script.empty() ? QUORIN_PROGRAM : QUORIN_PAGE_HOST);
    // A fresh root: its start-up log is this run's.
    ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); })) << log();
    ASSERT_TRUE(program->running()) << log();
    // The main window: sway focuses each window it maps, so a target opened before it would lose
    // the focus to it.
    ASSERT_TRUE(eventually([&] { return !program_windows().empty(); })) << log();
  }

  std::vector<desk::WaylandWindow> program_windows() const {
    std::vector<desk::WaylandWindow> out;
    for (auto& w : compositor->windows())
      if (w.pid == program->pid()) out.push_back(w);
    return out;
  }

  // What the main page logged as its result, once it has (the program still running).
  std::optional<json> page_result() {
    std::optional<json> found;
    eventually([&] {
      for (auto& [window, body] : read_page_log(pages))
        if (window == "main" && body.value("event", "") == "result") found = body;
      return found.has_value() || !program->running();
    });
    return found;
  }

  std::string log() { return api::read_file(tmp / "program.log").value_or(""); }

  // For a dictation that did not come out as the bindings asked, so that the failure explains
  // itself: when each binding's command ran and what it said, each capture's state and creation,
  // and the program's start-up log.
  std::string trace(const std::vector<std::string>& bindings) {
    std::string out = log();
    for (const auto& name : bindings) {
      out += "binding " + name + " ran at (ms since the epoch):";
      for (double ms : compositor->fired_ms(name)) out += fmt::format(" {:.0f}", ms);
      out += "\n" + compositor->binding_output(name);
    }
    for (const auto& [id, state] : capture_states(root))
      out += "capture " + id + " " + state + ": " +
             api::read_file(root / "Data" / "native-recordings" / id / "recording.json").value_or("") + "\n";
    return out + "start-up log:\n" + api::read_file(root / "State" / "startup.log").value_or("(none)");
  }

  // The program's command line as a binding runs it.
  std::vector<std::string> dictation_command(const std::string& action) {
    return {"env", "ASAN_OPTIONS=detect_leaks=0", QUORIN_PROGRAM, "--dictation", action};
  }

  // `action` of the dictation commands on the chord's press or release, run by sway itself as
  // its user, as a desktop runs its user's bindings.
  std::string bind(const std::string& chord, BindingEdge edge, const std::string& action, bool repeat = false) {
    auto name = compositor->bind(chord, edge, dictation_command(action), repeat, desk::BindingRunner::compositor);
    EXPECT_TRUE(name) << name.error();
    bound.emplace_back(chord, edge);
    return name.value_or("");
  }

  // The command run by the test itself, as a user types it: its status and what it said.
  std::pair<int, std::string> command(const std::string& action) {
    auto argv = dictation_command(action);
    argv.insert(argv.begin(), {"sh", "-c", "exec \"$@\" 2>&1", "sh"});
    Child child(argv);
    auto said = child.read_all();
    return {child.wait().value_or(-1), said};
  }

  std::set<std::string> capture_ids() {
    std::set<std::string> out;
    for (const auto& [id, state] : capture_states(root)) out.insert(id);
    return out;
  }

  std::optional<std::string> new_capture(const std::set<std::string>& seen, std::chrono::milliseconds limit) {
    return e2e::new_capture(root, seen, limit);
  }

  // The capture is stopped: complete, or already dropped.
  bool stopped(const std::string& id) {
    auto states = capture_states(root);
    return !states.contains(id) || states[id] == "complete";
  }

  // A hold of the chord whose capture started early enough to take `speak_for` of speech before
  // the release: the page may still be loading at the first press, and a start it does not take
  // is let go with the release and held again.
  struct Hold {
    std::string capture;
    std::unique_ptr<Child> sender;
  };
  std::optional<Hold> hold_until_capturing(std::string_view chord, std::chrono::milliseconds hold,
                                           std::chrono::milliseconds speak_for) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const auto seen = capture_ids();
      auto sender = compositor->hold(chord, hold);
      if (!sender) {
        ADD_FAILURE() << sender.error();
        return std::nullopt;
      }
      const auto pressed = std::chrono::steady_clock::now();
      auto id = new_capture(seen, hold);
      if (id && std::chrono::steady_clock::now() + speak_for < pressed + hold) return Hold{*id, std::move(*sender)};
      (*sender)->wait();
      if (id) {
        EXPECT_TRUE(eventually([&] { return stopped(*id); }, 30s)) << log();
      }
    }
    return std::nullopt;
  }

  // Taps the chord until a capture not there before records: the page shows only "Starting" for
  // presses before it has opened its session.
  std::optional<std::string> tap_until_capturing(std::string_view chord) {
    const auto seen = capture_ids();
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (!compositor->tap(chord)) return std::nullopt;
      if (auto id = new_capture(seen, 3s)) return id;
    }
    return std::nullopt;
  }

  // One dictation of the test's speech, started and stopped by taps of the toggle binding.
  void dictate_by_taps() {
    auto id = tap_until_capturing(kBinding);
    ASSERT_TRUE(id) << log();
    auto fed = desk::feed_microphone(speech, *session);
    ASSERT_TRUE(fed) << fed.error();
    ASSERT_TRUE(compositor->tap(kBinding));
  }

  // The target's state once its first entry has changed, within 60 s; said with the log and the
  // last delivery where it does not.
  json after_paste(TargetApp& target) {
    json state;
    EXPECT_TRUE(eventually(
        [&] {
          state = target.state();
          return state["first"] != kOldText;
        },
        60s))
        << log() << api::read_file(root / "State" / "last-delivery.json").value_or("(no delivery)");
    return state;
  }

  // The window with the keyboard focus is the process `pid`'s, within 20 s.
  bool focused(int pid) {
    return eventually(
        [&] {
          auto window = compositor->focused();
          return window && window->pid == pid;
        },
        20s);
  }

  // Someone else's text on the clipboard, as the dictation finds it.
  std::unique_ptr<Child> own_clipboard() {
    auto owner = std::make_unique<Child>(std::vector<std::string>{"wl-copy", "--foreground", kEarlierCopy});
    EXPECT_TRUE(eventually([&] { return compositor->clipboard() == kEarlierCopy; }, 10s));
    return owner;
  }

  bool clipboard_restored() {
    return eventually([&] { return compositor->clipboard() == kEarlierCopy; }, 10s);
  }

  std::optional<desk::Compositor> compositor;
  std::optional<desk::Session> session;
  std::optional<Program> program;
  std::vector<std::pair<std::string, BindingEdge>> bound;
  fakes::CloudFake cloud;
  fs::path xdg;
  fs::path root;
  fs::path speech;
  fs::path pages = tmp / "pages.log";
};

// Where screenshots stay after the test.
fs::path shots_folder() {
  const fs::path out = QUORIN_WAYLAND_SHOTS;
  fs::create_directories(out);
  return out;
}

using WaylandDictationTest = WaylandProgramTest;

// The commands a user's script sends act in the order it sends them, whichever process its shell
// runs each in; and a command the program, frozen, did not take in time is told as not taken and
// never runs.
TEST_F(WaylandDictationTest, TheLauncherSaysWhatTheProgramDidWithEachCommand) {
  start_program();
  const std::vector<std::string> env{"XDG_DATA_HOME=" + xdg.string()};
  expect_commands_told_truly(*program, root, env, tmp / "program.log");
}

// Hold to talk as a sway user binds it: "--dictation start" on the press and "--dictation stop"
// on the release. The panel shows at the bottom of the screen without taking the focus, the text
// lands in the native entry, and the clipboard has its earlier text again.
TEST_F(WaylandDictationTest, AHoldOfTheCompositorsBindingDictatesIntoANativeEntry) {
  hold_to_talk();
  start_program();
  EXPECT_TRUE(log_has(root, kWaylandMechanisms)) << api::read_file(root / "State" / "startup.log").value_or("");
  // Said once the desktop portal has answered that it gives no shortcuts here.
  EXPECT_TRUE(eventually(
      [&] { return log_has(root, "recording shortcuts through the desktop's own bindings of the dictation commands"); },
      60s));
  bind(kBinding, BindingEdge::press, "start");
  auto stop = bind(kBinding, BindingEdge::release, "stop");
  auto owner = own_clipboard();
  TargetApp target(kOldText, "target");
  ASSERT_EQ(target.window(), 0u);  // drawn natively
  ASSERT_TRUE(focused(target.pid()));

  auto held = hold_until_capturing(kBinding, 10s, 5s);
  ASSERT_TRUE(held) << log();
  // The panel: the page's pill, 112 x 44 less its 3-pixel border, centred 24 pixels above the
  // bottom of the 1280 x 800 output, over the empty lower part of the target (sway tiles the
  // program's main window beside it).
  std::optional<desk::Compositor::Image> during;
  // The target's background beside the panel: GTK draws it a shade darker while the window has
  // the keyboard, which here it has only while the hold's sender is there.
  auto pill_changed = [&](int x, int y) { return during->differs(*during, x, y, 1000, 754); };
  EXPECT_TRUE(eventually(
      [&] {
        auto now = compositor->pixels();
        if (!now) return false;
        during = std::move(*now);
        return pill_changed(640, 754);
      },
      20s))
      << log();
  ASSERT_TRUE(compositor->screenshot(shots_folder() / "wayland-panel-listening.png"));
  ASSERT_TRUE(during);
  auto shown = compositor->focused();
  ASSERT_TRUE(shown);
  // Around the panel, 20 pixels wide, the target's background: where the target's window shows
  // (inside its border, which sway draws as it likes).
  const auto inside = [&](int x, int y) {
    return x >= shown->x + 8 && x < shown->x + shown->width - 8 && y >= shown->y + 8 &&
           y < shown->y + shown->height - 8;
  };
  for (int y = 712; y < 796; ++y)
    for (int x = 564; x < 716; ++x) {
      const bool in_panel = x >= 584 && x < 696 && y >= 732 && y < 776;
      if (!in_panel && inside(x, y) && pill_changed(x, y)) {
        ADD_FAILURE() << "the screen changed at " << x << "," << y << " beside the panel's place";
        y = 796;
        break;
      }
    }
  auto window = compositor->focused();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->pid, target.pid()) << "the panel took the focus";

  auto fed = desk::feed_microphone(speech, *session);
  ASSERT_TRUE(fed) << fed.error();
  ASSERT_EQ(held->sender->wait(), 0);
  EXPECT_TRUE(eventually([&] { return !compositor->fired_ms(stop).empty(); }, 10s));
  auto state = after_paste(target);
  EXPECT_EQ(state["first"], std::string(kOldText) + kCloudText);
  EXPECT_EQ(state["second"], "watching");
  EXPECT_TRUE(clipboard_restored()) << compositor->clipboard().value_or("(nothing)");
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u);
}

// Quick taps of the hold's binding (its press runs "--dictation start", its release "--dictation
// stop"), the first right after a dictation while the microphone is still warm, are discarded as
// the X11 shortcut discards them: nothing is transcribed or pasted, and no capture is left.
TEST_F(WaylandDictationTest, AQuickTapOfTheBindingsIsDiscarded) {
  hold_to_talk();
  start_program();
  auto start = bind(kBinding, BindingEdge::press, "start");
  auto stop = bind(kBinding, BindingEdge::release, "stop");
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target.pid()));
  auto first = hold_until_capturing(kBinding, 3s, 1s);
  ASSERT_TRUE(first) << log();
  ASSERT_TRUE(desk::feed_microphone(speech, *session));
  ASSERT_EQ(first->sender->wait(), 0);
  ASSERT_TRUE(eventually([&] { return cloud.count(fakes::Endpoint::openai_transcription) == 1; }, 60s)) << log();
  ASSERT_TRUE(eventually([&] { return target.state()["first"] != kOldText; }, 60s)) << log();
  const auto pasted = target.state()["first"];
  for (auto held : {120ms, 180ms, 250ms}) {
    const auto fired = compositor->fired_ms(stop).size();
    auto tap = compositor->hold(kBinding, held);
    ASSERT_TRUE(tap) << tap.error();
    ASSERT_EQ((*tap)->wait(), 0);
    ASSERT_TRUE(eventually([&] { return compositor->fired_ms(stop).size() > fired; }, 10s)) << trace({start, stop});
  }
  // Given the time a transcription and a paste would take.
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u) << trace({start, stop});
  EXPECT_EQ(target.state()["first"], pasted);
  for (const auto& [id, state] : capture_states(root))
    EXPECT_TRUE(id == first->capture || state != "capturing") << id << " " << state;
}

// A window already open when the program starts (at login, after an update or a crash) is pasted
// into once the user goes back to it, as one opened after the start is.
TEST_F(WaylandDictationTest, AnEntryOpenBeforeTheProgramStartedIsPastedInto) {
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target.pid()));
  start_program();  // the prepared root toggles
  bind(kBinding, BindingEdge::press, "toggle");
  auto owner = own_clipboard();
  // The user clicks back into the entry.
  ASSERT_TRUE(desk::swaymsg({fmt::format("[pid={}] focus", target.pid())}));
  ASSERT_TRUE(focused(target.pid()));

  ASSERT_NO_FATAL_FAILURE(dictate_by_taps());
  EXPECT_EQ(after_paste(target)["first"], std::string(kOldText) + kCloudText);
  EXPECT_TRUE(clipboard_restored()) << compositor->clipboard().value_or("(nothing)");
}

// A clipboard owner that never hands its copy over (a frozen program): the dictation is pasted all
// the same, and the user is told that the earlier copy could not be kept.
TEST_F(WaylandDictationTest, AFrozenClipboardOwnerCostsOnlyTheEarlierCopy) {
  start_program();  // the prepared root toggles
  bind(kBinding, BindingEdge::press, "toggle");
  auto owner = own_clipboard();
  ASSERT_EQ(::kill(owner->pid(), SIGSTOP), 0);
  struct Thaw {
    int pid;
    ~Thaw() { ::kill(pid, SIGCONT); }
  } thaw{owner->pid()};
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target.pid()));

  ASSERT_NO_FATAL_FAILURE(dictate_by_taps());
  EXPECT_EQ(after_paste(target)["first"], std::string(kOldText) + kCloudText);
  json delivery;
  ASSERT_TRUE(eventually([&] {
    delivery = json::parse(api::read_file(root / "State" / "last-delivery.json").value_or("{}"), nullptr, false);
    return delivery.is_object() && delivery.contains("message");
  }));
  EXPECT_NE(delivery["message"].get<std::string>().find("Previous clipboard contents could not be preserved."),
            std::string::npos)
      << delivery.dump();
}

// A toggle on a press-only binding, into foot: a terminal takes Ctrl+Shift+V, and a plain Ctrl+V
// would have reached the shell there as the character ^V.
TEST_F(WaylandDictationTest, ATogglePressDictatesIntoFootWithTheTerminalChord) {
  start_program();  // the prepared root toggles
  bind(kBinding, BindingEdge::press, "toggle");
  auto owner = own_clipboard();
  // As a clipboard manager hears it: the dictation's copy, then the earlier one put back, and never
  // an empty clipboard between them, which a manager would refill.
  Child selections({desk::desktop_tool(), "selection-watch"});
  const auto typed = tmp / "typed";
  Child foot({"foot", "sh", "-c", "stty -icanon -echo && exec cat >" + typed.string()});
  ASSERT_TRUE(focused(foot.pid()));
  EXPECT_EQ(compositor->focused()->app_id, "foot");

  ASSERT_NO_FATAL_FAILURE(dictate_by_taps());
  EXPECT_TRUE(
      eventually([&] { return api::read_file(typed).value_or("").size() >= std::string_view(kCloudText).size(); }, 60s))
      << log() << api::read_file(root / "State" / "last-delivery.json").value_or("(no delivery)");
  EXPECT_EQ(api::read_file(typed).value_or(""), kCloudText);
  EXPECT_TRUE(clipboard_restored()) << compositor->clipboard().value_or("(nothing)");
  std::vector<std::string> heard;
  while (auto line = selections.read_line(1s)) heard.push_back(*line);
  std::string said;
  for (const auto& line : heard) said += line + " ";
  EXPECT_EQ(std::ranges::count(heard, "empty"), 0) << said;
  EXPECT_GE(heard.size(), 3u);  // the earlier copy, the dictation's, the earlier one again
}

// The cancel command during a capture discards the dictation: nothing is transcribed or pasted,
// and its recording is deleted.
TEST_F(WaylandDictationTest, TheCancelCommandDiscardsTheDictation) {
  start_program();
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target.pid()));
  auto id = toggle_until_capturing(root, {});
  ASSERT_TRUE(id) << log();
  ASSERT_TRUE(desk::feed_microphone(speech, *session));
  auto [status, said] = command("cancel");
  ASSERT_EQ(status, 0) << said;
  EXPECT_TRUE(eventually([&] { return !capture_states(root).contains(*id); }, 30s)) << log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 0u);
  EXPECT_EQ(target.state()["first"], kOldText);
}

// The main window, tiled beside the target the user dictates into, is seen without having the
// focus: its stage follows the capture as its dock and the panel do, the voice's levels as they
// come, not once a second.
TEST_F(WaylandDictationTest, TheMainWindowsStageFollowsTheCaptureAsTheDockDoes) {
  start_program("wayland", {}, logged_main_script(R"JS(
    const heights = (selector) => [...document.querySelectorAll(selector)].map((i) => parseInt(i.style.height, 10));
    const dock = () => heights('.dock .dock-wave i');
    const stage = () => heights('.live-stage .live-wave i');
    await until('the voice in the dock', () => stage().length > 0 && dock().some((h) => h > 10), 120000);
    result.focused = document.hasFocus();
    result.differing = [];
    for (let i = 0; i < 20; i++) {
      const d = dock();
      const s = stage().slice(-d.length);
      // The dock draws a quiet bar at 10 %, the stage lower.
      if (!d.every((h, k) => h === s[k] || (h <= 10 && s[k] <= 10))) result.differing.push({ dock: d, stage: s });
      await sleep(100);
    }
  )JS"));
  bind(kBinding, BindingEdge::press, "toggle");
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target.pid()));
  auto id = tap_until_capturing(kBinding);
  ASSERT_TRUE(id) << log();
  ASSERT_TRUE(desk::feed_microphone(speech, *session));
  std::optional<json> logged;
  ASSERT_TRUE(eventually(
      [&] {
        for (auto& [window, body] : read_page_log(pages))
          if (window == "main" && body.value("event", "") == "result") logged = json::parse(body.dump());
        return logged.has_value();
      },
      60s))
      << log();
  EXPECT_FALSE(logged->contains("exception")) << logged->dump();
  EXPECT_EQ(logged->value("focused", true), false);
  EXPECT_EQ(logged->value("differing", json::array()).size(), 0u) << logged->dump();
  ASSERT_TRUE(compositor->tap(kBinding));
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 30s)) << log();
}

// Where the compositor lists no windows (GNOME's, KDE Plasma's), the accessibility bus tells which
// application has the focus: an accessible native entry is pasted into; an inaccessible one is
// told nothing of, and the text stays on the clipboard as before; and since nothing there gives a
// window the focus back, a dictation whose window lost the focus says so.
TEST_F(WaylandDictationTest, WithoutTheWindowListTheAccessibleApplicationIsKnown) {
  start_program("wayland", {"QUORIN_TEST_HIDDEN_WAYLAND_GLOBALS=zwlr_foreign_toplevel_manager_v1"});
  EXPECT_TRUE(log_has(root,
                      "desktop session=wayland shortcuts=none keyboard_observer=none paste=zwp_virtual_keyboard_v1 "
                      "clipboard=zwlr_data_control_manager_v1 focus=AT-SPI panel=layer-shell"))
      << api::read_file(root / "State" / "startup.log").value_or("");
  // Windows are known from their activation, or else their state, once the program follows the
  // accessibility bus.
  ASSERT_TRUE(eventually(
      [&] {
        return log().find("the focused application is followed through the accessibility bus") != std::string::npos;
      },
      60s))
      << log();
  const auto delivery_file = root / "State" / "last-delivery.json";
  // A toggle by the command line, with `meanwhile` done while it records; what delivery said.
  auto dictate = [&](const std::function<void()>& meanwhile) -> std::string {
    std::error_code ignored;
    fs::remove(delivery_file, ignored);
    auto id = toggle_until_capturing(root, {});
    EXPECT_TRUE(id) << log();
    if (!id) return "";
    EXPECT_TRUE(desk::feed_microphone(speech, *session));
    meanwhile();
    EXPECT_EQ(command("toggle").first, 0);
    std::string said;
    EXPECT_TRUE(eventually(
        [&] {
          said = api::read_file(delivery_file).value_or("");
          return said.find("\"pasted\"") != std::string::npos;
        },
        60s))
        << log();
    return said;
  };

  {
    TargetApp target(kOldText, "accessible target", true);
    ASSERT_TRUE(focused(target.pid()));
    auto said = dictate([] {});
    EXPECT_NE(said.find("\"pasted\":true"), std::string::npos) << said << log();
    const auto pasted = std::string(kOldText) + kCloudText;
    EXPECT_TRUE(eventually([&] { return target.state()["first"] == pasted; })) << target.state().dump();
    // Another window takes the focus while it records.
    std::optional<TargetApp> other;
    said = dictate([&] {
      other.emplace(kOldText, "other target");
      ASSERT_TRUE(focused(other->pid()));
    });
    EXPECT_NE(said.find("would not return focus"), std::string::npos) << said;
    EXPECT_EQ(target.state()["first"], pasted);
    EXPECT_EQ(other->state()["first"], kOldText);
  }
  {
    TargetApp target(kOldText, "inaccessible target");
    ASSERT_TRUE(focused(target.pid()));
    auto said = dictate([] {});
    EXPECT_NE(said.find("Paste it where you need it."), std::string::npos) << said;
    EXPECT_EQ(target.state()["first"], kOldText);
    EXPECT_EQ(compositor->clipboard().value_or(""), kCloudText);
  }
}

// The program under XWayland (GTK's X11 backend in the Wayland session) keeps its X11 paths: a
// toggle on the compositor's binding dictates into an X11 entry, the panel shows without taking
// the focus from it, the paste goes with XTest, and the clipboard taken through XWayland has its
// earlier text again.
TEST_F(WaylandDictationTest, UnderXWaylandATogglePressDictatesIntoAnX11Entry) {
  start_program("x11");
  EXPECT_TRUE(log_has(root,
                      "desktop session=x11 shortcuts=XGrabKey keyboard_observer=XInput2 paste=XTest clipboard=X11 "
                      "CLIPBOARD focus=_NET_ACTIVE_WINDOW panel=X11 window"));
  bind(kBinding, BindingEdge::press, "toggle");
  auto owner = own_clipboard();
  TargetApp target(kOldText, "target", false, "x11");
  ASSERT_NE(target.window(), 0u);
  ASSERT_TRUE(focused(target.pid()));
  ASSERT_TRUE(compositor->focused()->xwayland);

  // The panel's pill, centred 24 pixels above the bottom of the output, over the empty lower part
  // of the target (sway tiles the program's main window beside it): its right half differs from
  // the target's background.
  auto panel_shown = [&] {
    auto now = compositor->pixels();
    for (int y = 730; now && y < 780; y += 2)
      for (int x = 646; x < 690; x += 2)
        if (now->differs(*now, x, y, 1000, y)) return true;
    return false;
  };
  ASSERT_FALSE(panel_shown());
  auto id = tap_until_capturing(kBinding);
  ASSERT_TRUE(id) << log();
  EXPECT_TRUE(eventually(panel_shown, 20s)) << log();
  ASSERT_TRUE(compositor->screenshot(shots_folder() / "xwayland-panel-listening.png"));
  EXPECT_EQ(compositor->focused()->pid, target.pid()) << "the panel took the focus";
  auto fed = desk::feed_microphone(speech, *session);
  ASSERT_TRUE(fed) << fed.error();
  // XWayland took the keymap of the binding's virtual keyboard, which lacks the paste chord's
  // keys, where a user's keyboard has them all: the full one is set, and no wtype keyboard comes
  // after it, as the stop is the command typed in a terminal.
  Child keymap({"setxkbmap", "us"});
  ASSERT_EQ(keymap.wait(), 0);
  auto [status, said] = command("toggle");
  ASSERT_EQ(status, 0) << said;
  EXPECT_EQ(after_paste(target)["first"], std::string(kOldText) + kCloudText);
  EXPECT_TRUE(clipboard_restored()) << compositor->clipboard().value_or("(nothing)");
}

// Sound made after the binding's press and before the page created the capture is in the
// recording; the press, held, is repeated by sway many times over, and still makes one dictation.
TEST_F(WaylandDictationTest, TheFirstWordsAfterTheBindingsPressAreKept) {
  hold_to_talk();
  auto mic = desk::TimecodeMicrophone::open("wayland-first-words");
  ASSERT_TRUE(mic) << mic.error();
  start_program();
  {
    const auto folder = root / "Data" / "native-recordings";
    fs::create_directories(folder);
    write_private(folder / "microphone.json", json{{"device_id", mic->source()}, {"prefer_built_in", false}}.dump());
  }
  auto start = bind(kBinding, BindingEdge::press, "start", true);
  auto stop = bind(kBinding, BindingEdge::release, "stop");
  // A first dictation: the page is ready for the next press.
  auto first = hold_until_capturing(kBinding, 1500ms, 0ms);
  ASSERT_TRUE(first) << log();
  ASSERT_EQ(first->sender->wait(), 0);
  ASSERT_TRUE(eventually([&] { return stopped(first->capture); }, 20s)) << log();
  std::this_thread::sleep_for(1s);

  for (int attempt = 1;; ++attempt) {
    const auto seen = capture_ids();
    const auto fired = compositor->fired_ms(start).size();
    auto sender = compositor->hold(kBinding, 2000ms);
    ASSERT_TRUE(sender) << sender.error();
    ASSERT_EQ((*sender)->wait(), 0);
    std::optional<std::string> id;
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& [capture, state] : capture_states(root))
            if (!seen.contains(capture) && state == "complete") id = capture;
          return id.has_value();
        },
        20s))
        << trace({start, stop});
    const auto presses = compositor->fired_ms(start);
    ASSERT_GT(presses.size(), fired + 2) << "sway did not repeat the held press";
    auto made = capture_ids();
    EXPECT_EQ(std::ranges::count_if(made, [&](const auto& c) { return !seen.contains(c); }), 1)
        << "the repeated presses made more than one dictation";
    const double pressed = presses[fired];
    auto heard = mic->first_sample_wall_ms(captured_samples(root, *id));
    ASSERT_TRUE(heard);
    auto created = json::parse(
        api::read_file(root / "Data" / "native-recordings" / *id / "recording.json").value_or(""), nullptr, false);
    ASSERT_TRUE(created.is_object() && created["created_at_ms"].is_number());
    const double created_ms = created["created_at_ms"].get<double>();
    if (*heard < created_ms) break;
    // A loaded machine can give the sound server's stream its first sound after the page has
    // created the capture: nothing was heard before, so nothing was lost, and the hold is made
    // again. A recorder that waits for the page fails every time.
    const auto timing =
        fmt::format("the first sample was heard {:.0f} ms after the press, the capture created {:.0f} ms after it",
                    *heard - pressed, created_ms - pressed);
    ASSERT_LT(attempt, 3) << timing << "\n" << log();
    std::cout << "[ late ] " << timing << "; holding again\n";
    std::this_thread::sleep_for(1s);
  }
}

// sway keeps the keys to itself: the program says so once, in its window and not in a dialog that
// takes the focus, with the commands to bind, each with its copy button and its path never broken
// across lines.
TEST_F(WaylandDictationTest, TheDesktopsKeysAreToldOnceInTheWindowWithTheCommandsToCopy) {
  start_program("wayland", {}, logged_main_script(R"JS(
    const label = '[aria-label="Shortcuts on this desktop"]';
    const notice = await until('the notice', () => document.querySelector(label));
    result.notices = document.querySelectorAll(label).length;
    result.text = notice.innerText;
    const commands = [...notice.querySelectorAll('.bind-command')];
    result.commands = commands.map((c) => c.textContent);
    result.copies = notice.querySelectorAll('button[aria-label^="Copy the command"]').length;
    // The lines the program's path takes in each command.
    result.path_lines = commands.map((c) => {
      const range = document.createRange();
      range.setStart(c.firstChild, c.textContent.indexOf(' exec ') + 6);
      range.setEnd(c.firstChild, c.textContent.indexOf(' --dictation'));
      return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    });
  )JS"));
  auto result = page_result();
  ASSERT_TRUE(result) << log();
  ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
  EXPECT_EQ((*result)["notices"], 1);
  EXPECT_NE((*result)["text"].get<std::string>().find("This desktop keeps keyboard shortcuts to itself."),
            std::string::npos);
  // sway's lines for press to start and stop, as the preferences ask.
  ASSERT_EQ((*result)["commands"].size(), 2u);
  for (const auto& [i, action] : std::vector<std::pair<int, std::string>>{{0, "toggle"}, {1, "cancel"}}) {
    const auto line = (*result)["commands"][i].get<std::string>();
    EXPECT_TRUE(line.starts_with("bindsym --no-repeat ") && line.ends_with(" --dictation " + action)) << line;
  }
  EXPECT_EQ((*result)["copies"], 2);
  EXPECT_EQ((*result)["path_lines"], json::parse("[1,1]"));
  // No dialog beside the main window.
  EXPECT_EQ(program_windows().size(), 1u) << log();
}

// The lines the window gives a sway user, bound as they stand: a 3.5 s hold runs the start once
// (sway repeats a held binding 25 times a second unless told not to), the stop once on the
// release, and the dictation is pasted once.
TEST_F(WaylandDictationTest, SwaysLinesFromTheNoticeStartOnceForAHeldKey) {
  hold_to_talk();
  start_program("wayland", {}, logged_main_script(R"JS(
    const notice = await until('the notice', () => document.querySelector('[aria-label="Shortcuts on this desktop"]'));
    result.lines = [...notice.querySelectorAll('.bind-command')].map((c) => c.textContent);
  )JS"));
  auto result = page_result();
  ASSERT_TRUE(result) << log();
  ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
  const auto lines = (*result)["lines"].get<std::vector<std::string>>();
  ASSERT_EQ(lines.size(), 3u) << result->dump();
  // Each line as sway reads it: bindsym, its flags, the keys, exec and the command's words.
  std::map<std::string, std::string> fired;  // action → the binding's name
  std::string held;
  for (const auto& line : lines) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
      auto end = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_GE(words.size(), 6u) << line;
    ASSERT_EQ(words[0], "bindsym") << line;
    const bool release = words[1] == "--release";
    ASSERT_TRUE(release || words[1] == "--no-repeat") << line;
    ASSERT_EQ(words[3], "exec") << line;
    // The keys in the test compositor's words ("ctrl+shift+F9").
    std::string chord;
    for (std::size_t at = 0; at <= words[2].size();) {
      auto end = std::min(words[2].find('+', at), words[2].size());
      auto key = words[2].substr(at, end - at);
      chord += (key == "Ctrl"    ? "ctrl"
                : key == "Shift" ? "shift"
                : key == "Alt"   ? "alt"
                : key == "Mod4"  ? "super"
                                 : key) +
               "+";
      at = end + 1;
    }
    chord.pop_back();
    // The command as the line gives it, run with the program users run (the test build that runs
    // the page's script is not theirs).
    std::vector<std::string> argv = dictation_command(words.back());
    ASSERT_EQ(std::vector<std::string>(words.begin() + 5, words.end()),
              (std::vector<std::string>{"--dictation", words.back()}))
        << line;
    const auto edge = release ? BindingEdge::release : BindingEdge::press;
    auto name = compositor->bind(chord, edge, argv, /*repeat=*/false, desk::BindingRunner::compositor);
    ASSERT_TRUE(name) << name.error();
    bound.emplace_back(chord, edge);
    fired[words.back()] = *name;
    if (words.back() == "start") held = chord;
  }
  ASSERT_EQ(held, "ctrl+shift+F9");
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target.pid()));
  auto hold = hold_until_capturing(held, 3500ms, 1s);
  ASSERT_TRUE(hold) << trace({fired["start"], fired["stop"]});
  ASSERT_TRUE(desk::feed_microphone(speech, *session));
  ASSERT_EQ(hold->sender->wait(), 0);
  EXPECT_TRUE(eventually(
      [&] { return compositor->fired_ms(fired["stop"]).size() == compositor->fired_ms(fired["start"]).size(); }, 10s));
  // One start per hold (a hold the page was not ready for is held again).
  const auto starts = compositor->fired_ms(fired["start"]);
  for (std::size_t i = 1; i < starts.size(); ++i)
    EXPECT_GT(starts[i] - starts[i - 1], 3000) << "a start repeated within a hold\n"
                                               << trace({fired["start"], fired["stop"]});
  auto state = after_paste(target);
  EXPECT_EQ(state["first"], std::string(kOldText) + kCloudText);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u) << trace({fired["start"], fired["stop"]});
  EXPECT_EQ(target.state()["first"], std::string(kOldText) + kCloudText);

  // The desktop ran the bound commands: the next start gives no notice of them.
  program->signal(SIGTERM);
  ASSERT_TRUE(program->wait(30s));
  fs::remove(pages);
  start_program("wayland", {}, logged_main_script(R"JS(
    await until('the home', () => document.querySelector('.home'), 60000);
    await sleep(3000);
    result.notices = document.querySelectorAll('[aria-label="Shortcuts on this desktop"]').length;
  )JS"));
  auto again = page_result();
  ASSERT_TRUE(again) << log();
  ASSERT_FALSE(again->contains("exception")) << again->dump() << log();
  EXPECT_EQ((*again)["notices"], 0);
}

// The first-run guide on sway: its shortcut step gives the commands to bind instead of a chord that
// does nothing there, its practice step waits for the desktop's shortcut, and its last step claims
// no chord.
TEST_F(WaylandDictationTest, TheGuideGivesTheCommandsToBindWhereTheDesktopKeepsTheKeys) {
  fs::remove(root / "State" / "onboarding.json");
  start_program("wayland", {}, logged_main_script(R"JS(
    const click = async (name) =>
      (await until(name, () => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name && !b.disabled), 60000)).click();
    const step = async (title) => {
      await until(title, () => [...document.querySelectorAll('h1')].some((h) => h.textContent === title), 60000);
      await sleep(500);
      return document.querySelector('.guide-body').innerText;
    };
    await click('Set up Velloran Dictate');
    await click('Continue');
    await step('Choose what does the transcribing');
    await click('Continue');
    result.chord = await step('Your dictation shortcut');
    result.commands = document.querySelectorAll('.guide-body .bind-command').length;
    result.chord_keys = document.querySelectorAll('.guide-body .key-caps').length;
    await click('Continue');
    result.practice = await step('Now say something');
    result.practice_keys = document.querySelectorAll('.guide-body .key-caps').length;
    await click('Record without the shortcut');
    await until('listening', () => document.querySelector('.guide-phase')?.textContent.includes('Listening'), 60000);
    await sleep(3000);
    await click('Stop now');
    await until('the result', () => document.querySelector('blockquote[aria-label="What you said"]'), 60000);
    await click('Continue');
    result.ready = await step('You are set up');
    result.ready_keys = document.querySelectorAll('.guide-body .key-caps').length;
  )JS"));
  // The practice dictation hears speech whenever it records.
  std::jthread speaking([&](std::stop_token stop) {
    while (!stop.stop_requested()) (void)desk::feed_microphone(speech, *session);
  });
  auto result = page_result();
  speaking.request_stop();
  ASSERT_TRUE(result) << log();
  ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
  auto text = [&](const char* key) { return (*result)[key].get<std::string>(); };
  EXPECT_EQ(text("chord").find("This combination works everywhere"), std::string::npos) << text("chord");
  EXPECT_EQ(text("chord").find("Settings → Shortcuts"), std::string::npos) << text("chord");
  EXPECT_NE(text("chord").find("This desktop keeps keyboard shortcuts to itself."), std::string::npos) << text("chord");
  EXPECT_EQ((*result)["commands"], 2);  // sway's lines for press to start and stop, and discard
  EXPECT_NE(text("chord").find("~/.config/sway/config"), std::string::npos) << text("chord");
  EXPECT_NE(text("practice").find("the shortcut you added in your desktop’s keyboard settings"), std::string::npos)
      << text("practice");
  EXPECT_NE(text("practice").find("Waiting for your desktop’s shortcut"), std::string::npos) << text("practice");
  EXPECT_NE(text("ready").find("Once added in your desktop’s keyboard settings, your shortcut dictates into any"),
            std::string::npos)
      << text("ready");
  for (const char* keys : {"chord_keys", "practice_keys", "ready_keys"}) EXPECT_EQ((*result)[keys], 0) << keys;
}

// A tiling desktop's narrow tiles: the window's surface takes the size sway gives it, half of the
// output beside another window and then 480 px wide, and the page, its history rows and its window
// controls lie within it.
TEST_F(WaylandDictationTest, TheWindowTakesTheTileItIsGivenDownTo480Pixels) {
  start_program("wayland", {}, window_fit_script());
  // The page's one dictation hears speech whenever it records.
  std::jthread speaking([&](std::stop_token stop) {
    while (!stop.stop_requested()) (void)desk::feed_microphone(speech, *session, [&] { return stop.stop_requested(); });
  });
  auto tile = [&]() -> std::optional<desk::WaylandWindow> {
    for (auto& w : program_windows())
      if (w.title == "Velloran Dictate") return w;
    return std::nullopt;
  };
  auto fits = [&](int step) {
    auto given = tile();
    ASSERT_TRUE(given) << log();
    expect_window_fit(pages, step, given->content_width, given->content_height);
  };
  // Another window beside it: sway splits the output in two.
  TargetApp beside("", "beside");
  ASSERT_TRUE(eventually([&] { return tile() && tile()->width <= 640; })) << log();
  fits(1);
  // Narrowed to 480 px within its frame.
  auto half = tile();
  ASSERT_TRUE(half);
  const int frame = half->width - half->content_width;
  auto resized = desk::swaymsg(
      {"[con_id=" + std::to_string(half->id) + "]", "resize", "set", "width", std::to_string(480 + frame), "px"});
  ASSERT_TRUE(resized) << resized.error();
  ASSERT_TRUE(eventually([&] { return tile() && tile()->content_width == 480; })) << log();
  fits(2);
}

// The key dialog has the main window as its parent: sway floats it over the window at its own
// size instead of tiling it as a second pane beside it.
TEST_F(WaylandDictationTest, TheKeyDialogOpensOverTheMainWindow) {
  start_program("wayland", {}, logged_main_script(R"JS(
    void bridge.invoke('credential_prompt', { provider: 'openai' }).catch(() => {});
    result.asked = true;
  )JS"));
  auto result = page_result();
  ASSERT_TRUE(result) << log();
  std::optional<desk::WaylandWindow> dialog, main;
  ASSERT_TRUE(eventually(
      [&] {
        for (auto& w : program_windows()) (w.title.ends_with("API key") ? dialog : main) = w;
        return dialog && main;
      },
      60s))
      << log();
  EXPECT_LT(dialog->width, 640) << dialog->width;
  // The main window keeps the whole output.
  EXPECT_GE(main->width, 1200) << main->width;
}

}  // namespace
}  // namespace quorin::e2e
