// Recording shortcuts of the real program, pressed with XTest.
#include <signal.h>

#include <thread>

#include "child.h"
#include "cloud_fake.h"
#include "dictation.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

using ShortcutProgramTest = DesktopProgramTest;

// Dictations with the toggle chord, transcribed by the cloud fake into `kText` and pasted.
class WebProcessLossTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped()) return;
    session = quorin::testing::desktop::session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(configure_cloud(root));
    ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
    write_state("preferences.json", R"({"recording":"Win+Ctrl","toggle":true})");
  }
  std::unique_ptr<Program> start_dictating(const char* text) {
    cloud.set_transcript(text);
    return start({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  }
  std::string log() { return quorin::api::read_file(tmp / "program.log").value_or(""); }

  fakes::CloudFake cloud;
  std::optional<quorin::testing::desktop::Session> session;
  const fs::path speech = tmp / "speech.wav";
};

// Sends `sig` to the process that runs the program's pages; false when the program has none.
bool signal_web_process(Program& program, int sig) {
  bool sent = false;
  for (pid_t pid : quorin::testing::desktop::process_tree(program.pid())) {
    const auto command = quorin::api::read_file("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
    if (command.find("WebKitWebProcess") == std::string::npos) continue;
    sent = ::kill(pid, sig) == 0 || sent;
  }
  return sent;
}

// Ends the process that runs the program's pages, as a crash or the kernel would.
bool kill_web_process(Program& program) { return signal_web_process(program, SIGKILL); }

// Without its web process the window would keep its last picture and the shortcut would reach a
// page that is gone; the pages load again and the shortcut records again. A dictation under way
// goes on across the loss: the reloaded page takes it over, and the stop pastes its text.
TEST_F(WebProcessLossTest, TheShortcutRecordsAgainAfterThePagesWebProcessIsKilled) {
  constexpr const char* kText = "Both halves arrived.";
  auto program = start_dictating(kText);
  ASSERT_TRUE(program->running());
  // The pages are up: a dictation starts, and is canceled so that no text of it is on its way.
  auto first = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(first) << log();
  ASSERT_TRUE(keys->tap("ctrl+shift+F10"));
  ASSERT_TRUE(eventually([&] { return !captures().contains(*first); }, 20s)) << captures()[*first];

  ASSERT_TRUE(kill_web_process(*program));
  EXPECT_TRUE(eventually([&] { return log_has(root, "web process of window main ended; its page loads again"); }, 20s));

  // Mid-dictation, into another program's entry: the capture goes on while the pages load again.
  TargetApp target("Notes: ", "target");
  ASSERT_TRUE(eventually(
      [&] {
        auto active = keys->active_window();
        return active && active->id == target.window();
      },
      20s));
  auto id = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(id) << log();
  EXPECT_NE(id, first);
  ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
  ASSERT_TRUE(kill_web_process(*program));
  ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
  EXPECT_EQ(capturing(), id) << captures()[*id];
  ASSERT_TRUE(keys->tap("super+ctrl"));
  nlohmann::json state;
  EXPECT_TRUE(eventually(
      [&] {
        state = target.state();
        return state["first"] != "Notes: ";
      },
      60s))
      << log();
  EXPECT_EQ(state["first"], std::string("Notes: ") + kText);
  EXPECT_EQ(captures()[*id], "complete");
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u);
  EXPECT_TRUE(program->running());
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

// A stop pressed just before the pages' web process is lost is the shell's to keep: the
// microphone stops at once, and the stopped dictation goes on to its text once the new page is up,
// whether the page had taken the stop or, frozen, never could. One the page had already sent on is
// transcribed and pasted once: the new page follows its job, or sends its kept request again, which
// the service answers with the same job.
TEST_F(WebProcessLossTest, AStopPressedJustBeforeThePagesWebProcessIsLostStillPastesTheText) {
  constexpr const char* kText = " Stopped in time.";
  auto program = start_dictating(kText);
  ASSERT_TRUE(program->running());
  TargetApp target("Notes:", "target");
  ASSERT_TRUE(eventually(
      [&] {
        auto active = keys->active_window();
        return active && active->id == target.window();
      },
      20s));

  struct Loss {
    const char* name;
    bool frozen;     // the page stopped (SIGSTOP) before the press, so it never sees the stop
    bool in_flight;  // the loss comes once the recording is at the cloud, whose answer is late
  };
  std::string expected = "Notes:";
  std::size_t transcribed = 0;
  // The dictation sent on before the loss comes first: a second paste of it would show in the others.
  for (const auto& [name, frozen, in_flight] :
       {Loss{"stop, the transcription under way, then the loss", false, true},
        Loss{"stop, then the loss", false, false}, Loss{"frozen, stop, then the loss", true, false}}) {
    SCOPED_TRACE(name);
    auto id = tap_until_capturing("super+ctrl");
    ASSERT_TRUE(id) << log();
    ASSERT_TRUE(quorin::testing::desktop::feed_microphone(speech, *session));
    if (frozen) {
      ASSERT_TRUE(signal_web_process(*program, SIGSTOP));
    }
    if (in_flight)
      cloud.script(fakes::Endpoint::openai_transcription, {.status = 0, .body = {}, .headers = {}, .delay = 3s});
    ASSERT_TRUE(keys->tap("super+ctrl"));
    if (in_flight) {
      ASSERT_TRUE(eventually([&] { return cloud.count(fakes::Endpoint::openai_transcription) > transcribed; }, 30s))
          << log();
    } else {
      // Long enough for the shell to take the press, too short for the page to hand the recording on.
      std::this_thread::sleep_for(frozen ? 300ms : 20ms);
    }
    ASSERT_TRUE(kill_web_process(*program));
    EXPECT_TRUE(eventually([&] { return stopped(*id); }, 10s)) << "still recording: " << captures()[*id];
    expected += kText;
    ++transcribed;
    nlohmann::json state;
    EXPECT_TRUE(eventually(
        [&] {
          state = target.state();
          return state["first"] == expected;
        },
        60s))
        << state.dump() << log();
    EXPECT_EQ(captures()[*id], "complete");
    EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), transcribed);
    EXPECT_FALSE(capturing()) << log();
  }
  EXPECT_TRUE(program->running());
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(ShortcutProgramTest, ToggleChordStartsACaptureAndTheSecondPressStopsIt) {
  write_state("preferences.json", R"({"recording":"Win+Ctrl","toggle":true})");
  auto program = start();
  ASSERT_TRUE(program->running());
  // The first presses come while the pages are still loading.
  auto id = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(capturing(), id);
  ASSERT_TRUE(keys->tap("super+ctrl"));
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 20s))
      << captures()[*id] << "\n"
      << quorin::api::read_file(tmp / "program.log").value_or("");
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(ShortcutProgramTest, HoldToTalkRecordsExactlyWhileTheChordIsHeld) {
  auto program = start();
  ASSERT_TRUE(program->running());
  auto id = hold_until_capturing("ctrl+shift+F9");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  // Held: still recording a while later.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(capturing(), id);
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 20s)) << captures()[*id];
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(ShortcutProgramTest, TheCancelKeyAddedToAHeldChordDiscardsTheDictation) {
  auto program = start();
  ASSERT_TRUE(program->running());
  auto id = hold_until_capturing("ctrl+shift+F9");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  // Ctrl+Shift stay down from the held chord, so F10 makes the cancel chord.
  ASSERT_TRUE(keys->tap("F10"));
  EXPECT_TRUE(eventually([&] { return !captures().contains(*id); }, 20s)) << captures()[*id];
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(captures().contains(*id));
  EXPECT_FALSE(capturing());
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(ShortcutProgramTest, AShortcutAnotherProgramHoldsIsReported) {
  ASSERT_TRUE(keys->grab("ctrl+shift+F9"));
  auto program = start();
  EXPECT_TRUE(log_has(root, "recording shortcut unavailable"));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
