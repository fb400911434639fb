// One whole dictation in the real program, driven only by keys and microphone audio: the
// recording shortcut pressed with XTest, speech fed to the session's microphone, the shortcut
// pressed again, and the text pasted into a GTK entry of another program.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <ranges>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cloud_fake.h"
#include "desktop_settings/catalog.h"
#include "dictation.h"
#include "dictation_commands.h"
#include "jobs/job_loading.h"
#include "latency/registry.h"
#include "lib/json.h"
#include "lib/store.h"
#include "program.h"
#include "recordings/store.h"
#include "text_models_fake.h"
#include "tiny_model.h"
#include "writing/modes/records/document.h"

namespace quorin::e2e {
namespace {

using nlohmann::json;
using quorin::testing::desktop::Child;
using quorin::testing::desktop::desktop_tool;
using quorin::testing::desktop::kReadyLimit;

constexpr const char* kOldText = "Dear team, ";
constexpr const char* kCloudText = "The meeting moves to Thursday.";
constexpr const char* kLocalText = "Heard on this machine.";

// A dictation: its capture's id and the target entry's text once it changed.
struct Dictated {
  std::string capture;
  std::string text;
};

class DictationProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    session = quorin::testing::desktop::session();
    if (!session) GTEST_SKIP() << "needs scripts/desktop-session";
    auto opened = quorin::testing::desktop::Desktop::open();
    ASSERT_TRUE(opened) << opened.error();
    keys.emplace(std::move(*opened));
    root = tmp / "root";
    ASSERT_TRUE(prepare_root(root));
    speech = tmp / "speech.wav";
    auto spoken = speak(speech, "Please move the meeting to Thursday.");
    ASSERT_TRUE(spoken) << spoken.error();
  }

  void start_program(std::vector<std::string> env, const fs::path& binary = QUORIN_PROGRAM) {
    program.emplace(std::vector<std::string>{"--user-root", root.string()}, tmp / "program.log", std::move(env),
                    binary);
    ASSERT_TRUE(eventually([&] { return program->logged("setup complete") || !program->running(); }));
    ASSERT_TRUE(program->running()) << log();
  }

  std::string log() { return api::read_file(tmp / "program.log").value_or(""); }

  // Whether the target's window has the keyboard focus within 20 s.
  bool focused(TargetApp& target) {
    return eventually(
        [&] {
          auto active = keys->active_window();
          return active && active->id == target.window();
        },
        20s);
  }

  // One dictation as a user makes it, with an image and a text on the clipboard and a GTK entry
  // of another program focused; a window of a third program watches for keys that go astray.
  // Checks that the clipboard comes back, and stops the program once `settled` holds.
  // `selection`: characters of the entry selected first, in an entry whose text can be read.
  std::optional<Dictated> dictate(std::optional<std::pair<int, int>> selection = std::nullopt,
                                  const std::function<bool()>& settled = {}) {
    std::optional<Dictated> out;
    [&] {
      fs::path png = tmp / "image.png";
      write_private(png, kPng);
      Child owner({desktop_tool(), "clip-put", "--text", "earlier copy", "--image", png.string()});
      ASSERT_EQ(owner.read_line(kReadyLimit), "ready");
      TargetApp bystander("", "bystander");
      TargetApp target(kOldText, "target", selection.has_value());
      ASSERT_TRUE(eventually(
          [&] {
            auto active = keys->active_window();
            return active && active->id == target.window();
          },
          20s));
      if (selection) {
        ASSERT_TRUE(target.select(selection->first, selection->second));
      }

      auto id = begin ? begin() : tap_until_capturing(*keys, root, kChord);
      ASSERT_TRUE(id) << log();
      auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
      ASSERT_TRUE(fed) << fed.error();
      ASSERT_TRUE(end ? end() : keys->tap(kChord).has_value());

      json state;
      ASSERT_TRUE(eventually(
          [&] {
            state = target.state();
            return state["first"] != kOldText;
          },
          60s))
          << log();
      EXPECT_EQ(state["second"], "watching");
      auto other = bystander.state();
      EXPECT_EQ(other["first"], "");
      EXPECT_EQ(other["second"], "watching");
      EXPECT_TRUE(eventually([] { return clip_get("UTF8_STRING") == "earlier copy"; }, 10s)) << clip_get("UTF8_STRING");
      // Each read is a program of its own that gives up after 5 s; a starved one is asked again.
      EXPECT_TRUE(eventually([] { return clip_get("image/png") == kPng; }, 10s)) << clip_get("image/png");
      out = Dictated{*id, state["first"]};
      // What the program does after the paste must be done before it is stopped.
      if (settled) {
        EXPECT_TRUE(eventually(settled, 10s));
      }
    }();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << log();
    return out;
  }

