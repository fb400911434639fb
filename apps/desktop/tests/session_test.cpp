// The shell's side of the dictation session: session messages from the main page, the commands
// the shell sends it, the panel's actions and the recording shortcuts, on the simulated desktop.
#include <gtest/gtest.h>

#include <thread>

#include "lib/json.h"
#include "lib/store.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/preferences_file.h"
#include "shell/session/dictation.h"
#include "shell/session/session_commands.h"
#include "shell/session/shell_relay.h"
#include "shell/shortcuts/shortcuts.h"
#include "shell_fixture.h"
#include "startup/window_events.h"

namespace quorin::desktop::testing {
namespace {

using namespace std::chrono_literals;
using platform::KeyEvent;

constexpr const char* kEpoch = "5d3b1f0e-7a2c-4c9e-9b1a-2f6e8d4c3a10";

std::string snapshot(std::string_view state, std::uint64_t revision, std::optional<std::string> session,
                     std::string_view epoch = kEpoch) {
  json::Value m{{"version", 1}, {"epoch", epoch}, {"kind", "snapshot"}, {"revision", revision}, {"state", state}};
  m["session_id"] = session ? json::Value(*session) : json::Value();
  return json::Value{{"message", m}}.dump();
}

std::vector<std::string> events(ShellFixture& f, std::string_view label, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& e : f.window(label)->emitted())
    if (e.event == name) out.push_back(e.payload);
  return out;
}

json::Value last_command(ShellFixture& f) {
  auto commands = events(f, "main", "quorin-command");
  return commands.empty() ? json::Value() : json::Value::parse(commands.back());
}

using quorin::testing::eventually;

TEST(SessionEventTest, ChecksRelaysAndKeepsOnlyNewerSnapshots) {
  ShellFixture f;
  struct Case {
    std::string message;
    std::string answer;  // "" accepted
  };
  std::string padding(4096 - json::Value{{"version", 1}, {"epoch", kEpoch}, {"kind", "level"}, {"p", ""}}.dump().size(),
                      'x');
  const std::vector<Case> cases{
      {json::Value{{"version", 1}, {"epoch", kEpoch}, {"kind", "level"}, {"p", padding}}.dump(), ""},
      {json::Value{{"version", 1}, {"epoch", kEpoch}, {"kind", "level"}, {"p", padding + "x"}}.dump(),
       "Invalid session event."},
      {R"({"version":1.0,"epoch":"5d3b1f0e-7a2c-4c9e-9b1a-2f6e8d4c3a10","kind":"level"})", "Invalid session event."},
      {R"({"version":"1","epoch":"5d3b1f0e-7a2c-4c9e-9b1a-2f6e8d4c3a10","kind":"level"})", "Invalid session event."},
      {R"({"version":1,"epoch":"not-a-uuid","kind":"level"})", "Invalid session event."},
      {R"({"version":1,"epoch":"{5D3B1F0E-7A2C-4C9E-9B1A-2F6E8D4C3A10}","kind":"level"})", ""},
  };
  for (const auto& c : cases) {
    auto answer = f.call("main", "session_event", json::Value{{"message", json::Value::parse(c.message)}}.dump());
    EXPECT_EQ(answer.ok ? "" : answer.value, c.answer) << c.message.substr(0, 80);
  }
  EXPECT_EQ(events(f, "overlay", "quorin-session").size(), 2u);  // the two accepted level messages
  EXPECT_FALSE(f.shell->session.message());

  const std::string s = Uuid::generate_v4().str();
  EXPECT_TRUE(f.call("main", "session_event", snapshot("requesting", 3, s)).ok);
  EXPECT_TRUE(f.call("main", "session_event", snapshot("capturing", 3, s)).ok);  // same revision: stale
  EXPECT_EQ((*f.shell->session.message())["state"], "requesting");
  EXPECT_TRUE(f.call("main", "session_event", snapshot("capturing", 4, s)).ok);
  EXPECT_EQ((*f.shell->session.message())["state"], "capturing");
  // A new epoch starts over at revision 0.
  EXPECT_TRUE(
      f.call("main", "session_event", snapshot("idle", 0, std::nullopt, "6d3b1f0e-7a2c-4c9e-9b1a-2f6e8d4c3a10")).ok);
  EXPECT_EQ((*f.shell->session.message())["state"], "idle");
  EXPECT_EQ(events(f, "overlay", "quorin-session").size(), 5u);
  EXPECT_EQ(f.call("overlay", "session_event", snapshot("idle", 9, std::nullopt)).value, "Untrusted document.");
}

TEST(SessionEventTest, RecordingCuesFollowTheStartAndEndOfCapturing) {
  ShellFixture f;
  std::vector<std::pair<bool, bool>> cues;
  f.shell->links.recording_cues = [&](bool recording, bool sound) { cues.emplace_back(recording, sound); };
  const std::string s = Uuid::generate_v4().str();
  std::uint64_t r = 0;
  for (auto state : {"requesting", "capturing", "capturing", "saving", "queued"})
    ASSERT_TRUE(f.call("main", "session_event", snapshot(state, ++r, s)).ok);
  EXPECT_EQ(cues, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
}

TEST(SessionEventTest, CueTonesMarkTheStartAndEndOfCapturingInOrderOnlyWithSoundsOn) {
  using Tone = platform::sim::SimCueSound::Tone;
  for (bool sounds : {true, false}) {
    SCOPED_TRACE(sounds);
    ShellFixture f;
    f.shell->system_settings.sounds = sounds;
    f.desktop.sim_cue_sound().hold_each_tone(50ms);  // the stop cue comes while the start cue sounds
    const std::string s = Uuid::generate_v4().str();
    std::uint64_t r = 0;
    for (auto state : {"requesting", "capturing", "saving"})
      ASSERT_TRUE(f.call("main", "session_event", snapshot(state, ++r, s)).ok);
    set_recording_cues(f.shell->session_context, false, false);  // a page load or a quit: never a tone
    const auto expected =
        sounds ? std::vector<Tone>{{kStartCueHz, kCueLength}, {kStopCueHz, kCueLength}} : std::vector<Tone>{};
    EXPECT_TRUE(eventually([&] { return f.desktop.sim_cue_sound().played().size() == expected.size(); }));
    std::this_thread::sleep_for(20ms);  // nothing more comes
    EXPECT_EQ(f.desktop.sim_cue_sound().played(), expected);
    EXPECT_FALSE(f.desktop.sim_cue_sound().overlapped()) << "one tone at a time";
  }
}

TEST(SessionPanelTest, ShownWhileDictatingHiddenAfterSuccessAndDismissedUntilTheNextDictation) {
  ShellFixture f;
  auto panel = f.window("overlay");
  const std::string s = Uuid::generate_v4().str();
  std::uint64_t r = 0;
  auto send = [&](std::string_view state, const std::string& session) {
    ASSERT_TRUE(f.call("main", "session_event", snapshot(state, ++r, session)).ok);
  };
  send("requesting", s);
  EXPECT_TRUE(panel->visible());
  for (auto state : {"capturing", "saving", "saved", "queued", "transcribing"}) {
    send(state, s);
    EXPECT_TRUE(panel->visible()) << state;
  }
  send("success", s);
  EXPECT_FALSE(panel->visible());

  send("error", s);
  EXPECT_TRUE(panel->visible());
  // A dismissal meant for an older snapshot is ignored.
  EXPECT_TRUE(f.call("overlay", "overlay_action",
                     json::Value{{"action", "dismiss"}, {"epoch", kEpoch}, {"revision", r - 1}}.dump())
                  .ok);
  EXPECT_TRUE(panel->visible());
  EXPECT_TRUE(
      f.call("overlay", "overlay_action", json::Value{{"action", "dismiss"}, {"epoch", kEpoch}, {"revision", r}}.dump())
          .ok);
  EXPECT_FALSE(panel->visible());
  send("error", s);
  EXPECT_FALSE(panel->visible());
  send("requesting", Uuid::generate_v4().str());
  EXPECT_TRUE(panel->visible());
}

TEST(SessionCommandTest, StartBeforeTheFirstSnapshotShowsStartingAndLeavesThePermitFree) {
  ShellFixture f;
  send_session_command(f.shell->session_context, "start");
  EXPECT_TRUE(events(f, "main", "quorin-command").empty());
  auto notices = events(f, "overlay", "quorin-notice");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(json::Value::parse(notices[0])["text"], "Starting");
  EXPECT_EQ(json::Value::parse(notices[0])["ms"], 2200);
  EXPECT_EQ(f.shell->maintenance.available(), 1u);
  EXPECT_TRUE(f.window("overlay")->visible());
}

TEST(SessionCommandTest, StartStopAndRefusal) {
  ShellFixture f;
  ASSERT_TRUE(f.call("main", "session_event", snapshot("idle", 1, std::nullopt)).ok);

  send_session_command(f.shell->session_context, "start");
  auto start = last_command(f);
  EXPECT_TRUE(eventually([&] { return f.desktop.sim_audio().streaming(); }));
  ASSERT_TRUE(start.is_object());
  EXPECT_EQ(start["action"], "start");
  EXPECT_EQ(start["epoch"], kEpoch);
  EXPECT_EQ(start.size(), 6u);
  const std::string s = start["session_id"];
  EXPECT_TRUE(is_canonical_uuid(s));
  // A second start while the first is pending is ignored.
  send_session_command(f.shell->session_context, "start");
  EXPECT_EQ(events(f, "main", "quorin-command").size(), 1u);
  // A stop before the page answered goes to the pending session and clears it.
  send_session_command(f.shell->session_context, "stop");
  EXPECT_EQ(last_command(f)["session_id"], s);
  EXPECT_FALSE(f.shell->session.pending_start.get());
  EXPECT_TRUE(f.shell->session.stops.find(*Uuid::parse(s)));
  // A stop whose target no longer names the page's session is dropped.
  send_session_command(f.shell->session_context, "stop", SessionAddress{kEpoch, Uuid::generate_v4().str()});
  EXPECT_EQ(events(f, "main", "quorin-command").size(), 2u);
  // The page ended the dictation before its capture began: the microphone closes.
  ASSERT_TRUE(f.call("main", "session_event", snapshot("canceled", 2, s)).ok);
  EXPECT_TRUE(eventually([&] { return !f.desktop.sim_audio().streaming(); }));

  send_session_command(f.shell->session_context, "start");
  const std::string s2 = last_command(f)["session_id"];
  EXPECT_TRUE(f.shell->session.pending_hold.get());
  // The microphone listens from the press; the page's refusal closes it again.
  auto& microphone = f.desktop.sim_audio();
  EXPECT_TRUE(eventually([&] { return microphone.streaming(); }));
  EXPECT_TRUE(f.call("main", "session_refused", json::Value{{"sessionId", s2}, {"code", "canceled"}}.dump()).ok);
  EXPECT_TRUE(eventually([&] { return !microphone.streaming(); }));
  EXPECT_FALSE(f.shell->session.pending_start.get());
  EXPECT_FALSE(f.shell->session.pending_hold.get());
  EXPECT_TRUE(events(f, "overlay", "quorin-notice").empty());
  EXPECT_TRUE(f.call("main", "session_refused", json::Value{{"sessionId", s2}, {"code", "busy"}}.dump()).ok);
  EXPECT_EQ(json::Value::parse(events(f, "overlay", "quorin-notice").back())["text"], "Busy");

  // While history maintenance holds the permit, a start is refused with a notice.
  auto permit = f.shell->maintenance.try_acquire();
  send_session_command(f.shell->session_context, "start");
  EXPECT_EQ(events(f, "main", "quorin-command").size(), 3u);
  EXPECT_EQ(json::Value::parse(events(f, "overlay", "quorin-notice").back())["detail"],
            "Velloran Dictate is finishing a settings or history change. Press the shortcut again in a moment.");
}

TEST(SessionCommandTest, ATimedNoticeEndsOnlyWhenNoLaterOneWasShown) {
  ShellFixture f;
  ASSERT_TRUE(f.call("main", "session_event", snapshot("idle", 1, std::nullopt)).ok);
  auto panel = f.window("overlay");
  show_notice(f.shell->session_context, std::nullopt, "First", "one", 1);
  const auto first = f.shell->session.notice_sequence.load();
  show_notice(f.shell->session_context, std::nullopt, "Second", "two", 60000);
  apply_panel_visibility(f.shell->session_context, first);  // the first notice's end finds a newer one
  EXPECT_TRUE(panel->visible());
  apply_panel_visibility(f.shell->session_context, f.shell->session.notice_sequence.load());
  EXPECT_FALSE(panel->visible());  // idle with "recording" visibility
}

TEST(PanelActionTest, ActionsAndReceipts) {
  ShellFixture f;
  auto act = [&](json::Value args) { return f.call("overlay", "overlay_action", args.dump()); };
  EXPECT_EQ(act({{"action", "Stop"}}).value, "Invalid action.");
  EXPECT_EQ(act({{"action", ""}}).value, "Invalid action.");
  EXPECT_TRUE(act({{"action", "alive"}}).ok);
  EXPECT_TRUE(act({{"action", "dismiss"}}).ok);  // nothing held yet
  const std::string id = Uuid::generate_v4().str();
  json::Value shown{{"state", "saving"}, {"session_id", id}, {"received_ms", 0}, {"painted_ms", 0}, {"via", "event"}};
  EXPECT_EQ(act({{"action", "shown"}, {"shown", shown}}).value, "Invalid action.");
  shown["state"] = "requesting";
  shown["session_id"] = "nope";
  EXPECT_EQ(act({{"action", "shown"}, {"shown", shown}}).value, "Invalid action.");
  shown["session_id"] = id;
  shown["via"] = "timer";
  EXPECT_TRUE(act({{"action", "shown"}, {"shown", shown}}).ok);
  EXPECT_EQ(act({{"action", "shown"}}).value, "Invalid action.");

  EXPECT_TRUE(act({{"action", "ready"}}).ok);
  EXPECT_EQ(events(f, "overlay", "quorin-preferences").size(), 1u);
  EXPECT_EQ(events(f, "overlay", "quorin-waiting"), std::vector<std::string>{R"({"count":0})"});
  EXPECT_TRUE(events(f, "overlay", "quorin-session").empty());
  EXPECT_EQ(f.call("main", "overlay_action", R"({"action":"ready"})").value, "Untrusted document.");
}

TEST(QuitRequestTest, OneRequestOneEventAndAnAbandonedQuitsFallbackNeverEndsALaterOne) {
  ShellFixture f;
  f.shell->quit.page_timeout = 1s;
  request_quit(f.shell->quit_context);
  request_quit(f.shell->quit_context);
  EXPECT_EQ(events(f, "main", "quorin-quit"), std::vector<std::string>{"null"});
  // Abandoned, then asked again half-way: the first request's fallback falls due first and must not act.
  std::this_thread::sleep_for(500ms);
  f.shell->quitting->store(false);
  request_quit(f.shell->quit_context);
  EXPECT_EQ(events(f, "main", "quorin-quit").size(), 2u);
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(f.desktop.exit_code());
  // The second request's own fallback completes the quit.
  EXPECT_TRUE(eventually([&] { return f.desktop.exit_code().has_value(); }));
}

// Chord recognition, one key event at a time: Win+Ctrl.
TEST(ChordTrackerTest, RecognisesExactlyTheChordOnEitherSideAndReleasesOnTheLastKey) {
  const std::vector<std::uint32_t> chord{91, 17};
  struct Step {
    std::uint32_t vk;
    bool down;
    ChordChange want;
  };
  using enum ChordChange;
  const std::vector<std::vector<Step>> runs{
      {{0x5B, true, unchanged},
       {0xA2, true, pressed},
       {0xA0, true, unchanged},
       {0xA2, false, unchanged},
       {0xA2, true, unchanged},
       {0xA2, false, unchanged},
       {0xA0, false, unchanged},
       {0x5B, false, released}},
      {{0xA3, true, unchanged},
       {0x5C, true, pressed},
       {0x5C, true, unchanged},
       {0xA3, false, unchanged},
       {0x5C, false, released}},
      {{0x5B, true, unchanged}, {0xA0, true, unchanged}, {0xA2, true, unchanged}, {0xA0, false, unchanged}},
  };
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ChordTracker tracker;
    for (std::size_t j = 0; j < runs[i].size(); ++j) {
      const auto& step = runs[i][j];
      EXPECT_EQ(update_chord_tracker(tracker, step.vk, step.down, chord), step.want) << "run " << i << " step " << j;
    }
  }
}

struct ShortcutFixture : ShellFixture {
  ShortcutFixture() { EXPECT_TRUE(call("main", "session_event", snapshot("idle", ++revision, std::nullopt)).ok); }
  // The page takes the shell's start: a "requesting" then "capturing" snapshot of its session.
  void page_takes_start() {
    const std::string s = last_command(*this)["session_id"];
    EXPECT_TRUE(call("main", "session_event", snapshot("capturing", ++revision, s)).ok);
  }
  // Ctrl+Shift+F9 records (pressed to start and again to stop, or held), Ctrl+Shift+F10 cancels.
  void use_key_shortcuts(bool toggle) {
    Preferences p;
    p.toggle = toggle;
    shell->preferences = std::make_shared<PreferencesArea>(tmp.path(), p, desktop, shell->maintenance);
    ASSERT_EQ(register_recording_shortcuts(shell->shortcuts_context), true);
  }
  std::uint64_t revision{0};
};

TEST(RecordingShortcutTest, ModifierOnlyChordHoldToTalkStopsOnceEveryKeyIsUp) {
  ShortcutFixture f;
  Preferences p;
  p.recording = "Win+Ctrl";
  p.toggle = false;
  f.shell->preferences = std::make_shared<PreferencesArea>(f.tmp.path(), p, f.desktop, f.shell->maintenance);
  ASSERT_TRUE(start_keyboard_observer(f.shell->shortcuts_context));
  EXPECT_FALSE(start_keyboard_observer(f.shell->shortcuts_context));
  auto& keys = f.desktop.sim_keyboard();

  keys.press({0x5B, true});
  keys.press({0xA2, true});
  ASSERT_TRUE(eventually([&] { return !events(f, "main", "quorin-command").empty(); }));
  EXPECT_EQ(last_command(f)["action"], "start");
  EXPECT_EQ(events(f, "main", "quorin-hotkey"), std::vector<std::string>{R"({"chord":"recording","pressed":true})"});
  f.page_takes_start();
  f.clock.advance(350ms);     // held longer than a tap
  keys.press({0xA2, false});  // Win still down: still held
  keys.press({0x5B, false});
  ASSERT_TRUE(eventually([&] { return events(f, "main", "quorin-command").size() == 2; }));
  EXPECT_EQ(last_command(f)["action"], "stop");
  EXPECT_EQ(events(f, "main", "quorin-hotkey").back(), R"({"chord":"recording","pressed":false})");
  ASSERT_TRUE(f.call("main", "session_event", snapshot("success", ++f.revision, last_command(f)["session_id"])).ok);

  // A short hold, let go before the page began the capture: the stop waits for the capture, so
  // that what the microphone heard since the press is recorded.
  keys.press({0x5B, true});
  keys.press({0xA2, true});
  ASSERT_TRUE(eventually([&] { return events(f, "main", "quorin-command").size() == 3; }));
  f.clock.advance(350ms);
  keys.press({0xA2, false});
  keys.press({0x5B, false});
  ASSERT_TRUE(eventually([&] { return f.clock.waiting() == 1; }));  // the release is taken, its stop waits
  f.clock.advance(200ms);
  EXPECT_EQ(last_command(f)["action"], "start");
  f.page_takes_start();
  f.clock.advance(20ms);
  ASSERT_TRUE(eventually([&] { return events(f, "main", "quorin-command").size() == 4; }));
  EXPECT_EQ(last_command(f)["action"], "stop");
}

TEST(RecordingShortcutTest, KeyShortcutToggleAndCancelThroughTheRegistration) {
  ShortcutFixture f;
  f.use_key_shortcuts(true);
  auto& registrar = f.desktop.sim_shortcuts();
  ASSERT_EQ(registrar.registered().size(), 2u);
  auto recording = *platform::parse_key_chord("Ctrl+Shift+F9");
  auto cancel = *platform::parse_key_chord("Ctrl+Shift+F10");
  auto tap = [&](platform::KeyChord chord) {
    for (auto state : {platform::ShortcutState::pressed, platform::ShortcutState::released})
      handle_global_shortcut(f.shell->shortcuts_context, chord, state);
  };
  tap(recording);
  EXPECT_EQ(last_command(f)["action"], "start");
  const std::string started = last_command(f)["session_id"];
  // The page has not begun the capture yet: the stop waits for it, since the microphone has
  // listened from the press and a stop the page takes while still starting cancels.
  tap(recording);
  EXPECT_EQ(events(f, "main", "quorin-command").size(), 1u);
  f.page_takes_start();
  f.clock.advance(20ms);
  EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));
  EXPECT_EQ(last_command(f)["session_id"], started);
  ASSERT_TRUE(f.call("main", "session_event", snapshot("success", ++f.revision, started)).ok);
  tap(recording);
  f.page_takes_start();
  tap(recording);
  EXPECT_EQ(last_command(f)["action"], "stop");
  tap(cancel);
  EXPECT_EQ(last_command(f)["action"], "cancel");
  EXPECT_EQ(events(f, "main", "quorin-command").size(), 5u);

  // While the settings page captures a shortcut nothing acts.
  f.shell->shortcuts.capture_active = true;
  tap(recording);
  EXPECT_EQ(events(f, "main", "quorin-command").size(), 5u);
}

