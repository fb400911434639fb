// The first words of a dictation in the real program: sound made after the press and before the
// page started the capture is in the recording, and a start the page refuses closes the
// microphone again and leaves no audio behind. How soon after the press the microphone hears is
// measured by bench_dictation (press to capture).
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "child.h"
#include "lib/store.h"
#include "program.h"
#include "timecode_microphone.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;

class FirstWordsTest : public DesktopProgramTest {
 protected:
  void SetUp() override {
    DesktopProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    write_state("preferences.json", R"({"recording":"Win+Ctrl","toggle":true})");
  }
  // The program records from the timecode microphone.
  void choose_microphone(const desk::TimecodeMicrophone& mic) {
    auto folder = root / "Data" / "native-recordings";
    std::ofstream(folder / "microphone.json")
        << quorin::json::Value{{"device_id", mic.source()}, {"prefer_built_in", false}}.dump();
    fs::permissions(folder / "microphone.json", fs::perms::owner_read | fs::perms::owner_write);
  }
  std::string log() { return quorin::api::read_file(tmp / "program.log").value_or(""); }
};

TEST_F(FirstWordsTest, SoundHeardBeforeThePageStartedTheCaptureIsInTheRecording) {
  auto mic = desk::TimecodeMicrophone::open("first-words");
  ASSERT_TRUE(mic) << mic.error();
  auto program = start();
  choose_microphone(*mic);
  // A first dictation: the page is ready for the next press.
  auto first = tap_until_capturing("super+ctrl");
  ASSERT_TRUE(first) << log();
  ASSERT_TRUE(keys->tap("super+ctrl"));
  ASSERT_TRUE(eventually([&] { return captures()[*first] == "complete"; }, 20s)) << log();
  std::this_thread::sleep_for(1s);

  for (int attempt = 1;; ++attempt) {
    const double pressed = desk::wall_ms();
    ASSERT_TRUE(keys->tap("super+ctrl"));
    std::optional<std::string> id;
    ASSERT_TRUE(eventually([&] { return (id = capturing()).has_value(); }, 20s)) << log();
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(keys->tap("super+ctrl"));
    ASSERT_TRUE(eventually([&] { return captures()[*id] == "complete"; }, 20s)) << log();
    // Every sample of this microphone tells when it was heard: the recording's first one was heard
    // before the page's start created the capture, so the microphone did not wait for the page and
    // what was said meanwhile is kept.
    auto heard = mic->first_sample_wall_ms(captured_samples(*id));
    ASSERT_TRUE(heard);
    auto created = quorin::json::parse_strict(
        quorin::api::read_file(root / "Data" / "native-recordings" / *id / "recording.json").value_or(""));
    ASSERT_TRUE(created && (*created)["created_at_ms"].is_number());
    const double created_ms = (*created)["created_at_ms"].get<double>();
    if (*heard < created_ms) break;
    // A loaded machine can give the sound server's stream its first sound after a quick page has
    // created the capture: nothing was heard before, so nothing was lost, and the dictation is made
    // again. A recorder that waits for the page fails every time.
    const auto timing =
        fmt::format("the first sample was heard {:.0f} ms after the press, the capture created {:.0f} ms after it",
                    *heard - pressed, created_ms - pressed);
    ASSERT_LT(attempt, 3) << timing << "\n" << log();
    std::cout << "[ late ] " << timing << "; dictating again\n";
    std::this_thread::sleep_for(1s);
  }
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

TEST_F(FirstWordsTest, AHoldReleasedBeforeThePageAnsweredKeepsWhatWasSaid) {
  write_state("preferences.json", "{}");  // hold to talk on Ctrl+Shift+F9
  auto mic = desk::TimecodeMicrophone::open("short-hold");
  ASSERT_TRUE(mic) << mic.error();
  auto program = start();
  choose_microphone(*mic);
  auto first = hold_until_capturing("ctrl+shift+F9");
  ASSERT_TRUE(first) << log();
  ASSERT_TRUE(keys->release("ctrl+shift+F9"));
  ASSERT_TRUE(eventually([&] { return captures()[*first] == "complete"; }, 20s)) << log();
  std::this_thread::sleep_for(1s);

  std::set<std::string> held{*first};
  for (int attempt = 1;; ++attempt) {
    ASSERT_TRUE(keys->press("ctrl+shift+F9"));
    // Short, but longer than a tap, which is discarded.
    std::this_thread::sleep_for(400ms);
    const double released = desk::wall_ms();
    ASSERT_TRUE(keys->release("ctrl+shift+F9"));
    std::optional<std::string> id;
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& [capture, state] : captures())
            if (!held.contains(capture) && state == "complete") id = capture;
          return id.has_value();
        },
        20s))
        << log();
    held.insert(*id);
    // The recording holds what was heard before the release.
    auto heard = mic->first_sample_wall_ms(captured_samples(*id));
    ASSERT_TRUE(heard);
    if (*heard < released) break;
    // A loaded machine can give the sound server's stream its first sound only after so short a
    // hold ended: nothing was heard before, so nothing was lost, and the hold is made again. A
    // recorder that waits for the page fails every time.
    const auto timing = fmt::format("the first sample was heard {:.0f} ms after the release", *heard - released);
    ASSERT_LT(attempt, 3) << timing << "\n" << log();
    std::cout << "[ late ] " << timing << "; holding again\n";
    std::this_thread::sleep_for(1s);
  }
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