  // The history's record of the dictation: its job succeeded with `text`, its audio is saved, and
  // the latency statistics hold its measured stages.
  // `recognition` is the stage the provider must have timed; none when the live preview may already
  // have recognised every window, so that the final pass only reads its cache.
  void expect_in_history(const std::string& capture_id, const std::string& text,
                         std::optional<api::LatencyStage> recognition) {
    auto id = Uuid::parse(capture_id);
    ASSERT_TRUE(id);
    auto found = job_status(root, capture_id);
    ASSERT_TRUE(found) << found.error();
    const auto& status = *found;
    EXPECT_EQ(status["state"], "succeeded") << status;
    EXPECT_EQ(status["result"]["transcript"]["raw_text"], text) << status;

    auto recording = api::load_stored_recording(root / "Data" / "recordings", *id);
    ASSERT_TRUE(recording) << recording.error().message;
    auto saved = json::parse(api::to_json_text(*recording));
    EXPECT_EQ(saved["audio"]["state"], "saved") << saved;
    EXPECT_GT(saved["metadata"]["duration_ms"].get<std::uint64_t>(), 1000u) << saved;

    auto records = api::LatencyRegistry().read_records(root / "Data" / "latency.json");
    // The newest: an attempt made while the local worker was still starting failed and was retried.
    auto record = std::ranges::find_if(records | std::views::reverse,
                                       [&](const api::LatencyRecord& r) { return r.recording_id == *id; });
    ASSERT_NE(record, std::ranges::end(records | std::views::reverse));
    EXPECT_EQ(record->outcome, api::LatencyOutcome::succeeded)
        << api::read_file(root / "Data" / "latency.json").value_or("") << status;
    quorin::json::Writer w;
    record->write(w);
    auto written = w.take();
    std::vector<api::LatencyStage> stages{api::LatencyStage::native_import, api::LatencyStage::queue,
                                          api::LatencyStage::raw_availability, api::LatencyStage::insertion,
                                          api::LatencyStage::stop_to_insertion};
    if (recognition) stages.push_back(*recognition);
    for (auto stage : stages)
      EXPECT_TRUE(record->stages_ms[static_cast<std::size_t>(stage)])
          << api::latency_stage_name(stage) << " " << written;
  }

  // How `dictate` starts the capture (its id) and stops it; the chord's taps when unset.
  std::function<std::optional<std::string>()> begin;
  std::function<bool()> end;
  std::optional<quorin::testing::desktop::Session> session;
  std::optional<quorin::testing::desktop::Desktop> keys;
  std::optional<Program> program;
  fs::path root;
  fs::path speech;
};

// The writing modes document is damaged: it is set aside and the built-in Regular mode types what
// was said.
TEST_F(DictationProgramTest, CloudDictationIsPastedAtTheCursorAndTheClipboardComesBack) {
  fakes::CloudFake cloud;
  cloud.set_transcript(kCloudText);
  ASSERT_TRUE(configure_cloud(root));
  const auto modes = root / "State" / "modes";
  fs::create_directories(modes);
  std::ofstream(modes / "settings.json") << R"({"revision":1,"revision":2,"active":"regular","profiles":[]})";
  start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  // An X11 desktop keeps the X11 mechanisms.
  EXPECT_TRUE(
      program->logged("desktop session=x11 shortcuts=XGrabKey keyboard_observer=XInput2 paste=XTest "
                      "clipboard=X11 CLIPBOARD focus=_NET_ACTIVE_WINDOW panel=X11 window"))
      << api::read_file(root / "State" / "startup.log").value_or("");
  auto done = dictate();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string(kOldText) + kCloudText);
  EXPECT_FALSE(fs::exists(modes / "settings.json"));
  EXPECT_TRUE(std::ranges::any_of(fs::directory_iterator(modes), [](const auto& e) {
    return e.path().filename().string().starts_with("settings.json.damaged-");
  }));
  auto captured = quorin::api::read_file(modes / "captures" / (done->capture + ".json")).value_or("");
  EXPECT_NE(captured.find(R"("kind":"regular")"), std::string::npos) << captured;
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u);
  expect_in_history(done->capture, kCloudText, api::LatencyStage::cloud_request);
}