// The capture is the shell's: when the main page goes away mid-dictation (its web process died)
// the recording goes on, and the new page, which takes it over, is the one the stop reaches.
TEST(RecordingShortcutTest, ACaptureUnderWayWhenThePageGoesAwayGoesOnAndItsStopReachesTheNewPage) {
  ShortcutFixture f;
  f.use_key_shortcuts(true);
  std::vector<std::pair<bool, bool>> cues;
  f.shell->links.recording_cues = [&](bool recording, bool sound) { cues.emplace_back(recording, sound); };
  const auto recording = *platform::parse_key_chord("Ctrl+Shift+F9");
  for (auto state : {platform::ShortcutState::pressed, platform::ShortcutState::released})
    handle_global_shortcut(f.shell->shortcuts_context, recording, state);
  const std::string s = last_command(f)["session_id"];
  ASSERT_TRUE(f.shell->recorder.start(*Uuid::parse(s), "en"));
  f.page_takes_start();

  on_window_event(*f.shell, *f.window("main"), platform::WindowEvent::page_process_lost);
  on_main_page_load(*f.shell, *f.window("main"));
  auto status = f.shell->recorder.status();
  ASSERT_TRUE(status && status->active && status->id == Uuid::parse(s));
  EXPECT_EQ(events(f, "main", "quorin-command").size(), 1u);

  constexpr const char* kNewEpoch = "6d3b1f0e-7a2c-4c9e-9b1a-2f6e8d4c3a10";
  ASSERT_TRUE(f.call("main", "session_event", snapshot("capturing", 0, s, kNewEpoch)).ok);
  // A held shortcut's stop addressed under the old page's epoch reaches the new page.
  send_session_command(f.shell->session_context, "stop", SessionAddress{kEpoch, s});
  ASSERT_EQ(events(f, "main", "quorin-command").size(), 2u);
  EXPECT_EQ(last_command(f)["action"], "stop");
  EXPECT_EQ(last_command(f)["epoch"], kNewEpoch);
  EXPECT_EQ(last_command(f)["session_id"], s);
  ASSERT_TRUE(f.call("main", "session_event", snapshot("saving", 1, s, kNewEpoch)).ok);
  // One start cue and one stop cue for the one dictation.
  EXPECT_EQ(cues, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
  EXPECT_TRUE(events(f, "overlay", "quorin-notice").empty());
}

// A stop the shell took is never lost with the page: the microphone stops at once, and the new
// page is told of the stopped dictation to hand it on (or the user is told where it is).
TEST(RecordingShortcutTest, AStopTakenAroundThePagesLossEndsTheCaptureAndIsHandedToTheNewPage) {
  enum class Loss { before_the_page_answered, after_the_page_took_it, before_the_press };
  for (const auto loss : {Loss::before_the_page_answered, Loss::after_the_page_took_it, Loss::before_the_press}) {
    for (const bool taken_over : {true, false}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(loss) << " taken over: " << taken_over);
      ShortcutFixture f;
      f.use_key_shortcuts(true);
      std::vector<std::pair<bool, bool>> cues;
      f.shell->links.recording_cues = [&](bool recording, bool sound) { cues.emplace_back(recording, sound); };
      const auto recording = *platform::parse_key_chord("Ctrl+Shift+F9");
      auto tap = [&] {
        for (auto state : {platform::ShortcutState::pressed, platform::ShortcutState::released})
          handle_global_shortcut(f.shell->shortcuts_context, recording, state);
      };
      tap();
      const std::string s = last_command(f)["session_id"];
      ASSERT_TRUE(f.shell->recorder.start(*Uuid::parse(s), "en"));
      f.page_takes_start();

      auto lose_page = [&] { on_window_event(*f.shell, *f.window("main"), platform::WindowEvent::page_process_lost); };
      if (loss == Loss::before_the_press) lose_page();
      tap();
      if (loss == Loss::after_the_page_took_it) {
        ASSERT_TRUE(f.call("main", "session_event", snapshot("saving", ++f.revision, s)).ok);
      }
      if (loss != Loss::before_the_press) lose_page();
      EXPECT_TRUE(eventually([&] {
        auto status = f.shell->recorder.status();
        return status && !status->active && status->id == Uuid::parse(s);
      }));
      on_main_page_load(*f.shell, *f.window("main"));
      auto answer = f.call("main", "capture_status");
      ASSERT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(json::Value::parse(answer.value).value("carried", false), true) << answer.value;

      constexpr const char* kNewEpoch = "6d3b1f0e-7a2c-4c9e-9b1a-2f6e8d4c3a10";
      const auto commands = events(f, "main", "quorin-command").size();
      const auto first =
          taken_over ? snapshot("saving", 0, s, kNewEpoch) : snapshot("idle", 0, std::nullopt, kNewEpoch);
      ASSERT_TRUE(f.call("main", "session_event", first).ok);
      EXPECT_EQ(events(f, "main", "quorin-command").size(), commands);  // nothing left to stop
      const auto notices = events(f, "overlay", "quorin-notice");
      if (taken_over) {
        EXPECT_TRUE(notices.empty());
      } else {
        ASSERT_EQ(notices.size(), 1u) << "the user is told where the recording is";
        EXPECT_EQ(json::Value::parse(notices.back())["text"], "Dictation saved");
      }
      EXPECT_EQ(cues, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}}));
    }
  }
}

