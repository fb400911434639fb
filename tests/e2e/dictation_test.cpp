// One whole dictation in the real program, driven only by keys and microphone audio: the
// recording shortcut pressed with XTest, speech fed to the session's microphone, the shortcut
// pressed again, and the text pasted into a GTK entry of another program.
#include <signal.h>

#include <fstream>
#include <algorithm>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include <quorin/platform/secrets.h>

#include "child.h"
#include "cloud_fake.h"
#include "desktop_tools.h"
#include "latency/latency_file.h"
#include "lib/api_error.h"
#include "lib/json.h"
#include "desktop_settings/catalog.h"
#include "jobs/job_loading.h"
#include "lib/store.h"
#include "local_stt/records.h"
#include "program.h"
#include "recordings/store.h"
#include "providers/keys.h"
#include "setup/settings.h"

namespace quorin::e2e {
namespace {

using nlohmann::json;
using quorin::testing::desktop::Child;
using quorin::testing::desktop::desktop_tool;

// A 1x1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82",
    70);

constexpr const char* kOldText = "Dear team, ";
constexpr const char* kCloudText = "The meeting moves to Thursday.";
constexpr const char* kLocalText = "Heard on this machine.";

std::string clip_get(const std::string& target) {
  Child child({desktop_tool(), "clip-get", target});
  std::string out = child.read_all();
  return child.wait() == 0 ? out : "(failed) " + out;
}

void write_private(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

void make_private_dir(const fs::path& path) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_all);
}

// A GTK window of another program with two entries; the first has the focus, its cursor at the end.
class TargetApp {
 public:
  TargetApp(const std::string& first, const std::string& title)
      : child_({desktop_tool(), "target", "--first", first, "--second", "watching", "--focus", "first", "--title",
                title, "--no-a11y"}) {
    if (auto line = child_.read_line(20s)) {
      auto ready = json::parse(*line, nullptr, false);
      if (ready.is_object() && ready["event"] == "ready") window_ = ready["window"].get<std::uint64_t>();
    }
  }
  std::uint64_t window() const { return window_; }
  json state() {
    child_.send("state");
    for (auto line = child_.read_line(); line; line = child_.read_line()) {
      auto event = json::parse(*line, nullptr, false);
      if (event.is_object() && event["event"] == "state") return event;
    }
    return {};
  }