// The program's command line, as a desktop's own key bindings run it: "--dictation start" on the
// press and "stop" on the release, from other processes, make a hold-to-talk dictation that is
// pasted into the focused entry, whatever order the press's repeats reach the program in; with no
// copy running the command says so and starts nothing.
TEST_F(DictationProgramTest, DictationCommandsFromAnotherProcessDictateIntoTheFocusedEntry) {
  auto command = [&](const std::string& action) {
    Child child({"sh", "-c", "exec \"$0\" --dictation \"$1\" 2>&1", QUORIN_PROGRAM, action});
    auto said = child.read_all();
    return std::pair{child.wait().value_or(-1), said};
  };
  const auto xdg = tmp / "xdg";
  root = xdg / "VarnexQuorin";  // the default root, where the program is a single instance
  ASSERT_TRUE(prepare_root(root));
  write_private(root / "State" / "preferences.json", R"({"toggle":false,"preserve_clipboard":true})");
  auto none = command("start");
  EXPECT_EQ(none.first, 1);
  EXPECT_NE(none.second.find("Velloran Dictate is not running"), std::string::npos) << none.second;

  fakes::CloudFake cloud;
  cloud.set_transcript(kCloudText);
  ASSERT_TRUE(configure_cloud(root));
  program.emplace(
      std::vector<std::string>{}, tmp / "program.log",
      std::vector<std::string>{"XDG_DATA_HOME=" + xdg.string(), "QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
  ASSERT_TRUE(program->running()) << log();

  // The page may still be loading: a start it did not take is let go and sent again.
  begin = [&]() -> std::optional<std::string> {
    for (int i = 0; i < 60; ++i) {
      if (auto [status, said] = command("start"); status != 0 && said != kBusySaid) return std::nullopt;
      std::optional<std::string> id;
      if (eventually(
              [&] {
                for (const auto& [capture, state] : capture_states(root))
                  if (state == "capturing") id = capture;
                return id.has_value();
              },
              2s))
        return id;
      if (command("stop").first != 0) return std::nullopt;
    }
    return std::nullopt;
  };
  // The press, held, repeats "start": a repeat's process made before the release's "stop" and
  // held back until after it is let go, and begins no second dictation.
  std::map<std::string, std::string> before_release;
  std::optional<int> late_status;
  end = [&] {
    before_release = capture_states(root);
    Child late({"sh", "-c", "kill -STOP $$; exec \"$0\" --dictation start", QUORIN_PROGRAM});
    const bool held = eventually([&] {
      auto stat = api::read_file(fs::path("/proc") / std::to_string(late.pid()) / "stat").value_or("");
      auto state = stat.rfind(") ");
      return state != std::string::npos && stat[state + 2] == 'T';
    });
    const bool stopped = command("stop").first == 0;
    kill(late.pid(), SIGCONT);
    late_status = late.wait();
    return held && stopped;
  };
  auto done = dictate();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string(kOldText) + kCloudText);
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u);
  EXPECT_EQ(late_status, 1);  // told that it was dropped
  EXPECT_NE(log().find("a start sent before the last stop came after it: dropped"), std::string::npos) << log();
  for (const auto& [capture, state] : capture_states(root))
    EXPECT_TRUE(before_release.contains(capture)) << "a second dictation began: " << capture << " " << state;
}

TEST_F(DictationProgramTest, LocalDictationWithTheManagedEngineIsPastedAtTheCursor) {
  ASSERT_TRUE(configure_local(root, "whisper-tiny", [](const fs::path& weights) {
    return static_cast<bool>(std::ofstream(weights) << json{{"text", kLocalText}}.dump());
  }));
  start_program({}, QUORIN_APP_STAND_IN_PROGRAM);
  auto done = dictate();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string(kOldText) + kLocalText);
  expect_in_history(done->capture, kLocalText, std::nullopt);
}

