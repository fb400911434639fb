// Capture in the real program: speech fed to the session's pipe microphone while a shortcut
// dictation runs ends up in the capture sample for sample; a killed program's capture is
// repaired at the next start; a saved microphone that is gone refuses the capture.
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

class CaptureProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    session = desk::session();
    if (!session) GTEST_SKIP() << "needs scripts/desktop-session";
    auto opened = desk::Desktop::open();
    ASSERT_TRUE(opened) << opened.error();
    keys.emplace(std::move(*opened));
    root = tmp / "root";
    fs::create_directories(root / "State");
    fs::permissions(root, fs::perms::owner_all);
    fs::permissions(root / "State", fs::perms::owner_all);
    std::ofstream(root / "State" / "preferences.json") << R"({"recording":"Win+Ctrl","toggle":true})";
    speech = tmp / "speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -w " + speech.string() + " 'Testing the microphone, one two three.'").c_str()), 0);
  }

  std::unique_ptr<Program> launch() {
    auto program = std::make_unique<Program>(std::vector<std::string>{"--user-root", root.string()}, tmp / "program.log");
    EXPECT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
    EXPECT_TRUE(program->running());
    return program;
  }
  std::optional<std::string> capturing() {
    for (const auto& [id, state] : capture_states(root))
      if (state == "capturing") return id;
    return std::nullopt;
  }
  // Presses the chord until a capture runs (presses while the page loads only say "Starting").
  std::optional<std::string> start_by_shortcut(int attempts = 20) {
    std::optional<std::string> id;
    for (int attempt = 0; attempt < attempts && !id; ++attempt) {
      EXPECT_TRUE(keys->tap("super+ctrl"));
      eventually([&] { return (id = capturing()).has_value(); }, 3s);
    }
    return id;
  }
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
  std::optional<desk::Desktop> keys;
  fs::path root;
  fs::path speech;
};

TEST_F(CaptureProgramTest, SpeechFedToTheMicrophoneIsCapturedSampleForSample) {
  auto program = launch();
  std::this_thread::sleep_for(8s);  // see shortcut_test.cpp: presses while the page loads are lost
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
    auto program = launch();
    std::this_thread::sleep_for(8s);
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
  auto program = launch();
  EXPECT_TRUE(eventually([&] { return capture_states(root)[id] == "interrupted"; }, 30s)) << capture_states(root)[id];
  auto repaired = captured_samples(id);
  EXPECT_GE(repaired.size(), durable.size());
  EXPECT_EQ(repaired.substr(0, durable.size()), durable);
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(CaptureProgramTest, ASavedMicrophoneThatIsGoneRefusesTheCaptureUntilTheDefaultIsChosen) {
  fs::create_directories(root / "Data" / "native-recordings");
  std::ofstream(root / "Data" / "native-recordings" / "microphone.json")
      << R"({"device_id":"A microphone that was unplugged","prefer_built_in":false})";
  auto program = launch();
  std::this_thread::sleep_for(8s);
  EXPECT_FALSE(start_by_shortcut(3));
  EXPECT_TRUE(capture_states(root).empty());
  fs::remove(root / "Data" / "native-recordings" / "microphone.json");
  auto id = start_by_shortcut();
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  ASSERT_TRUE(keys->tap("super+ctrl"));
  EXPECT_TRUE(eventually([&] { return capture_states(root)[*id] == "complete"; }, 20s));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