// A tap of a hold, however it came (the key shortcut, or the start and stop commands a desktop's
// binding runs), is discarded at once and told how the shortcut works, whatever the microphone
// heard meanwhile; a hold of a moment longer is transcribed. A toggle's quick second press stops.
TEST(RecordingShortcutTest, AHoldToTalkTapIsDiscardedOnEveryPath) {
  ShortcutFixture f;
  f.use_key_shortcuts(false);
  const auto recording = *platform::parse_key_chord("Ctrl+Shift+F9");
  using platform::DictationCommand;
  struct Path {
    const char* name;
    std::function<void(bool)> edge;  // pressed, released
  };
  auto& area = f.shell->shortcuts_context;
  const std::vector<Path> paths{
      {"key shortcut",
       [&](bool pressed) {
         handle_global_shortcut(area, recording,
                                pressed ? platform::ShortcutState::pressed : platform::ShortcutState::released);
       }},
      {"commands",
       [&](bool pressed) {
         handle_dictation_command(area, pressed ? DictationCommand::start : DictationCommand::stop);
       }},
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    auto hold = [&](std::chrono::milliseconds how_long, bool page_first) {
      const auto notices = events(f, "overlay", "quorin-notice").size();
      path.edge(true);
      if (page_first) f.page_takes_start();
      f.clock.advance(how_long);
      path.edge(false);
      if (!page_first) f.page_takes_start();
      return events(f, "overlay", "quorin-notice").size() - notices;
    };
    // The page already listens, or is still opening the microphone: the tap is discarded at once.
    for (bool page_first : {true, false}) {
      EXPECT_EQ(hold(0ms, page_first), 1u);
      EXPECT_EQ(last_command(f)["action"], "cancel");
      EXPECT_EQ(json::Value::parse(events(f, "overlay", "quorin-notice").back())["text"], "Hold to dictate");
      EXPECT_TRUE(
          f.call("main", "session_event", snapshot("canceled", ++f.revision, last_command(f)["session_id"])).ok);
    }
    EXPECT_EQ(hold(400ms, true), 0u);
    EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));
    EXPECT_TRUE(f.call("main", "session_event", snapshot("success", ++f.revision, last_command(f)["session_id"])).ok);
  }
  handle_dictation_command(area, DictationCommand::toggle);
  f.page_takes_start();
  handle_dictation_command(area, DictationCommand::toggle);
  EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));
  EXPECT_TRUE(events(f, "overlay", "quorin-notice").size() == 4u);
}