// The floating panel through one dictation as the user sees it: opening, listening with the
// level bars moving, working with the three dots, the paste's tick, then out of sight; and a
// failed dictation's danger dot with its word. Each state's look is also saved as a screenshot
// (in QUORIN_SCREENSHOTS, else the test's folder).
TEST_F(DictationProgramTest, ThePanelShowsEachStateOfTheDictation) {
  static constexpr const char* kPanelScript = R"JS((() => {
  const bridge = window.__QUORIN__;
  const shown = (el) => getComputedStyle(el).display !== 'none' && getComputedStyle(el).visibility !== 'hidden';
  let last = '';
  const look = () => {
    const b = document.body;
    const parts = [...document.getElementById('activity').children].filter((c) => !c.classList.contains('sr-only') && shown(c));
    const entry = {
      event: 'panel', state: b.dataset.state, notice: b.dataset.notice ?? null,
      title: document.getElementById('title').textContent, detail: document.getElementById('detail').textContent,
      shows: parts.map((c) => c.className), text: parts.map((c) => c.textContent).join(''),
      visible: shown(document.querySelector('.pill')),
      // Bars above their resting height: the meter moves with the voice.
      moving: [...document.querySelectorAll('.bars i')].some((bar) => bar.getBoundingClientRect().height > 5),
      controls: [...document.querySelectorAll('.controls button')].filter((c) => !c.hidden).map((c) => c.dataset.action),
    };
    const key = JSON.stringify(entry);
    if (key === last) return;
    last = key;
    bridge.invoke('e2e_log', entry).catch(() => {});
  };
  new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['data-state', 'data-notice', 'data-meter', 'hidden', 'style'] });
  look();
})();)JS";
  fakes::CloudFake cloud;
  const std::vector<std::pair<std::string, std::string>> json_type{{"content-type", "application/json"}};
  // Slow enough for the working state to be seen, then a refusal that is not retried.
  cloud.script(fakes::Endpoint::openai_transcription, {200, R"({"text":"Seen."})", json_type, 3s});
  cloud.script(fakes::Endpoint::openai_transcription,
               {400, R"({"error":{"message":"Bad audio.","type":"invalid_request_error"}})", json_type});
  ASSERT_TRUE(configure_cloud(root));
  std::ofstream(tmp / "panel.js") << kPanelScript;
  const auto pages = tmp / "pages.log";
  start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin(), "QUORIN_E2E_PAGE_LOG=" + pages.string(),
                 "QUORIN_E2E_PANEL_SCRIPT=" + (tmp / "panel.js").string()},
                QUORIN_PAGE_HOST);
  const char* shots_env = std::getenv("QUORIN_SCREENSHOTS");
  const fs::path shots = shots_env ? fs::path(shots_env) : tmp / "shots";
  fs::create_directories(shots);

  // Each new look of the panel, as logged, with a screenshot taken when it appears.
  std::vector<json> looks;
  auto follow = [&] {
    auto entries = read_page_log(pages);
    std::size_t seen = 0;
    for (auto& [window, body] : entries) {
      if (window != "overlay" || body.value("event", "") != "panel") continue;
      if (++seen <= looks.size()) continue;
      looks.push_back(body);
      auto name = fmt::format("panel-{:02}-{}{}.png", looks.size(), body.value("state", ""),
                              body["notice"].is_null() ? "" : "-notice");
      Child shot({desktop_tool(), "screenshot", (shots / name).string()});
      (void)shot.wait();
    }
  };
  auto reached = [&](const std::function<bool(const json&)>& wanted, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
          follow();
          return std::ranges::any_of(looks, wanted);
        },
        limit);
  };
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target));

  ASSERT_TRUE(tap_until_capturing(*keys, root, kChord)) << log();
  ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
  EXPECT_TRUE(reached(
      [](const json& l) { return l["state"] == "capturing" && l["shows"] == json{"bars"} && l["moving"] == true; },
      30s))
      << json(looks).dump(1);
  ASSERT_TRUE(keys->tap(kChord));
  EXPECT_TRUE(reached(
      [](const json& l) {
        return (l["state"] == "transcribing" || l["state"] == "queued") && l["shows"] == json{"dots"} &&
               l["controls"] == json{"cancel"} && l["visible"] == true;
      },
      60s))
      << json(looks).dump(1);
  EXPECT_TRUE(reached([](const json& l) { return l["notice"] == "timed" && l["text"] == "Pasted"; }, 60s))
      << json(looks).dump(1);
  EXPECT_TRUE(reached([](const json& l) { return l["state"] == "success" && l["visible"] == false; }, 30s))
      << json(looks).dump(1);
  EXPECT_EQ(target.state()["first"], std::string(kOldText) + "Seen.");

  // A dictation the provider refuses: the danger dot and its word, the failure said in words.
  ASSERT_TRUE(tap_until_capturing(*keys, root, kChord)) << log();
  ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
  ASSERT_TRUE(keys->tap(kChord));
  EXPECT_TRUE(reached(
      [](const json& l) {
        return l["state"] == "error" && l["shows"] == json{"word"} && l["text"] == "Failed" && l["visible"] == true &&
               l["title"] == "Needs attention";
      },
      60s))
      << json(looks).dump(1);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

