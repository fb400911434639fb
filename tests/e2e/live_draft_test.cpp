// Provisional text in the real program: while the user still speaks into a dictation recognised
// on this machine (the managed engine with its stand-in worker), the live preview's text shows in
// the main window's live draft, read the way a screen reader reads it (AT-SPI); after the stop the
// final text is pasted into the focused entry of another program.
#include <signal.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "dictation.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

using quorin::testing::desktop::Child;
using quorin::testing::desktop::kReadyLimit;

constexpr const char* kHeard = "Heard on this machine.";

class LiveDraftProgramTest : public DesktopProgramTest {};

TEST_F(LiveDraftProgramTest, TheLivePreviewsTextShowsInTheMainWindowWhileTheUserSpeaks) {
  auto session = quorin::testing::desktop::session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(prepare_root(root));
  ASSERT_TRUE(configure_local(root, "whisper-tiny", [](const fs::path& weights) {
    return static_cast<bool>(std::ofstream(weights) << nlohmann::json{{"text", kHeard}}.dump());
  }));
  const fs::path speech = tmp / "speech.wav";
  ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
  auto program = start({}, QUORIN_APP_STAND_IN_PROGRAM);
  ASSERT_TRUE(program->running());
  auto log = [&] { return api::read_file(tmp / "program.log").value_or(""); };
  TargetApp target("", "target");
  ASSERT_TRUE(eventually(
      [&] {
        auto a = keys->active_window();
        return a && a->id == target.window();
      },
      20s));

  // The reader starts first: its start-up would otherwise lengthen the recording.
  Child draft({"/usr/bin/python3", QUORIN_E2E_DIR "/live_draft.py", std::to_string(program->pid())});
  ASSERT_EQ(draft.read_line(kReadyLimit), "ready");
  auto id = tap_until_capturing(kChord);
  ASSERT_TRUE(id) << log();
  // Nothing has been transcribed yet: the capture still runs, so any text is the live preview's.
  // The engine's worker may still be starting when the first words come; more speech follows.
  auto heard = [](const std::string& text) { return text.find(kHeard) != std::string::npos; };
  std::string shown;
  for (int round = 0; round < 8 && !heard(shown); ++round) {
    auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
    ASSERT_TRUE(fed) << fed.error();
    for (auto line = draft.read_line(5s); line && !heard(shown); line = draft.read_line(5s)) shown = *line;
  }
  EXPECT_NE(shown.find(kHeard), std::string::npos) << shown << log();
  ASSERT_EQ(capture_states(root)[*id], "capturing");
  draft.close_input();
  draft.wait();

  ASSERT_TRUE(keys->tap(kChord));
  ASSERT_TRUE(eventually([&] { return capture_states(root)[*id] == "complete" && target.state()["first"] != ""; }, 60s))
      << capture_states(root)[*id] << target.state() << log();
  // The worker answers every window with the same words, so a recording made longer by a slow
  // start holds them once per window; pasted once, the entry holds the job's text exactly.
  auto status = job_status(root, *id);
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ((*status)["state"], "succeeded") << *status;
  std::string text = (*status)["result"]["transcript"]["raw_text"];
  std::string once_per_window = kHeard;
  while (once_per_window.size() < text.size()) once_per_window += std::string(" ") + kHeard;
  EXPECT_EQ(text, once_per_window);
  EXPECT_EQ(target.state()["first"], text) << log();
  EXPECT_FALSE(target.changed_from(text, 2s)) << target.state() << log();
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
