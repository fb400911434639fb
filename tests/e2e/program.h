#pragma once
// The quorin program itself, started by a whole-program test on the session's display.
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop_tools.h"
#include "lib/json.h"
#include "test_support.h"

namespace quorin::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the program with its output in a file; killed if the test leaves it running.
class Program {
 public:
  // `program`: another copy of the program: its test build that runs a test's page script, or one
  // laid out with a speech engine beside it.
  Program(std::vector<std::string> args, const fs::path& output, std::vector<std::string> extra_env = {},
          std::string program = QUORIN_PROGRAM);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  bool started() const { return pid_ > 0; }
  bool running();
  void signal(int sig);
  pid_t pid() const { return pid_; }
  // The exit status, once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // How it ended ("exited with 1", "killed by SIGABRT"), or "runs".
  std::string ending();
  // Whether this run's lines of the start-up log under its "--user-root" have this message: the
  // log outlives the run, so an earlier run's "setup complete" says nothing of this one.
  bool logged(const std::string& message) const;

 private:
  bool poll();
  pid_t pid_{-1};
  std::optional<int> status_;
  std::optional<fs::path> startup_log_;
  std::uintmax_t log_start_{0};
};

using quorin::testing::eventually;
// Whether the start-up log has this message (after its time stamp), from any run.
bool log_has(const fs::path& root, const std::string& message);
// "capture_state" of every capture folder under the data root, by id.
std::map<std::string, std::string> capture_states(const fs::path& root);
// Taps the chord until a capture of the root starts, its id: presses before the page has opened
// its session only show "Starting".
std::optional<std::string> tap_until_capturing(quorin::testing::desktop::Desktop& keys, const fs::path& root,
                                               std::string_view chord);
// The same for a capture not in `seen`, with the wall clock (ms since the epoch) just before the
// tap that started it and the taps before it that the page did not take, for timing the start.
struct TimedStart {
  std::string id;
  double tapped_ms{0};
  int untaken{0};
};
std::optional<TimedStart> tap_until_new_capture(quorin::testing::desktop::Desktop& keys, const fs::path& root,
                                                std::string_view chord, const std::set<std::string>& seen = {});
// Starts a capture not in `seen` with `act` (a tap, or a press), again after `undo` (nothing, or
// the press's release) while none starts: never while the microphone is open, as a page that was
// handed the start and is slow to begin the capture would take the undo as its stop.
std::optional<TimedStart> act_until_new_capture(const fs::path& root, const std::set<std::string>& seen,
                                                const std::function<bool()>& act, const std::function<bool()>& undo);
// The same with the chord pressed and held, released again only while no capture starts.
std::optional<TimedStart> press_until_new_capture(quorin::testing::desktop::Desktop& keys, const fs::path& root,
                                                  std::string_view chord, const std::set<std::string>& seen = {});
// The id of a capture not in `seen` that records within `limit`.
std::optional<std::string> new_capture(const fs::path& root, const std::set<std::string>& seen,
                                       std::chrono::milliseconds limit);
// One line of the test build's page log (page_log.h): the calling window's label and what its
// script logged.
struct PageLogEntry {
  std::string window;
  json::Value body;
};
// Every line of the page log at `path` whose body is an object, in order.
std::vector<PageLogEntry> read_page_log(const fs::path& path);
// Lets the scripts logging to `path` go past their next wait for the test ("e2e_reply").
void reply_to_pages(const fs::path& path);
// The window tree of the display, as xwininfo prints it.
std::string x_windows();
// For a program that outlived its test's limit, so that the failure explains itself: how far its
// start got, each process of its tree (the engine's helpers included) with its threads' states and,
// where gdb is installed, their stacks; then whether it still quits on SIGTERM (its loop runs).
std::string hang_report(Program& program, const fs::path& root);