// Dictations that outlive their session: a ctest entry of their own, so that each entry stays
// well within its time limit.
class DictationSessionTest : public DictationProgramTest {};

// A dictation still being transcribed when the next one starts is detached: it finishes in the
// background and its text is still pasted, and so is the next one's.
TEST_F(DictationSessionTest, ADictationStillTranscribingWhenTheNextStartsIsStillPasted) {
  fakes::CloudFake cloud;
  const std::vector<std::pair<std::string, std::string>> json_type{{"content-type", "application/json"}};
  cloud.script(fakes::Endpoint::openai_transcription, {200, R"({"text":"First."})", json_type, 3s});
  cloud.script(fakes::Endpoint::openai_transcription, {200, R"({"text":"Second."})", json_type});
  ASSERT_TRUE(configure_cloud(root));
  start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  Child owner({desktop_tool(), "clip-put", "--text", "earlier copy"});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready");
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target));

  auto first = tap_until_capturing(*keys, root, kChord);
  ASSERT_TRUE(first) << log();
  ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
  ASSERT_TRUE(keys->tap(kChord));
  ASSERT_TRUE(eventually([&] { return cloud.count(fakes::Endpoint::openai_transcription) == 1; }, 30s)) << log();
  auto second = tap_until_capturing(*keys, root, kChord);
  ASSERT_TRUE(second) << log();
  ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
  ASSERT_TRUE(keys->tap(kChord));

  std::string text;
  EXPECT_TRUE(eventually(
      [&] {
        text = target.state()["first"];
        return text.size() == std::string_view(kOldText).size() + std::string_view("First.Second.").size();
      },
      60s))
      << text << log();
  EXPECT_NE(text.find("First."), std::string::npos) << text;
  EXPECT_NE(text.find("Second."), std::string::npos) << text;
  EXPECT_TRUE(eventually([] { return clip_get("UTF8_STRING") == "earlier copy"; }, 10s)) << clip_get("UTF8_STRING");
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

// The cancel shortcut during a capture discards the dictation: nothing is transcribed or pasted
// and its recording is deleted.
TEST_F(DictationSessionTest, TheCancelShortcutDiscardsTheDictation) {
  fakes::CloudFake cloud;
  ASSERT_TRUE(configure_cloud(root));
  start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target));

  auto id = tap_until_capturing(*keys, root, kChord);
  ASSERT_TRUE(id) << log();
  ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
  ASSERT_TRUE(keys->tap("ctrl+shift+F10"));
  EXPECT_TRUE(eventually([&] { return !capture_states(root).contains(*id); }, 30s))
      << capture_states(root)[*id] << log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 0u);
  EXPECT_EQ(target.state()["first"], kOldText);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