// Commands from the program's command line mean what they say, whatever the shortcut's setting:
// start begins a dictation and a second start does nothing, stop ends it (transcribed), toggle
// does whichever applies, and cancel discards.
TEST(DictationCommandTest, StartStopToggleAndCancelMeanWhatTheySay) {
  using platform::DictationCommand;
  for (bool toggle_preference : {false, true}) {
    SCOPED_TRACE(toggle_preference);
    ShortcutFixture f;
    Preferences p;
    p.toggle = toggle_preference;
    f.shell->preferences = std::make_shared<PreferencesArea>(f.tmp.path(), p, f.desktop, f.shell->maintenance);
    auto& area = f.shell->shortcuts_context;
    auto sent = [&] { return events(f, "main", "quorin-command").size(); };
    auto finish = [&] {
      EXPECT_TRUE(f.call("main", "session_event", snapshot("success", ++f.revision, last_command(f)["session_id"])).ok);
    };

    // Nothing under way: stop and cancel's stop have nothing to end.
    handle_dictation_command(area, DictationCommand::stop);
    EXPECT_EQ(sent(), 0u);

    // Toggle: the first starts, the second, sent before the page began the capture, waits for
    // it and then stops that same session, so the first words are kept.
    // The page's words say how each ends: a toggle's at the next press whatever the setting, a
    // start's at the release where the shortcut is held.
    auto finish_of = [&](const std::string& session) {
      auto told = events(f, "main", "quorin-dictation-finish");
      if (told.empty()) return std::string("none");
      auto last = json::Value::parse(told.back());
      return last["session_id"] == session ? last["finish"].get<std::string>() : std::string("another");
    };
    handle_dictation_command(area, DictationCommand::toggle);
    ASSERT_EQ(sent(), 1u);
    EXPECT_EQ(last_command(f)["action"], "start");
    const std::string started = last_command(f)["session_id"];
    EXPECT_EQ(finish_of(started), "press");
    EXPECT_FALSE(f.shell->shortcuts.chord_held.load());
    handle_dictation_command(area, DictationCommand::toggle);
    EXPECT_EQ(sent(), 1u);
    f.page_takes_start();
    f.clock.advance(20ms);
    EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));
    EXPECT_EQ(last_command(f)["session_id"], started);
    finish();

    // Start, start again (nothing), stop: one dictation, transcribed.
    handle_dictation_command(area, DictationCommand::start);
    EXPECT_EQ(last_command(f)["action"], "start");
    EXPECT_EQ(finish_of(last_command(f)["session_id"]), toggle_preference ? "press" : "release");
    f.page_takes_start();
    handle_dictation_command(area, DictationCommand::start);
    EXPECT_EQ(sent(), 3u);
    f.clock.advance(300ms);  // no "Hold to dictate" for a real hold
    handle_dictation_command(area, DictationCommand::stop);
    EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));
    EXPECT_EQ(sent(), 4u);
    EXPECT_TRUE(events(f, "overlay", "quorin-notice").empty());
    finish();
    handle_dictation_command(area, DictationCommand::stop);
    EXPECT_EQ(sent(), 4u);

    // A toggle's dictation ends with the stop command too.
    handle_dictation_command(area, DictationCommand::toggle);
    f.page_takes_start();
    handle_dictation_command(area, DictationCommand::stop);
    EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));
    EXPECT_EQ(sent(), 6u);
    finish();

    // Cancel, whatever is under way; the hotkey events tell the page of every press.
    handle_dictation_command(area, DictationCommand::start);
    f.page_takes_start();
    handle_dictation_command(area, DictationCommand::cancel);
    EXPECT_EQ(last_command(f)["action"], "cancel");
    EXPECT_EQ(events(f, "main", "quorin-hotkey").back(), R"({"chord":"cancel","pressed":true})");

    // While the settings page takes a new shortcut, commands do nothing either, and say so.
    const auto before = sent();
    f.shell->shortcuts.capture_active = true;
    for (auto c : {DictationCommand::start, DictationCommand::toggle, DictationCommand::cancel})
      EXPECT_EQ(handle_dictation_command(area, c), platform::DictationOutcome::busy);
    EXPECT_EQ(sent(), before);
  }
}

