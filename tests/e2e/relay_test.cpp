// What the panel receives of the dictations in the real program, seen from inside the panel's
// page: a script of the test listens beside the page's own listeners and reports every session
// snapshot (with the state the page then shows) through the test build's page log (page_log.h).
#include <signal.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_fake.h"
#include "dictation.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

// Runs in the panel after each load. "shown" is read once every listener of the event has run: what
// the page made of the snapshot.
constexpr const char* kPanelScript = R"JS((() => {
  const bridge = window.__QUORIN__;
  const log = (entry) => bridge.invoke('e2e_log', entry).catch(() => {});
  bridge.listen('quorin-session', (m) => {
    if (m && m.kind === 'snapshot')
      queueMicrotask(() =>
        log({ event: 'quorin-session', state: m.state, session_id: m.session_id ?? null, shown: document.body.dataset.state }));
  });
  log({ event: 'loaded' });
})();)JS";

// Runs in the main page: the quit request, the recording shortcuts as the shell recognised them,
// and each change of the recorder status that the shell relay pushes (the page's own polling is
// not an event).
constexpr const char* kMainScript = R"JS((() => {
  const bridge = window.__QUORIN__;
  const log = (entry) => bridge.invoke('e2e_log', entry).catch(() => {});
  let last = '';
  bridge.listen('quorin-quit', () => log({ event: 'quorin-quit' }));
  bridge.listen('quorin-hotkey', (h) => log({ event: 'quorin-hotkey', chord: h.chord, pressed: h.pressed }));
  bridge.listen('quorin-capture-status', (s) => {
    const seen = JSON.stringify([s.active, s.id]);
    if (seen === last) return;
    last = seen;
    log({ event: 'quorin-capture-status', active: s.active, id: s.id });
  });
  log({ event: 'loaded' });
})();)JS";

// The states of a dictation in the order the main page moves through them.
const std::vector<std::string> kOrder{"requesting", "capturing",    "saving",  "saved",
                                      "queued",     "transcribing", "success", "error"};

using Entry = PageLogEntry;

class RelayProgramTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    session = quorin::testing::desktop::session();
    ASSERT_TRUE(prepare_root(root));
    ASSERT_TRUE(configure_cloud(root));
    speech = tmp / "speech.wav";
    ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
    write_private(tmp / "panel.js", kPanelScript);
    write_private(tmp / "main.js", kMainScript);
  }

  std::vector<Entry> entries() { return read_page_log(tmp / "pages.log"); }

  // The panel's snapshots of one session from `from` on: (state, shown), repeats of a state
  // (a progress change) counted once.
  std::vector<std::pair<std::string, std::string>> panel_states(const std::string& id, std::size_t from = 0) {
    std::vector<std::pair<std::string, std::string>> out;
    auto all = entries();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& b = all[i].body;
      if (all[i].window != "overlay" || b.value("event", "") != "quorin-session" || b["session_id"] != id) continue;
      std::pair<std::string, std::string> seen{b.value("state", ""), b.value("shown", "")};
      if (out.empty() || out.back().first != seen.first) out.push_back(seen);
    }
    return out;
  }

  bool panel_reached(const std::string& id, const std::string& state) {
    auto states = panel_states(id);
    return std::ranges::any_of(states, [&](const auto& s) { return s.first == state; });
  }

  // Each state once, in the page's order, shown by the panel as received, from "requesting" to `last`.
  void expect_in_order(const std::string& id, const std::string& last) {
    auto states = panel_states(id);
    ASSERT_FALSE(states.empty()) << id;
    std::string text;
    for (const auto& [state, shown] : states) text += state + "/" + shown + " ";
    EXPECT_EQ(states.front().first, "requesting") << text;
    EXPECT_EQ(states.back().first, last) << text;
    std::ptrdiff_t previous = -1;
    for (const auto& [state, shown] : states) {
      auto at = std::ranges::find(kOrder, state) - kOrder.begin();
      EXPECT_GT(at, previous) << text;
      EXPECT_EQ(shown, state) << text;
      previous = at;
    }
    if (last != "success") return;
    for (const char* passed : {"capturing", "transcribing"}) EXPECT_TRUE(panel_reached(id, passed)) << text;
  }

  // One dictation: the chord, speech, the chord again, until the panel shows success.
  std::optional<std::string> dictate() {
    auto id = tap_until_capturing(kChord);
    if (!id) return std::nullopt;
    EXPECT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
    EXPECT_TRUE(keys->tap(kChord));
    EXPECT_TRUE(eventually([&] { return panel_reached(*id, "success"); }, 60s)) << log();
    return id;
  }

  // Presses of a shortcut that reached the main page as "quorin-hotkey".
  std::size_t hotkeys(const std::string& chord) {
    auto all = entries();
    return static_cast<std::size_t>(std::ranges::count_if(all, [&](const Entry& e) {
      return e.window == "main" && e.body.value("event", "") == "quorin-hotkey" && e.body["chord"] == chord &&
             e.body["pressed"] == true;
    }));
  }

  std::unique_ptr<Program> start_logged(const std::vector<std::string>& env) {
    std::vector<std::string> all{"QUORIN_E2E_PAGE_LOG=" + (tmp / "pages.log").string(),
                                 "QUORIN_E2E_PANEL_SCRIPT=" + (tmp / "panel.js").string(),
                                 "QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string()};
    all.insert(all.end(), env.begin(), env.end());
    return start(all, QUORIN_PAGE_HOST);
  }

  std::string log() {
    return api::read_file(tmp / "program.log").value_or("") + api::read_file(tmp / "pages.log").value_or("");
  }

  std::optional<quorin::testing::desktop::Session> session;
  fs::path speech;
};