// A dictation with the Super mode active: the text model's polished text is pasted, or, when the
// model fails, the transcript itself with a word to the user. Either way the context captured at
// the start (here the clipboard's text) serves the model and is then gone from the disk.
class ModeDictationTest : public DictationProgramTest {
 protected:
  static constexpr const char* kPolished = "The meeting moves to Thursday!";
  static constexpr const char* kSelected = "\"team\"";  // the selected word, as JSON writes it
  static constexpr const char* kOriginalInserted =
      "Original inserted: Polishing unavailable. Your original text and audio are saved.";
  static constexpr const char* kNoticeScript = R"JS((() => {
  const bridge = window.__QUORIN__;
  bridge.listen('quorin-notice', (n) => bridge.invoke('e2e_log', { event: 'notice', text: n.text, detail: n.detail }).catch(() => {}));
})();)JS";

  // Super is active, on a Gemini model served by the text-model fake, and may use every context.
  void start_with_super(std::vector<std::string> env = {}, std::optional<std::uint64_t> polish_timeout_ms = {}) {
    cloud.set_transcript(kCloudText);
    ASSERT_TRUE(configure_cloud(root));
    auto settings = api::modes::builtin_mode_profiles();
    settings.active = "super";
    auto& super = *std::ranges::find(settings.profiles, "super", &api::modes::ModeProfile::id);
    super.text_model = api::ModelSelection{api::ProviderId::gemini, "gemini-3.8-flash"};
    super.context = {true, true, true};
    super.polish_timeout_ms = polish_timeout_ms;
    fs::create_directories(root / "State" / "modes");
    ASSERT_TRUE(api::write_store_text(root / "State" / "modes" / "settings.json", api::modes::to_json_text(settings)));
    std::ofstream(tmp / "panel.js") << kNoticeScript;
    env.insert(env.end(), {"QUORIN_OPENAI_BASE_URL=" + cloud.origin(), "QUORIN_GEMINI_BASE_URL=" + text.origin(),
                           "GEMINI_API_KEY=g-e2e", "QUORIN_E2E_PAGE_LOG=" + (tmp / "pages.log").string(),
                           "QUORIN_E2E_PANEL_SCRIPT=" + (tmp / "panel.js").string()});
    start_program(std::move(env), QUORIN_PAGE_HOST);
  }

  // The panel's notices, as "title: detail".
  std::vector<std::string> notices() {
    std::vector<std::string> out;
    for (auto& [window, body] : read_page_log(tmp / "pages.log"))
      if (window == "overlay" && body.value("event", "") == "notice")
        out.push_back(body.value("text", "") + ": " + body.value("detail", ""));
    return out;
  }

  bool noticed(std::string_view notice) {
    auto said = notices();
    return std::ranges::find(said, notice) != said.end();
  }

  // The one dictation's delivery receipt is on disk (written after the paste).
  bool receipt_written() {
    std::error_code ec;
    for (const auto& job : fs::directory_iterator(root / "State" / "modes", ec))
      if (fs::exists(job.path() / "delivery", ec)) return true;
    return false;
  }

  // What the dictation's mode left on disk: its captured mode and its job's records hold no
  // captured text any more, and the receipt says whether the original went out.
  void expect_context_gone_and_receipt(const std::string& capture, bool original_used) {
    const auto modes = root / "State" / "modes";
    auto captured = json::parse(api::read_file(modes / "captures" / (capture + ".json")).value_or("{}"));
    EXPECT_EQ(captured["context"], (json{{"application", ""}, {"selected_text", ""}, {"clipboard", ""}})) << captured;
    EXPECT_EQ(captured["context_erased"], true) << captured;
    EXPECT_EQ(captured["context_pending"], false) << captured;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(modes)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      auto body = api::read_file(entry.path()).value_or("");
      EXPECT_EQ(body.find("earlier copy"), std::string::npos) << entry.path();
      EXPECT_EQ(body.find(kSelected), std::string::npos) << entry.path();
      EXPECT_EQ(fs::status(entry.path()).permissions() & (fs::perms::group_all | fs::perms::others_all),
                fs::perms::none)
          << entry.path();
    }
    EXPECT_GE(files, 4u);  // settings, the captured mode, the live attempt and the receipt

    auto jobs = api::load_job_records(root / "Data" / "jobs");
    ASSERT_TRUE(jobs);
    auto job = std::ranges::find_if(*jobs, [&](const api::Job& j) { return j.request.recording_id.str() == capture; });
    ASSERT_NE(job, jobs->end());
    auto receipt = json::parse(api::read_file(modes / job->id.str() / "delivery").value_or("{}"));
    EXPECT_EQ(receipt["attempt_id"], job->id.str()) << receipt;
    EXPECT_EQ(receipt["pasted"], true) << receipt;
    EXPECT_EQ(receipt["original_used"], original_used) << receipt;
  }

  // The model was asked with the clipboard's text as its context.
  void expect_context_sent(std::string_view also = {}) {
    auto sent = text.requests(fakes::TextEndpoint::gemini_generate);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("earlier copy"), std::string::npos) << sent[0].body;
    if (!also.empty()) {
      EXPECT_NE(sent[0].body.find(also), std::string::npos) << sent[0].body;
    }
  }

  fakes::CloudFake cloud;
  fakes::TextModelsFake text;
};