// What the sender is told: taken where the command acted or had nothing to do, busy where a start
// could not be taken (the page has not opened its session yet).
TEST(DictationCommandTest, TheSenderIsToldWhetherTheCommandWasTaken) {
  using platform::DictationCommand;
  using platform::DictationOutcome;
  ShellFixture loading;
  for (auto c : {DictationCommand::start, DictationCommand::toggle})
    EXPECT_EQ(handle_dictation_command(loading.shell->shortcuts_context, c), DictationOutcome::busy);
  ShortcutFixture f;
  auto& area = f.shell->shortcuts_context;
  for (auto c : {DictationCommand::stop, DictationCommand::cancel, DictationCommand::start, DictationCommand::start,
                 DictationCommand::cancel, DictationCommand::toggle})
    EXPECT_EQ(handle_dictation_command(area, c), DictationOutcome::taken);
}

// A hold made of the start and stop commands lasts from when the one was made to when the other
// was, however late either arrived; where one does not say, from the start's arrival to the
// stop's.
TEST(DictationCommandTest, AHoldIsTimedFromWhenItsCommandsWereMade) {
  using platform::DictationCommand;
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> start_late, stop_late;  // none: the command does not say
    std::chrono::milliseconds between;                               // from the start's arrival to the stop's
    const char* ends;
  };
  for (const auto& c : std::vector<Case>{
           {"a 0.35 s hold whose start came 150 ms late", 150ms, 0ms, 200ms, "stop"},
           {"a 0.2 s tap whose stop came 300 ms late", 0ms, 300ms, 500ms, "cancel"},
           {"a start that does not say", std::nullopt, 300ms, 200ms, "cancel"},
           {"a stop that does not say", 300ms, std::nullopt, 350ms, "stop"},
       }) {
    SCOPED_TRACE(c.name);
    ShortcutFixture f;
    f.shell->preferences =
        std::make_shared<PreferencesArea>(f.tmp.path(), Preferences{}, f.desktop, f.shell->maintenance);
    auto& area = f.shell->shortcuts_context;
    auto made = [&](std::optional<std::chrono::milliseconds> late) -> std::optional<SteadyTime> {
      if (!late) return std::nullopt;
      return f.clock.now() - *late;
    };
    handle_dictation_command(area, DictationCommand::start, made(c.start_late));
    f.page_takes_start();
    f.clock.advance(c.between);
    handle_dictation_command(area, DictationCommand::stop, made(c.stop_late));
    EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == c.ends; }));
  }
}