// A main-page script of the test build: waits for the page's bridge and session owner, runs BODY
// with `result`, `call` and `sleep` in scope, and reports `result`, or the exception that ended
// BODY, through `probe_result`.
std::string page_script(const std::string& body);
// A main-page script of the test build that acts as the user does: once the session owner is
// there, BODY runs with `result`, `sleep`, `until(what, test, ms)` (polls until TEST gives a truthy
// value, which it returns) and `dictate()` (one dictation from the Record button, 3 s long; the
// session's final state) in scope, and `result`, or the exception that ended BODY, is logged as
// {event: "result", ...} through "e2e_log".
std::string logged_main_script(const std::string& body);
// A main-page script (logged_main_script) for a window the test resizes: one dictation, so that
// the history has a row; then at each reply of the test (reply_to_pages) it waits for the layout to
// settle (the fonts loaded, the same geometry for a second) and logs {event: "fit", step, width,
// height, rows, outside}: the window's inner size, the history rows shown, and every text, button
// and the page itself that lies past the window's edge or is cut off in its box, in each view it
// shows (the reader, then the list).
std::string window_fit_script();
// Replies to that script and checks what it logged at this step (its count of replies): the
// window's inner size, a history row, and nothing past the window's edge or cut off.
void expect_window_fit(const fs::path& pages, int step, int width, int height);
// A probe run of the test build on `root` with BODY as its page script (files in `tmp`);
// `meanwhile` runs while the program does. The parsed "probe.json".
json::Value run_page_script(const fs::path& tmp, const fs::path& root, const std::string& body,
                            const std::function<void(Program&)>& meanwhile = {},
                            std::vector<std::string> extra_env = {});

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (scripts/test runs these under Xvfb)";
  }
  quorin::testing::TempDir tmp;
};

// Probe runs of the test build (quorin_page_host) whose main page runs a script of the test's own
// and reports through `probe_result` into "probe.json".
class PageScriptTest : public ProgramTest {
 protected:
  void SetUp() override;
  // BODY runs with `result`, `call` (a page command: {ok, value} or {ok: false, error}) and `sleep`
  // in scope once the page's bridge and session owner are there; the parsed "probe.json".
  json::Value run_page_script(const std::string& body, const std::function<void(Program&)>& meanwhile = {},
                              std::vector<std::string> extra_env = {});

  fs::path root;
};

// A program on the desktop session with its own data root, and keys to press. The main page
// answers the shell's commands with capture_start and capture_stop, so the capture folders show
// what the keys did.
class DesktopProgramTest : public ProgramTest {
 protected:
  void SetUp() override;
  // A document of the state folder, owner-only as the program keeps it.
  void write_state(const std::string& name, const std::string& json);
  // capture_state of every capture folder, by id.
  std::map<std::string, std::string> captures();
  // The capture was stopped: "complete", or already gone, as a silent one is dropped moments after
  // its stop (the history keeps nothing for it), too soon for a busy test to see it complete.
  bool stopped(const std::string& id);
  // The capture being recorded.
  std::optional<std::string> capturing();
  // The samples of a capture's audio.wav (the bytes of its data chunk).
  std::string captured_samples(const std::string& id);
  std::optional<std::string> tap_until_capturing(std::string_view chord) {
    return e2e::tap_until_capturing(*keys, root, chord);
  }
  // The same for a held chord and a capture that was not there before; the chord stays down once
  // it has started.
  std::optional<std::string> hold_until_capturing(std::string_view chord);
  // Starts the program (`program`: see Program) and waits for its setup.
  std::unique_ptr<Program> start(std::vector<std::string> extra_env = {}, std::string program = QUORIN_PROGRAM);
  // Runs the test build with a main-page script (`logged_main_script`), feeding SPEECH to the
  // microphone whenever the page records, until the page logs its result and then `until` holds
  // (the page runs on meanwhile); then stops the program. Nothing (and a failure with both logs)
  // when no result came.
  std::optional<json::Value> run_main_script(const std::string& script, const fs::path& speech,
                                             std::vector<std::string> extra_env,
                                             const std::function<bool()>& until = {});

  std::optional<quorin::testing::desktop::Desktop> keys;
  fs::path root;
};

}  // namespace quorin::e2e