 private:
  Child child_;
  std::uint64_t window_{0};
};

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
    make_private_dir(root / "State");
    fs::permissions(root, fs::perms::owner_all);
    // A toggle chord, so one tap starts and the next one stops; the user's clipboard is kept.
    write_private(root / "State" / "preferences.json",
                  R"({"recording":"Win+Ctrl","toggle":true,"preserve_clipboard":true})");
    speech = tmp / "speech.wav";
    Child espeak({"espeak-ng", "-w", speech.string(), "Please move the meeting to Thursday."});
    ASSERT_EQ(espeak.wait(), 0);
  }

  // The OpenAI provider selected, with its key sealed as the program stores keys.
  void configure_cloud() {
    write_settings({api::ProviderId::openai, "gpt-4o-transcribe"});
    auto sealed = api::seal_provider_key_file("sk-test-e2e", *platform::keyring_secret_sealer());
    ASSERT_TRUE(sealed) << sealed.error().text;
    make_private_dir(root / "State" / "credentials");
    write_private(root / "State" / "credentials" / std::string(*api::provider_key_file_name(api::ProviderId::openai)),
                  *sealed);
  }

  void write_settings(api::ModelSelection selection) {
    auto settings = api::default_settings();
    settings.transcription.selection = std::move(selection);
    settings.transcription.input_language = api::InputLanguage::en;
    write_private(root / "State" / "settings.json", api::envelope_json(api::settings_json(settings)));
  }

  // The managed engine with this catalog model selected and its weights installed as a verified
  // import leaves them: `write` fills the weights file, which is then padded with zero bytes to
  // the catalog's size (the catalog's real weights cannot be had here), and the registry names the
  // catalog's digest.
  void configure_local(const std::string& model, const std::function<void(const fs::path&)>& write) {
    const auto* m = api::find_speech_catalog_model(model);
    ASSERT_TRUE(m);
    write_settings({api::ProviderId::local, model});
    make_private_dir(root / "Models");
    auto weights = root / "Models" / m->file_name;
    write(weights);
    ASSERT_LE(fs::file_size(weights), m->bytes);
    fs::resize_file(weights, m->bytes);
    fs::permissions(weights, fs::perms::owner_read | fs::perms::owner_write);
    api::Registry registry{1, {{model, {m->file_name, m->bytes, m->sha256, 1, "import"}}}};
    write_private(root / "State" / "models.json", api::registry_json(registry));
  }

  void start_program(std::vector<std::string> env, const fs::path& binary = QUORIN_PROGRAM) {
    program.emplace(std::vector<std::string>{"--user-root", root.string()}, tmp / "program.log", std::move(env),
                    binary);
    ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
    ASSERT_TRUE(program->running()) << log();
    // A chord pressed while the page still loads can keep it from opening its session.
    std::this_thread::sleep_for(8s);
  }

  std::string log() { return api::read_file(tmp / "program.log").value_or(""); }

  // capture_state of every capture folder, by id.
  std::map<std::string, std::string> captures() {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "Data" / "native-recordings", ec)) {
      auto text = api::read_file(entry.path() / "recording.json");
      if (!text) continue;
      auto doc = json::parse(*text, nullptr, false);
      if (doc.is_object() && doc.contains("capture_state")) out[entry.path().filename().string()] = doc["capture_state"];
    }
    return out;
  }

  // Taps the chord until a capture starts; its id.
  std::optional<std::string> start_capture() {
    std::optional<std::string> id;
    for (int attempt = 0; attempt < 10 && !id; ++attempt) {
      if (!keys->tap("super+ctrl")) return std::nullopt;
      eventually(
          [&] {
            for (const auto& [capture, state] : captures())
              if (state == "capturing") id = capture;
            return id.has_value();
          },
          3s);
    }
    return id;
  }

  // One dictation as a user makes it, with an image and a text on the clipboard and a GTK entry
  // of another program focused; a window of a third program watches for keys that go astray.
  // Checks that the clipboard comes back, and stops the program.
  std::optional<Dictated> dictate() {
    std::optional<Dictated> out;
    [&] {
      fs::path png = tmp / "image.png";
      write_private(png, kPng);
      Child owner({desktop_tool(), "clip-put", "--text", "earlier copy", "--image", png.string()});
      ASSERT_EQ(owner.read_line(20s), "ready");
      TargetApp bystander("", "bystander");
      TargetApp target(kOldText, "target");
      ASSERT_TRUE(eventually([&] {
        auto active = keys->active_window();
        return active && active->id == target.window();
      }, 20s));

      auto id = start_capture();
      ASSERT_TRUE(id) << log();
      auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
      ASSERT_TRUE(fed) << fed.error();
      ASSERT_TRUE(keys->tap("super+ctrl"));

      json state;
      ASSERT_TRUE(eventually([&] {
        state = target.state();
        return state["first"] != kOldText;
      }, 60s)) << log();
      EXPECT_EQ(state["second"], "watching");
      auto other = bystander.state();
      EXPECT_EQ(other["first"], "");
      EXPECT_EQ(other["second"], "watching");
      EXPECT_TRUE(eventually([] { return clip_get("UTF8_STRING") == "earlier copy"; }, 10s)) << clip_get("UTF8_STRING");
      EXPECT_EQ(clip_get("image/png"), kPng);
      out = Dictated{*id, state["first"]};
    }();
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0);
    return out;
  }

  // The history's record of the dictation: its job succeeded with `text`, its audio is saved, and
  // the latency statistics hold its measured stages.
  void expect_in_history(const std::string& capture_id, const std::string& text, api::LatencyStage recognition) {
    auto id = Uuid::parse(capture_id);
    ASSERT_TRUE(id);
    auto jobs = api::load_job_records(root / "Data" / "jobs");
    ASSERT_TRUE(jobs) << jobs.error().message;
    auto job = std::ranges::find_if(*jobs, [&](const api::Job& j) { return j.request.recording_id == *id; });
    ASSERT_NE(job, jobs->end());
    auto status = json::parse(job->serialize())["status"];
    EXPECT_EQ(status["state"], "succeeded") << status;
    EXPECT_EQ(status["result"]["transcript"]["raw_text"], text) << status;

    auto recording = api::load_stored_recording(root / "Data" / "recordings", *id);
    ASSERT_TRUE(recording) << recording.error().message;
    auto saved = json::parse(api::to_json_text(*recording));
    EXPECT_EQ(saved["audio"]["state"], "saved") << saved;
    EXPECT_GT(saved["metadata"]["duration_ms"].get<std::uint64_t>(), 1000u) << saved;

    auto records = api::read_latency_records(root / "Data" / "latency.json");
    auto record = std::ranges::find_if(records, [&](const api::LatencyRecord& r) { return r.recording_id == *id; });
    ASSERT_NE(record, records.end());
    EXPECT_EQ(record->outcome, api::LatencyOutcome::succeeded) << api::read_file(root / "Data" / "latency.json").value_or("") << job->serialize();
    quorin::json::Writer w;
    record->write(w);
    for (auto stage : {api::LatencyStage::native_import, api::LatencyStage::queue, recognition,
                       api::LatencyStage::raw_availability, api::LatencyStage::insertion,
                       api::LatencyStage::stop_to_insertion})
      EXPECT_TRUE(record->stages_ms[static_cast<std::size_t>(stage)]) << api::latency_stage_name(stage) << " " << w.take();
  }

  std::optional<quorin::testing::desktop::Session> session;
  std::optional<quorin::testing::desktop::Desktop> keys;
  std::optional<Program> program;
  fs::path root;
  fs::path speech;
};

TEST_F(DictationProgramTest, CloudDictationIsPastedAtTheCursorAndTheClipboardComesBack) {
  fakes::CloudFake cloud;
  cloud.set_transcript(kCloudText);
  configure_cloud();
  start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  auto done = dictate();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string(kOldText) + kCloudText);
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u);
  expect_in_history(done->capture, kCloudText, api::LatencyStage::cloud_request);
}

TEST_F(DictationProgramTest, LocalDictationWithTheManagedEngineIsPastedAtTheCursor) {
  configure_local("whisper-tiny", [](const fs::path& weights) {
    std::ofstream(weights) << json{{"text", kLocalText}}.dump();
  });
  start_program({}, QUORIN_APP_STAND_IN_PROGRAM);
  auto done = dictate();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->text, std::string(kOldText) + kLocalText);
  expect_in_history(done->capture, kLocalText, api::LatencyStage::asr);
}

}  // namespace
}  // namespace quorin::e2e