// A press that comes while the page still reports the last capture as running starts nothing and
// latches nothing: the held key's next repeat starts the dictation once the page has reported its
// end, and the release stops that one.
TEST(DictationCommandTest, AHoldPressedBeforeThePageReportedTheLastCapturesEndStartsOnItsRepeat) {
  using platform::DictationCommand;
  ShortcutFixture f;
  f.shell->preferences =
      std::make_shared<PreferencesArea>(f.tmp.path(), Preferences{}, f.desktop, f.shell->maintenance);
  auto& area = f.shell->shortcuts_context;
  auto sent = [&] { return events(f, "main", "quorin-command").size(); };
  handle_dictation_command(area, DictationCommand::start);
  f.page_takes_start();
  const std::string first = last_command(f)["session_id"];
  f.clock.advance(350ms);  // held longer than a tap
  handle_dictation_command(area, DictationCommand::stop);
  ASSERT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));

  handle_dictation_command(area, DictationCommand::start);
  EXPECT_EQ(sent(), 2u);
  EXPECT_TRUE(f.call("main", "session_event", snapshot("transcribing", ++f.revision, first)).ok);
  handle_dictation_command(area, DictationCommand::start);
  ASSERT_EQ(sent(), 3u);
  EXPECT_EQ(last_command(f)["action"], "start");
  const std::string second = last_command(f)["session_id"];
  EXPECT_NE(second, first);
  handle_dictation_command(area, DictationCommand::start);  // the repeats after it change nothing
  EXPECT_EQ(sent(), 3u);
  f.page_takes_start();
  f.clock.advance(350ms);
  handle_dictation_command(area, DictationCommand::stop);
  EXPECT_TRUE(eventually([&] { return last_command(f)["action"] == "stop"; }));
  EXPECT_EQ(last_command(f)["session_id"], second);
}

