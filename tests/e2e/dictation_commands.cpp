#include "dictation_commands.h"

#include <signal.h>

#include <future>
#include <thread>

#include "child.h"
#include "lib/store.h"

namespace quorin::e2e {

namespace desk = quorin::testing::desktop;

// How long the main page may take to open its session, in which the program is busy starting.
constexpr auto kPageLoadLimit = 60s;

LauncherSaid run_bounded(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<std::string> line{"sh", "-c",  "exec \"$@\" 2>&1",           "sh", "timeout",
                                "20", "env", "ASAN_OPTIONS=detect_leaks=0"};
  line.insert(line.end(), env.begin(), env.end());
  line.insert(line.end(), argv.begin(), argv.end());
  const auto began = std::chrono::steady_clock::now();
  desk::Child child(line);
  LauncherSaid said;
  said.text = child.read_all();
  said.status = child.wait();
  said.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  return said;
}

LauncherSaid run_launcher(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv{QUORIN_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_bounded(argv, env);
}

std::optional<std::string> toggle_until_capturing(const fs::path& root, const std::vector<std::string>& root_args,
                                                  const std::vector<std::string>& env) {
  std::set<std::string> seen;
  for (const auto& [id, state] : capture_states(root)) seen.insert(id);
  const auto until = std::chrono::steady_clock::now() + kPageLoadLimit;
  for (int attempt = 0; attempt < 20 && std::chrono::steady_clock::now() < until;) {
    auto args = root_args;
    args.insert(args.end(), {"--dictation", "toggle"});
    auto said = run_launcher(args, env);
    if (said.status == 1 && said.text == kBusySaid) continue;  // the page is still loading
    ++attempt;
    EXPECT_EQ(said.status, 0) << said.text;
    if (auto id = new_capture(root, seen, 3s)) return id;
  }
  return std::nullopt;
}

void expect_stop_then_start(const std::vector<std::string>& script, const fs::path& root,
                            const std::vector<std::string>& env, const fs::path& program_log) {
  auto dropped = [&] {
    const auto text = api::read_file(program_log).value_or("");
    std::size_t count = 0;
    for (auto at = text.find(kDroppedStart); at != std::string::npos; at = text.find(kDroppedStart, at + 1)) ++count;
    return count;
  };
  auto argv = script;
  argv.push_back(QUORIN_PROGRAM);
  const auto until = std::chrono::steady_clock::now() + kPageLoadLimit;
  for (int attempt = 0; attempt < 5 && std::chrono::steady_clock::now() < until;) {
    std::set<std::string> seen;
    for (const auto& [id, state] : capture_states(root)) seen.insert(id);
    const auto dropped_before = dropped();
    auto said = run_bounded(argv, env);
    if (said.text.contains(kBusySaid)) continue;  // the page is still loading
    ++attempt;
    EXPECT_EQ(said.status, 0) << said.text;
    EXPECT_EQ(said.text, "");
    EXPECT_EQ(dropped(), dropped_before) << "the start was dropped";
    if (::testing::Test::HasFailure()) return;
    if (auto id = new_capture(root, seen, 5s)) {
      EXPECT_EQ(run_launcher({"--dictation", "stop"}, env).status, 0);
      EXPECT_TRUE(eventually([&] { return capture_states(root)[*id] != "capturing"; }, 30s));
      return;
    }
    // Else the page still reported the last dictation as under way, so the start had nothing to do.
  }
  ADD_FAILURE() << "the script's start never began a dictation";
}

namespace {

// `command` sent to the program frozen meanwhile, let go `resume` after the launcher started, or
// once it has ended.
LauncherSaid send_to_frozen(Program& program, const std::string& command,
                            std::optional<std::chrono::milliseconds> resume, const std::vector<std::string>& env) {
  program.signal(SIGSTOP);
  const auto sent = std::chrono::steady_clock::now();
  auto said = std::async(std::launch::async, [&] { return run_launcher({"--dictation", command}, env); });
  if (!resume) said.wait();
  std::this_thread::sleep_until(sent + resume.value_or(0ms));
  program.signal(SIGCONT);
  return said.get();
}

}  // namespace

void expect_late_commands_fail(Program& program, const fs::path& root, const std::vector<std::string>& env) {
  // The launcher gives up 6 s after it began, and the command's deadline is a second before.
  const std::vector<std::optional<std::chrono::milliseconds>> resumes{5500ms, std::nullopt};
  for (const auto& resume : resumes) {
    SCOPED_TRACE(resume ? "let go just before the launcher gives up" : "let go after the launcher gave up");
    const auto id = toggle_until_capturing(root, {}, env);
    ASSERT_TRUE(id);
    // The stop is not taken: the microphone records on until the next.
    auto stop = send_to_frozen(program, "stop", resume, env);
    EXPECT_EQ(stop.status, 1) << stop.text;
    EXPECT_LT(stop.took, 10s);
    EXPECT_EQ(stop.text, kNoAnswerSaid);
    // A toggle ends it, and starts nothing: the stop did not run.
    std::set<std::string> seen;
    for (const auto& [capture, state] : capture_states(root)) seen.insert(capture);
    auto toggle = run_launcher({"--dictation", "toggle"}, env);
    EXPECT_EQ(toggle.status, 0) << toggle.text;
    ASSERT_TRUE(eventually([&] { return capture_states(root)[*id] != "capturing"; }, 30s));
    EXPECT_FALSE(new_capture(root, seen, 2s)) << "the stop ran after its failure";
    // The start is not taken: no dictation begins.
    auto start = send_to_frozen(program, "start", resume, env);
    EXPECT_EQ(start.status, 1) << start.text;
    EXPECT_EQ(start.text, kNoAnswerSaid);
    EXPECT_FALSE(new_capture(root, seen, 4s)) << "a capture started after the failure";
  }
}

void expect_commands_told_truly(Program& program, const fs::path& root, const std::vector<std::string>& env,
                                const fs::path& program_log) {
  for (const auto& script : kStopThenStart) {
    SCOPED_TRACE(script[0]);
    expect_stop_then_start(script, root, env, program_log);
  }
  expect_late_commands_fail(program, root, env);
}

}  // namespace quorin::e2e