TEST_F(RelayProgramTest, ThePanelFollowsEachDictationInOrderAlsoAfterAnAbandonedQuit) {
  fakes::CloudFake cloud;
  cloud.set_transcript("The meeting moves to Thursday.");
  auto program = start_logged({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  ASSERT_TRUE(program->running());
  TargetApp target("", "target");
  ASSERT_TRUE(eventually(
      [&] {
        auto a = keys->active_window();
        return a && a->id == target.window();
      },
      20s));
  // The panel has loaded and followed the main page's first snapshot.
  ASSERT_TRUE(eventually([&] {
    auto all = entries();
    return std::ranges::any_of(all, [](const Entry& e) {
      return e.window == "overlay" && e.body.value("event", "") == "quorin-session" && e.body["state"] == "idle";
    });
  })) << log();

  auto first = dictate();
  ASSERT_TRUE(first) << log();
  expect_in_order(*first, "success");

  // A capture whose folder goes away cannot be confirmed on disk: the quit that follows is abandoned.
  auto failed = tap_until_capturing(kChord);
  ASSERT_TRUE(failed) << log();
  ASSERT_TRUE(eventually([&] { return panel_reached(*failed, "capturing"); }, 20s)) << log();
  // Moved in one step, the folder leaves no path to write by: the next pass and the final save
  // both fail. Removing it file by file could let the final save land before the folder went.
  fs::rename(root / "Data" / "native-recordings" / *failed, root / "moved-capture");
  ASSERT_TRUE(eventually([&] { return panel_reached(*failed, "error"); }, 30s)) << log();
  expect_in_order(*failed, "error");
  program->signal(SIGTERM);
  std::size_t quit_at = 0;
  ASSERT_TRUE(eventually(
      [&] {
        auto all = entries();
        auto quit =
            std::ranges::find_if(all, [](const Entry& e) { return e.body.value("event", "") == "quorin-quit"; });
        quit_at = static_cast<std::size_t>(quit - all.begin());
        return quit != all.end();
      },
      30s))
      << log();

  // Presses while the quit runs do nothing; once it is abandoned the next one starts a dictation.
  auto after = dictate();
  ASSERT_TRUE(after) << log();
  ASSERT_TRUE(program->running());
  expect_in_order(*after, "success");
  EXPECT_FALSE(panel_states(*after, quit_at).empty());
  // The shell relay still runs: it pushed the new capture's status to the main page.
  auto all = entries();
  EXPECT_TRUE(std::any_of(all.begin() + static_cast<std::ptrdiff_t>(quit_at), all.end(), [&](const Entry& e) {
    return e.window == "main" && e.body.value("event", "") == "quorin-capture-status" && e.body["id"] == *after &&
           e.body["active"] == true;
  })) << log();

  // This time the last capture is on disk: the quit goes through.
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(60s), 0) << log();
}

// A tap of the held shortcut too short to hold speech is no failed dictation: the panel never shows
// it failed and leaves it, and no empty capture waits in the history to be transcribed.
TEST_F(RelayProgramTest, AQuickTapOfTheHeldShortcutIsDiscardedNotFailed) {
  write_private(root / "State" / "preferences.json", R"({"recording":"Win+Ctrl","toggle":false})");
  auto program = start_logged({"QUORIN_OPENAI_BASE_URL=http://127.0.0.1:9"});
  ASSERT_TRUE(program->running());
  auto sessions = [&] {
    std::set<std::string> out;
    for (const auto& e : entries())
      if (e.window == "overlay" && e.body.value("event", "") == "quorin-session" && e.body["session_id"].is_string())
        out.insert(e.body["session_id"].get<std::string>());
    return out;
  };
  // Presses before the main page has opened its session only show "Starting".
  std::optional<std::string> tapped;
  for (int attempt = 0; attempt < 20 && !tapped; ++attempt) {
    ASSERT_TRUE(keys->press(kChord));
    std::this_thread::sleep_for(150ms);
    ASSERT_TRUE(keys->release(kChord));
    eventually(
        [&] {
          auto seen = sessions();
          if (!seen.empty()) tapped = *seen.begin();
          return tapped.has_value();
        },
        3s);
  }
  ASSERT_TRUE(tapped) << log();
  auto settled = [&] {
    auto states = panel_states(*tapped);
    return !states.empty() && (states.back().first == "canceled" || states.back().first == "error");
  };
  ASSERT_TRUE(eventually(settled, 30s)) << log();
  std::this_thread::sleep_for(1s);
  std::string seen;
  for (const auto& [state, shown] : panel_states(*tapped)) seen += state + "/" + shown + " ";
  EXPECT_FALSE(panel_reached(*tapped, "error")) << seen;
  EXPECT_EQ(panel_states(*tapped).back().first, "canceled") << seen;
  // Either no capture was made, or it holds the audio it recorded.
  EXPECT_TRUE(eventually([&] { return !captures().contains(*tapped) || !captured_samples(*tapped).empty(); }, 10s))
      << captures()[*tapped];
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(60s), 0) << log();
}

// The cancel shortcut is a grabbed key: the keyboard observer still sees its keys go up, so the
// recording chord pressed right after it is recognised at once, not only once the observer's idle
// check (every 5 s) has forgotten a key it believed held.
TEST_F(RelayProgramTest, TheChordIsRecognisedRightAfterTheGrabbedCancelShortcut) {
  auto program = start_logged({});
  ASSERT_TRUE(program->running());
  ASSERT_TRUE(eventually([&] {
    auto all = entries();
    return std::ranges::any_of(
        all, [](const Entry& e) { return e.window == "main" && e.body.value("event", "") == "loaded"; });
  })) << log();
  for (std::size_t round = 1; round <= 3; ++round) {
    ASSERT_TRUE(keys->tap("ctrl+shift+F10"));
    ASSERT_TRUE(eventually([&] { return hotkeys("cancel") == round; }, 20s)) << log();
    ASSERT_TRUE(keys->tap(kChord));
    EXPECT_TRUE(eventually([&] { return hotkeys("recording") == round; }, 4s)) << "round " << round << "\n" << log();
  }
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(60s), 0) << log();
}

}  // namespace
}  // namespace quorin::e2e