TEST(RecordingShortcutTest, AShortcutHeldByAnotherProgramIsToldOnce) {
  ShellFixture f;
  f.desktop.sim_shortcuts().hold_elsewhere(*platform::parse_key_chord("Ctrl+Shift+F9"));
  EXPECT_EQ(register_recording_shortcuts(f.shell->shortcuts_context), false);
  ASSERT_EQ(f.desktop.sim_dialogs().shown().size(), 1u);
  EXPECT_EQ(f.desktop.sim_dialogs().shown()[0].first, "Recording shortcuts");
  EXPECT_EQ(f.desktop.sim_shortcuts().registered().size(), 1u);  // the cancel shortcut still is
}

TEST(ChordObserverTest, AnIdleKeyboardForgetsKeysWhoseReleaseWasNeverSeen) {
  std::atomic<bool> mask{false}, idle{false};
  std::mutex m;
  std::vector<ShortcutEvent> seen;
  ChordObserver observer(
      [&](ShortcutEvent e) {
        std::lock_guard lock(m);
        seen.push_back(e);
      },
      [&] { return idle.load(); }, mask, 20ms);
  observer.set_chords({91, 17}, {});
  observer.on_key({0x5B, true});
  observer.on_key({0xA2, true});
  std::this_thread::sleep_for(60ms);  // keys down: the ticks change nothing
  idle = true;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return seen.size() == 2;
  }));
  EXPECT_TRUE(seen[0].mask);
  EXPECT_EQ(seen[0].recording, ChordChange::pressed);
  EXPECT_FALSE(seen[1].mask);
  EXPECT_EQ(seen[1].recording, ChordChange::released);
}

