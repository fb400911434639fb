// Capture in the real program: speech fed to the session's pipe microphone while a shortcut
// dictation runs ends up in the capture sample for sample; a killed program's capture is
// repaired at the next start; a saved microphone that is gone refuses the capture; the
// microphone list offers the pipe source and no monitor.
#include <signal.h>

#include <algorithm>
#include <fstream>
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
    ASSERT_EQ(std::system(("espeak-ng -w " + speech.string() + " 'Testing the microphone, one two three.'").c_str()), 0);
  }

  // Presses the chord until a capture runs (presses while the page loads only say "Starting").
  std::optional<std::string> start_by_shortcut() { return tap_until_capturing("super+ctrl"); }
  fs::path capture_dir(const std::string& id) const { return root / "Data" / "native-recordings" / id; }
  // The samples of a capture's audio.wav (the bytes of its data chunk).
  std::string captured_samples(const std::string& id) {
    auto wav = quorin::api::read_file(capture_dir(id) / "audio.wav").value_or("");
    auto data = wav.find("data", 12);
    return data == std::string::npos ? std::string() : wav.substr(data + 8);
  }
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
  ASSERT_TRUE(desk::feed_microphone(speech, *session));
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
    std::this_thread::sleep_for(1500ms);  // a durable save once a second
    auto saved = saved_bytes(id);
    ASSERT_GT(saved, 80u);
    durable = captured_samples(id).substr(0, saved - 80);
    program->signal(SIGKILL);
    program->wait(10s);
  }
  EXPECT_EQ(capture_states(root)[id], "capturing");
  auto program = start();
  EXPECT_TRUE(eventually([&] { return capture_states(root)[id] == "interrupted"; }, 30s)) << capture_states(root)[id];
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
  ASSERT_TRUE(eventually([&] { return captures()[*first] == "complete"; }, 20s));

  auto choice = root / "Data" / "native-recordings" / "microphone.json";
  std::ofstream(choice) << R"({"device_id":"A microphone that was unplugged","prefer_built_in":false})";
  for (int press = 0; press < 3; ++press) {
    ASSERT_TRUE(keys->tap("super+ctrl"));
    std::this_thread::sleep_for(1500ms);
  }
  EXPECT_EQ(captures().size(), 1u);
  fs::remove(choice);
  auto id = start_by_shortcut();
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  ASSERT_TRUE(keys->tap("super+ctrl"));
  EXPECT_TRUE(eventually([&] { return captures()[*id] == "complete"; }, 20s));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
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
