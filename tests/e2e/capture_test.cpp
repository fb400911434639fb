// Capture in the real program: speech fed to the session's pipe microphone while a shortcut
// dictation runs ends up in the capture sample for sample; a killed program's capture is
// repaired at the next start; a saved microphone that is gone refuses the capture; the
// microphone list offers the pipe source and no monitor; the panel says "Listening" once silence
// has lasted 2 s and its level bars follow the speech.
#include <signal.h>

#include <algorithm>
#include <expected>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <thread>

#include "desktop_tools.h"
#include "lib/json.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;

class CaptureProgramTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    session = desk::session();
    write_state("preferences.json", R"({"recording":"Win+Ctrl","toggle":true})");
    speech = tmp / "speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -w " + speech.string() + " 'Testing the microphone, one two three.'").c_str()),
              0);
  }

  // Presses the chord until a capture runs (presses while the page loads only say "Starting").
  std::optional<std::string> start_by_shortcut() { return tap_until_capturing("super+ctrl"); }
  fs::path capture_dir(const std::string& id) const { return root / "Data" / "native-recordings" / id; }
  std::uint64_t saved_bytes(const std::string& id) {
    auto text = quorin::api::read_file(capture_dir(id) / "recording.json");
    auto doc = text ? quorin::json::parse_strict(*text) : std::unexpected(std::string("unreadable"));
    return doc ? (*doc)["byte_length"].get<std::uint64_t>() : 0;
  }

  std::optional<desk::Session> session;
  fs::path speech;
};

TEST_F(CaptureProgramTest, SpeechFedToTheMicrophoneIsCapturedSampleForSample) {
  auto program = start();
  auto id = start_by_shortcut();
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  auto feeding = desk::feed_microphone(speech, *session);
  ASSERT_TRUE(feeding) << feeding.error() << "; the capture is " << captures()[*id] << "\n"
                       << quorin::api::read_file(tmp / "program.log").value_or("");
  std::this_thread::sleep_for(2500ms);  // silence after the speech
  ASSERT_TRUE(keys->tap("super+ctrl"));
  ASSERT_TRUE(eventually([&] { return capture_states(root)[*id] == "complete"; }, 20s));

  // The source runs at the capture's own rate and channel count, so no conversion stands between
  // what was fed and what was stored.
  auto fed = desk::microphone_samples(speech, session->mic_rate);
  ASSERT_TRUE(fed);
  auto captured = captured_samples(*id);
  EXPECT_NE(std::search(captured.begin(), captured.end(), fed->begin(), fed->end()), captured.end())
      << "fed " << fed->size() << " bytes, captured " << captured.size();
  // The dictation's writing mode was frozen when it started.
  EXPECT_TRUE(fs::exists(root / "State" / "modes" / "captures" / (*id + ".json")));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(CaptureProgramTest, AKilledCaptureIsRepairedAtTheNextStartUpToItsLastDurableSave) {
  std::string id;
  std::string durable;
  {
    auto program = start();
    auto started = start_by_shortcut();
    ASSERT_TRUE(started) << quorin::api::read_file(tmp / "program.log").value_or("");
    id = *started;
    ASSERT_TRUE(desk::feed_microphone(speech, *session));
    // A durable save once a second; killed once one holds audio.
    ASSERT_TRUE(eventually([&] { return saved_bytes(id) > 80; }, 30s));
    auto saved = saved_bytes(id);
    durable = captured_samples(id).substr(0, saved - 80);
    program->signal(SIGKILL);
    program->wait(10s);
  }
  EXPECT_EQ(capture_states(root)[id], "capturing");
  auto program = start();
  EXPECT_TRUE(eventually([&] { return capture_states(root)[id] == "interrupted"; })) << capture_states(root)[id];
  auto repaired = captured_samples(id);
  EXPECT_GE(repaired.size(), durable.size());
  EXPECT_EQ(repaired.substr(0, durable.size()), durable);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(CaptureProgramTest, ASavedMicrophoneThatIsGoneRefusesTheCaptureUntilTheDefaultIsChosen) {
  auto program = start();
  // A first dictation shows that the page takes the chord, so the presses below are not lost.
  auto first = start_by_shortcut();
  ASSERT_TRUE(first) << quorin::api::read_file(tmp / "program.log").value_or("");
  ASSERT_TRUE(keys->tap("super+ctrl"));
  ASSERT_TRUE(eventually([&] { return stopped(*first); }, 20s));

  auto choice = root / "Data" / "native-recordings" / "microphone.json";
  std::ofstream(choice) << R"({"device_id":"A microphone that was unplugged","prefer_built_in":false})";
  for (int press = 0; press < 3; ++press) {
    ASSERT_TRUE(keys->tap("super+ctrl"));
    std::this_thread::sleep_for(1500ms);
  }
  // None of the presses made a capture (the first one may be gone: a capture with no audio is not kept).
  auto made = captures();
  made.erase(*first);
  EXPECT_TRUE(made.empty());
  fs::remove(choice);
  auto id = start_by_shortcut();
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  ASSERT_TRUE(keys->tap("super+ctrl"));
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 20s));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

// What the panel shows of a capture that hears silence first and speech after it, seen from
// inside its page: the title of every session snapshot and the bars after every level. Beside it,
// the recorder status the shell pushes to the main page, for the capture's own clock.
constexpr const char* kPanelMeterScript = R"JS((() => {
  const bridge = window.__QUORIN__;
  const log = (entry) => bridge.invoke('e2e_log', entry).catch(() => {});
  const bars = () => [...document.getElementById('bars').children].map((bar) => parseFloat(bar.style.height) || 0);
  bridge.listen('quorin-session', (m) => {
    if (!m || typeof m !== 'object') return;
    const at = Date.now();
    // Read once every listener has run: what the page made of the message.
    queueMicrotask(() => {
      if (m.kind === 'snapshot')
        log({ event: 'snapshot', at, session_id: m.session_id ?? null, state: m.state,
              title: document.getElementById('title').textContent });
      else if (m.kind === 'level')
        log({ event: 'level', at, session_id: m.session_id, rms: m.rms, bars: bars() });
    });
  });
  log({ event: 'loaded' });
})();)JS";