// The desktop's observer outlives the shell: keys it sees after the stop touch nothing the shell held.
TEST(ChordObserverTest, KeysAfterTheStopReadNothingOfTheShell) {
  auto mask = std::make_unique<std::atomic<bool>>(false);
  std::atomic<int> handled{0};
  ChordObserver observer([&](ShortcutEvent) { ++handled; }, [] { return false; }, *mask);
  observer.set_chords({91, 17}, {});
  observer.stop();
  mask.reset();
  observer.on_key({0x5B, true});
  observer.on_key({0xA2, true});
  EXPECT_EQ(handled, 0);
}

// Ctrl+Alt+F1..F12 never reach the page (the X server keeps them), so capture hears of them here.
TEST(ChordObserverTest, ConsoleSwitchKeysAreReportedOnlyDuringCapture) {
  std::atomic<bool> mask{false}, idle{false};
  std::mutex m;
  std::vector<std::uint32_t> reported;
  ChordObserver observer(
      [&](ShortcutEvent e) {
        std::lock_guard lock(m);
        if (e.console_key != 0) reported.push_back(e.console_key);
      },
      [&] { return idle.load(); }, mask);
  auto chord = [&](std::initializer_list<std::uint32_t> keys) {
    for (auto k : keys) observer.on_key({k, true});
    for (auto k : keys) observer.on_key({k, false});
  };
  chord({0xA2, 0xA4, 118});  // Ctrl+Alt+F7 outside capture
  mask = true;
  chord({0xA3, 0xA5, 118});        // right Ctrl and Alt
  chord({0xA2, 0xA4, 0xA0, 118});  // Shift takes it off the console switch
  chord({0xA2, 0xA4, 124});        // F13
  chord({0xA2, 118});              // no Alt
  chord({0x5B, 0xA2, 0xA4, 112});  // Win does not
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(m);
    return reported.size() == 2;
  }));
  std::this_thread::sleep_for(30ms);
  std::lock_guard lock(m);
  EXPECT_EQ(reported, (std::vector<std::uint32_t>{118, 112}));
}

TEST(ShellRelayTest, PausedWhileQuittingAndAnIdleStatusSentOnceAfterAnAbandonedQuit) {
  ShellFixture f;
  auto statuses = [&] { return events(f, "main", "quorin-capture-status").size(); };
  f.shell->quitting->store(true);
  std::jthread relay([&](std::stop_token stop) { relay_shell_events(f.shell->relay_context, stop, 5ms); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(statuses(), 0u);

  // Abandoned: the relay goes on; the idle recorder's status does not change, so it goes out once.
  f.shell->quitting->store(false);
  ASSERT_TRUE(eventually([&] { return statuses() >= 1; }));
  EXPECT_EQ(json::Value::parse(events(f, "main", "quorin-capture-status").back())["active"], false);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(statuses(), 1u);

  // The panel follows the session in order.
  const std::string s = Uuid::generate_v4().str();
  std::uint64_t r = 0;
  for (auto state : {"requesting", "capturing", "saving"})
    ASSERT_TRUE(f.call("main", "session_event", snapshot(state, ++r, s)).ok);
  std::vector<std::string> states;
  for (const auto& payload : events(f, "overlay", "quorin-session"))
    states.push_back(json::Value::parse(payload)["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"requesting", "capturing", "saving"}));
}

// An idle relay sleeps; the recorder wakes it when a capture begins, and it follows the capture to its end.
TEST(ShellRelayTest, AnIdleRelayWakesForACaptureAndSendsItsEnd) {
  ShellFixture f;
  auto statuses = [&] {
    std::vector<json::Value> out;
    for (const auto& payload : events(f, "main", "quorin-capture-status")) out.push_back(json::Value::parse(payload));
    return out;
  };
  std::jthread relay([&](std::stop_token stop) { relay_shell_events(f.shell->relay_context, stop, 5ms); });
  ASSERT_TRUE(eventually([&] { return statuses().size() == 1; }));
  std::this_thread::sleep_for(50ms);  // asleep by now

  const auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.shell->recorder.start(id, "en"));
  ASSERT_TRUE(eventually([&] { return statuses().size() >= 3; }));
  EXPECT_EQ(statuses()[1]["active"], true);
  EXPECT_EQ(statuses()[1]["id"], id.str());
  ASSERT_TRUE(f.shell->recorder.stop());
  ASSERT_TRUE(eventually([&] { return statuses().back()["active"] == false; }));
  const auto sent = statuses().size();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(statuses().size(), sent);
}

TEST(PanelDragTest, TheFileIsWrittenOnceWhenTheMovesStop) {
  ShellFixture f;
  Preferences p;
  p.placement = "remembered";
  f.shell->preferences = std::make_shared<PreferencesArea>(f.tmp.path(), p, f.desktop, f.shell->maintenance);
  auto panel = f.window("overlay");
  const auto file = f.tmp.path() / "State" / "preferences.json";
  std::filesystem::create_directories(file.parent_path());
  for (int x = 10; x <= 50; x += 10) {
    panel->move_to({x, 20});
    on_window_event(*f.shell, *panel, platform::WindowEvent::moved);
  }
  EXPECT_FALSE(std::filesystem::exists(file));  // still moving
  EXPECT_EQ(f.shell->preferences->current().position, (PanelPosition{50, 20}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
  EXPECT_EQ(load_preferences(f.tmp.path())->position, (PanelPosition{50, 20}));
}

}  // namespace
}  // namespace quorin::desktop::testing