TEST_F(ModeDictationTest, SuperPastesThePolishedText) {
  text.script(fakes::TextEndpoint::gemini_generate,
              fakes::TextScript{.content = std::string(R"({"spans":[")") + kPolished + "\"]}"});
  start_with_super();
  auto done = dictate(std::nullopt, [&] { return receipt_written(); });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string(kOldText) + kPolished) << log();
  expect_context_sent();
  expect_context_gone_and_receipt(done->capture, false);
  for (const auto& notice : notices()) EXPECT_FALSE(notice.starts_with("Original")) << notice;
}

// The word selected in the target is the mode's context and is replaced by the text; afterwards
// it is gone from the disk as the clipboard's text is.
TEST_F(ModeDictationTest, TheSelectedTextTheModeReadIsGoneAfterwards) {
  text.script(fakes::TextEndpoint::gemini_generate,
              fakes::TextScript{.content = std::string(R"({"spans":[")") + kPolished + "\"]}"});
  start_with_super();
  auto done = dictate(std::pair{5, 9}, [&] { return receipt_written(); });  // "team"
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string("Dear ") + kPolished + ", ") << log();
  expect_context_sent(R"(\"Selected Text\":\"team\")");
  expect_context_gone_and_receipt(done->capture, false);
}

TEST_F(ModeDictationTest, AFailingModelPastesTheOriginalAndSaysSo) {
  text.script(fakes::TextEndpoint::gemini_generate, fakes::TextScript{.status = 500u});
  start_with_super();
  auto done = dictate(std::nullopt, [&] { return noticed(kOriginalInserted); });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string(kOldText) + kCloudText) << log();
  expect_context_sent();
  expect_context_gone_and_receipt(done->capture, true);
  EXPECT_TRUE(noticed(kOriginalInserted)) << ::testing::PrintToString(notices());
}

// With one slot for text processing, held by a dictation whose model never answers, the next
// dictation is not held back: its transcript is pasted at once, without a model call, and the
// user is told that polishing was unavailable.
TEST_F(ModeDictationTest, ADictationWhileTheModeIsBusyPastesItsTranscriptAtOnce) {
  text.script(fakes::TextEndpoint::gemini_generate, fakes::TextScript{.hang = true});
  // The hanging request holds the slot for the longest wait a mode allows (the default is 3 s),
  // so the second dictation still finds it held on a busy machine.
  start_with_super({"QUORIN_DEVICE_WORK_CONCURRENCY=1"}, 30000);
  Child owner({desktop_tool(), "clip-put", "--text", "earlier copy"});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready");
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(tap_until_capturing(*keys, root, kChord)) << log();
    ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
    ASSERT_TRUE(keys->tap(kChord));
    if (i == 0) {
      ASSERT_TRUE(eventually([&] { return text.requests(fakes::TextEndpoint::gemini_generate).size() == 1; }, 60s))
          << log();
    }
  }
  std::string typed;
  EXPECT_TRUE(eventually(
      [&] {
        typed = target.state()["first"];
        return typed != kOldText;
      },
      60s))
      << log();
  EXPECT_EQ(typed, std::string(kOldText) + kCloudText);
  EXPECT_EQ(text.requests(fakes::TextEndpoint::gemini_generate).size(), 1u);
  EXPECT_TRUE(eventually([&] { return noticed(kOriginalInserted); }, 10s)) << ::testing::PrintToString(notices());
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