constexpr const char* kMainStatusScript = R"JS((() => {
  const bridge = window.__QUORIN__;
  bridge.listen('quorin-capture-status', (s) => {
    if (s && s.active)
      bridge.invoke('e2e_log', { event: 'status', at: Date.now(), id: s.id, elapsed: s.elapsed, listening: s.listening,
                                 rms: s.rms, level_sequence: s.level_sequence }).catch(() => {});
  });
})();)JS";

TEST_F(CaptureProgramTest, ThePanelSaysListeningAfterTwoSecondsOfSilenceAndItsLevelsMoveWithSpeech) {
  auto silence = tmp / "silence.wav";
  // -D: without dither, every sample is 0.
  ASSERT_EQ(std::system(("sox -D -n -r 16000 -c 1 -b 16 " + silence.string() + " trim 0 3.5").c_str()), 0);
  std::ofstream(tmp / "panel.js") << kPanelMeterScript;
  std::ofstream(tmp / "main.js") << kMainStatusScript;
  auto pages = tmp / "pages.log";
  auto program =
      start({"QUORIN_E2E_PAGE_LOG=" + pages.string(), "QUORIN_E2E_PANEL_SCRIPT=" + (tmp / "panel.js").string(),
             "QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string()},
            QUORIN_PAGE_HOST);
  auto log = [&] {
    return quorin::api::read_file(tmp / "program.log").value_or("") + quorin::api::read_file(pages).value_or("");
  };
  // The panel has the main page's first snapshot: the page's session is open, so one press starts
  // the capture (a second one, from pressing again while a slow start is still under way, would
  // stop it).
  ASSERT_TRUE(eventually([&] {
    return std::ranges::any_of(read_page_log(pages), [](const auto& e) {
      return e.window == "overlay" && e.body.value("event", "") == "snapshot";
    });
  })) << log();
  // The microphone opens at the press and the capture's clock counts from there, but its statuses
  // begin once the page has taken the start, and its readings once the test's feed reaches the
  // microphone: either one late (on a loaded machine) leaves too little of the first 2 s to show
  // the silent readings, and the dictation is made again. So it is when the program was held up
  // during the speech: a recorder that catches up reads its backlog in one read, one level for it,
  // and the main page's statuses, which the panel's levels come from, hold too few speech levels.
  // Statuses that only arrive late, in a burst, still hold a level each, as the panel does.
  std::optional<std::string> id;
  std::vector<json::Value> statuses;
  std::set<std::string> late;
  for (bool again = false;; again = true) {
    ASSERT_LT(late.size(), 5u) << "no start was taken within 1 s of its press and heard within 2 s, with its "
                                  "statuses holding five speech levels\n"
                               << log();
    if (again) {
      auto started = tap_until_new_capture(*keys, root, "super+ctrl", late);
      ASSERT_TRUE(started) << log();
      id = started->id;
    } else {
      ASSERT_TRUE(keys->tap("super+ctrl"));
      ASSERT_TRUE(eventually([&] { return (id = capturing()).has_value(); }, 30s)) << log();
    }
    // Zero samples (a microphone that hears nothing at all), then speech, then a moment of silence.
    auto fed = std::async(std::launch::async, [&]() -> std::expected<void, std::string> {
      for (const auto& wav : {silence, speech, silence})
        if (auto done = desk::feed_microphone(wav, *session); !done) return done;
      return {};
    });
    auto done = fed.get();
    ASSERT_TRUE(done) << done.error() << "\n" << log();
    ASSERT_EQ(captures()[*id], "capturing") << log();
    ASSERT_TRUE(keys->tap("super+ctrl"));
    ASSERT_TRUE(eventually([&] { return captures()[*id] == "complete"; }, 20s)) << log();
    statuses.clear();
    for (auto& [window, body] : read_page_log(pages))
      if (window == "main" && body["id"] == *id) statuses.push_back(std::move(body));
    ASSERT_FALSE(statuses.empty()) << log();
    auto heard = std::ranges::find_if(statuses, [](const auto& s) { return s["level_sequence"] > 0; });
    auto heard_at = heard == statuses.end() ? json::Value() : (*heard)["elapsed"];
    std::set<double> spoken;
    for (const auto& s : statuses)
      if (s["rms"] > 0.01) spoken.insert(s["rms"].get<double>());
    if (statuses.front()["elapsed"] < 1000 && heard != statuses.end() && heard_at < 2000 && spoken.size() >= 5) break;
    std::cout << "[ late ] the page took capture " << *id << " " << statuses.front()["elapsed"].dump()
              << " ms after its press, read its first samples at " << heard_at.dump() << " ms and heard "
              << spoken.size() << " speech levels; dictating again\n";
    late.insert(*id);
  }

  std::vector<json::Value> levels;
  std::optional<json::Value> listening;
  for (auto& [window, body] : read_page_log(pages)) {
    if (window != "overlay" || body["session_id"] != *id) continue;
    if (body["event"] == "level") levels.push_back(body);
    if (body["event"] == "snapshot" && body["state"] == "capturing" && !listening) listening = body;
  }
  ASSERT_TRUE(listening) << log();
  EXPECT_EQ((*listening)["title"], "Listening");

  // The recorder heard the zeros (readings with new samples and a level of 0), did not call the
  // capture live before 2 s, and did so by the silence rule: before the speech reached it.
  EXPECT_TRUE(std::ranges::any_of(statuses, [](const auto& s) {
    return s["listening"] == false && s["level_sequence"] > 0 && s["rms"] == 0;
  })) << log();
  EXPECT_TRUE(std::ranges::any_of(statuses, [](const auto& s) {
    return s["listening"] == false && s["elapsed"] > 1000;
  })) << log();
  for (const auto& s : statuses) EXPECT_TRUE(s["listening"] == false || s["elapsed"] >= 2000) << s.dump();
  auto live = std::ranges::find(statuses, true, [](const auto& s) { return s["listening"] == true; });
  auto heard = std::ranges::find_if(statuses, [](const auto& s) { return s["rms"] > 0; });
  EXPECT_LT(live, heard) << log();
  // Nor did the panel say "Listening" before 2 s. The start is the earliest status time less its
  // elapsed time, which is no earlier than the real start; the margin is for that estimate.
  double started = 1e300;
  for (const auto& s : statuses) started = std::min(started, s["at"].get<double>() - s["elapsed"].get<double>());
  EXPECT_GE((*listening)["at"].get<double>() - started, 1500) << log();

  // The bars lie flat in the silence and move with the speech, well above the silence floor; levels
  // kept coming before, during and after it.
  std::set<double> speech_rms;
  std::set<double> middle_bars;
  for (const auto& level : levels) {
    auto rms = level["rms"].get<double>();
    auto middle = level["bars"][5].get<double>();
    middle_bars.insert(middle);
    if (rms == 0) {
      EXPECT_EQ(middle, 4) << level.dump();
    }
    if (rms > 0.01) speech_rms.insert(rms);
  }
  EXPECT_GE(speech_rms.size(), 5u) << log();
  EXPECT_GE(middle_bars.size(), 3u) << log();
  auto silent = [](const json::Value& l) { return l["rms"] == 0; };
  auto first_speech = std::ranges::find_if(levels, [](const auto& l) { return l["rms"] > 0.01; });
  EXPECT_TRUE(std::any_of(levels.begin(), first_speech, silent)) << log();
  EXPECT_TRUE(
      std::any_of(std::find_if(levels.rbegin(), levels.rend(), [](const auto& l) { return l["rms"] > 0.01; }).base(),
                  levels.end(), silent))
      << log();

  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0) << log();
}

// The microphone list as the page receives it, from a probe run's page script.
TEST_F(CaptureProgramTest, TheMicrophoneListShowsThePipeSourceAndNotTheMonitor) {
  auto result = run_page_script(tmp.path(), root, "result.microphones = await call('list_microphones');");
  ASSERT_EQ(result["microphones"]["ok"], true) << result.dump();
  std::vector<std::string> labels;
  for (const auto& device : result["microphones"]["value"]["devices"]) labels.push_back(device["label"]);
  // PulseAudio names the pipe source "Unix FIFO source <fifo>" and the null sink's monitor
  // "Monitor of <sink>".
  auto mic = std::find_if(labels.begin(), labels.end(), [&](const auto& l) { return l.ends_with("/testmic"); });
  EXPECT_NE(mic, labels.end()) << result["microphones"].dump();
  for (const auto& label : labels) EXPECT_FALSE(label.starts_with("Monitor of")) << label;
}

}  // namespace
}  // namespace quorin::e2e