// Every start the shell asks for finds its session id already taken in the page's start receipts,
// as when a capture of that id exists: the page refuses it.
constexpr const char* kTakenStarts = R"JS((async () => {
  const bridge = window.__QUORIN__;
  const db = await new Promise((resolve, reject) => {
    const request = indexedDB.open('varnex-quorin-desktop-receipts', 1);
    request.onupgradeneeded = () => {
      if (!request.result.objectStoreNames.contains('starts')) request.result.createObjectStore('starts');
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  bridge.listen('quorin-command', (command) => {
    if (command && command.action === 'start')
      db.transaction('starts', 'readwrite').objectStore('starts').put(true, command.session_id);
  });
  // The page's session relay follows the shell's commands from here on.
  while (typeof window.quorinDesktopSnapshot !== 'function') await new Promise((resolve) => setTimeout(resolve, 50));
  await bridge.invoke('e2e_log', { event: 'armed' });
})();)JS";

TEST_F(FirstWordsTest, AStartThePageRefusesClosesTheMicrophoneAndLeavesNoAudio) {
  std::ofstream(tmp / "main.js") << kTakenStarts;
  auto pages = tmp / "pages.log";
  desk::Child events({"pactl", "subscribe"});
  ASSERT_TRUE(events.started());
  auto program =
      start({"QUORIN_E2E_PAGE_LOG=" + pages.string(), "QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string()},
            QUORIN_PAGE_HOST);
  ASSERT_TRUE(eventually([&] {
    return std::ranges::any_of(read_page_log(pages),
                               [](const auto& e) { return e.body.value("event", "") == "armed"; });
  })) << log();

  // The next record stream event, as "new" or "remove" and its index.
  const std::regex event(R"(Event '(new|remove)' on source-output #(\d+))");
  auto next_stream_event = [&](std::chrono::milliseconds limit) -> std::optional<std::pair<std::string, std::string>> {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      auto line = events.read_line(100ms);
      std::smatch m;
      if (line && std::regex_search(*line, m, event)) return std::pair{m[1].str(), m[2].str()};
    }
    return std::nullopt;
  };
  // Presses while the page is still opening its session only say "Starting"; the first press
  // the page answers opens the microphone.
  std::optional<std::pair<std::string, std::string>> opened;
  for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
    ASSERT_TRUE(keys->tap("super+ctrl"));
    opened = next_stream_event(3s);
  }
  ASSERT_TRUE(opened) << log() << quorin::api::read_file(pages).value_or("");
  ASSERT_EQ(opened->first, "new");
  // Closed on the page's answer, well before the listening bound.
  auto closed = next_stream_event(5s);
  ASSERT_TRUE(closed) << log();
  EXPECT_EQ(*closed, std::pair(std::string("remove"), opened->second));
  EXPECT_TRUE(captures().empty());
  EXPECT_FALSE(fs::exists(root / "Data" / "native-recordings") &&
               std::ranges::any_of(fs::recursive_directory_iterator(root / "Data" / "native-recordings"),
                                   [](const auto& e) { return e.path().filename() == "audio.wav"; }));
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