// A dictation recognised on this machine with the Super mode: while the user still speaks, the
// live preview's settled text is polished ahead of time, and since the final transcript is that
// same text, the draft is pasted with no model call after the stop.
TEST_F(ModeDictationTest, AFinalTextEqualToTheLastDraftPastesWithoutANewModelCall) {
  constexpr const char* kHeard = "Heard on this machine.";
  constexpr const char* kDrafted = "Heard on this machine!";
  text.script(fakes::TextEndpoint::gemini_generate,
              fakes::TextScript{.content = std::string(R"({"spans":[")") + kDrafted + "\"]}"});
  ASSERT_TRUE(configure_local(root, "whisper-tiny", [&](const fs::path& weights) {
    return static_cast<bool>(std::ofstream(weights) << json{{"text", kHeard}}.dump());
  }));
  auto settings = api::modes::builtin_mode_profiles();
  settings.active = "super";
  auto& super = *std::ranges::find(settings.profiles, "super", &api::modes::ModeProfile::id);
  super.text_model = api::ModelSelection{api::ProviderId::gemini, "gemini-3.8-flash"};
  ASSERT_TRUE(super.process_while_speaking);
  fs::create_directories(root / "State" / "modes");
  ASSERT_TRUE(api::write_store_text(root / "State" / "modes" / "settings.json", api::modes::to_json_text(settings)));
  start_program({"QUORIN_GEMINI_BASE_URL=" + text.origin(), "GEMINI_API_KEY=g-e2e"}, QUORIN_APP_STAND_IN_PROGRAM);
  TargetApp target(kOldText, "target");
  ASSERT_TRUE(focused(target));

  auto id = tap_until_capturing(*keys, root, kChord);
  ASSERT_TRUE(id) << log();
  // The engine's worker may still be starting when the first words come; more speech follows
  // until the draft has gone to the model.
  for (int round = 0; round < 8 && text.count(fakes::TextEndpoint::gemini_generate) == 0; ++round) {
    auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
    ASSERT_TRUE(fed) << fed.error();
    eventually([&] { return text.count(fakes::TextEndpoint::gemini_generate) > 0; }, 3s);
  }
  ASSERT_EQ(text.count(fakes::TextEndpoint::gemini_generate), 1u) << log();
  ASSERT_TRUE(keys->tap(kChord));

  EXPECT_TRUE(eventually([&] { return target.state()["first"] == std::string(kOldText) + kDrafted; }, 60s))
      << target.state() << log();
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
  // The draft's request was the only one: nothing went to the model after the stop.
  EXPECT_EQ(text.count(fakes::TextEndpoint::gemini_generate), 1u);

  auto jobs = api::load_job_records(root / "Data" / "jobs");
  ASSERT_TRUE(jobs);
  auto job = std::ranges::find_if(*jobs, [&](const api::Job& j) { return j.request.recording_id.str() == *id; });
  ASSERT_NE(job, jobs->end());
  const auto live = root / "State" / "modes" / job->id.str() / (job->id.str() + ".json");
  auto attempt = json::parse(api::read_file(live).value_or("{}"));
  EXPECT_EQ(attempt["raw_text"], kHeard) << attempt;
  EXPECT_EQ(attempt["diagnostics"]["reused_draft"], true) << attempt;
  EXPECT_EQ(attempt["state"]["text"], kDrafted) << attempt;
}

// The real worker with a generated model of random weights: its text is meaningless, so only that
// some arrived is checked.
TEST_F(DictationProgramTest, LocalDictationWithTheRealWorkerDeliversSomeText) {
  ASSERT_TRUE(configure_local(root, "whisper-tiny", [](const fs::path& weights) {
    const auto* m = api::find_speech_catalog_model("whisper-tiny");
    return m && worker::write_tiny_model(weights, {.file_bytes = m->bytes});
  }));
  start_program({}, QUORIN_APP_WHISPER_PROGRAM);
  auto done = dictate();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->text.starts_with(kOldText)) << done->text;
  EXPECT_GT(done->text.size(), std::string_view(kOldText).size());
}

}  // namespace
}  // namespace quorin::e2e
