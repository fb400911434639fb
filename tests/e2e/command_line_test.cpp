// The program's command line as users type it and desktops' bindings run it: the dictation
// commands reach the copy on the same data root, a copy on another root included, and a command
// the launcher reported as failed never runs later.
#include <signal.h>

#include <chrono>
#include <thread>

#include "child.h"
#include "desktop_tools.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;

class CommandLineProgramTest : public DesktopProgramTest {
 protected:
  struct Said {
    std::optional<int> status;  // 124: still running after 20 s
    std::string text;
    std::chrono::milliseconds took{};
  };
  // The launcher with these arguments, as a user types it; bounded, so a command that never
  // returns fails the test instead of holding it.
  Said run(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv{"sh", "-c",  "exec \"$@\" 2>&1",           "sh", "timeout",
                                  "20", "env", "ASAN_OPTIONS=detect_leaks=0"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(QUORIN_PROGRAM);
    argv.insert(argv.end(), args.begin(), args.end());
    const auto began = std::chrono::steady_clock::now();
    desk::Child child(argv);
    Said said;
    said.text = child.read_all();
    said.status = child.wait();
    said.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    return said;
  }
  std::string log() { return api::read_file(tmp / "program.log").value_or(""); }
  // Toggles until a capture starts: the page takes no start before it has opened its session.
  std::optional<std::string> toggle_until_capturing(const std::vector<std::string>& root_args,
                                                    const std::vector<std::string>& env = {}) {
    std::set<std::string> seen;
    for (const auto& [id, state] : captures()) seen.insert(id);
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto args = root_args;
      args.insert(args.end(), {"--dictation", "toggle"});
      auto said = run(args, env);
      EXPECT_EQ(said.status, 0) << said.text;
      if (auto id = new_capture(root, seen, 3s)) return id;
    }
    return std::nullopt;
  }
};

// A copy started with "--user-root" takes the commands given the same "--user-root": the stop
// returns at once with nothing to stop, a toggle starts a dictation, and the stop ends it. The
// options come in the order and the forms users type them.
TEST_F(CommandLineProgramTest, TheCommandsReachACopyOnItsOwnRoot) {
  write_state("preferences.json", R"({"toggle":true})");
  Program program({"--user-root=" + root.string(), "--autostart"}, tmp / "program.log");
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program.running(); })) << log();
  EXPECT_TRUE(log_has(root, "launch hidden=false autostart=true probe=false")) << log();
  auto stop = [&] { return run({"--dictation", "stop", "--user-root", root.string()}); };
  auto idle = stop();
  EXPECT_EQ(idle.status, 0) << idle.text << log();
  EXPECT_LT(idle.took, 10s);
  auto id = toggle_until_capturing({"--user-root=" + root.string()});
  ASSERT_TRUE(id) << log();
  auto said = stop();
  EXPECT_EQ(said.status, 0) << said.text;
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 30s)) << log();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

// A start sent to a copy that does not answer (stopped with SIGSTOP) is reported failed within the
// launcher's bound, in the user's words, and the copy does not act on it once it resumes.
TEST_F(CommandLineProgramTest, ACommandReportedFailedNeverRunsLater) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  // The default root, which the commands reach without a "--user-root".
  const auto xdg = tmp / "xdg";
  root = xdg / "VarnexQuorin";
  fs::create_directories(root / "State");
  fs::permissions(root, fs::perms::owner_all);
  fs::permissions(root / "State", fs::perms::owner_all);
  write_state("preferences.json", R"({"toggle":true})");
  const std::vector<std::string> env{"XDG_DATA_HOME=" + xdg.string()};
  Program program({}, tmp / "program.log", env);
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program.running(); })) << log();
  // The page takes commands: a dictation started and stopped.
  auto first = toggle_until_capturing({}, env);
  ASSERT_TRUE(first) << log();
  EXPECT_EQ(run({"--dictation", "stop"}, env).status, 0);
  ASSERT_TRUE(eventually([&] { return stopped(*first); }, 30s)) << log();
  std::this_thread::sleep_for(1s);

  program.signal(SIGSTOP);
  auto said = run({"--dictation", "start"}, env);
  EXPECT_EQ(said.status, 1) << said.text;
  EXPECT_LT(said.took, 10s);
  EXPECT_EQ(said.text,
            "Velloran Dictate did not take the command in time, so nothing was done. Run it again; if it keeps "
            "failing, quit Velloran Dictate and start it again.\n");
  program.signal(SIGCONT);
  std::this_thread::sleep_for(4s);
  for (const auto& [id, state] : captures()) EXPECT_EQ(id, *first) << "a capture started after the failure";
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

// A session bus that takes the connection and never answers: the command ends within its bound
// and says, in the user's words, that the desktop session could not be reached.
TEST_F(CommandLineProgramTest, ASilentSessionBusIsToldInTheUsersWords) {
  const auto socket = tmp / "silent-bus";
  desk::Child listener({"python3", "-c",
                        "import socket,sys,time\n"
                        "s=socket.socket(socket.AF_UNIX)\n"
                        "s.bind(sys.argv[1]); s.listen(8); print('up', flush=True)\n"
                        "c=[s.accept() for _ in range(8)]\n"
                        "time.sleep(60)\n",
                        socket.string()});
  ASSERT_EQ(listener.read_line(), "up");
  auto said = run({"--dictation", "start"}, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string()});
  EXPECT_EQ(said.status, 1) << said.text;
  EXPECT_LT(said.took, 10s);
  EXPECT_EQ(said.text,
            "Velloran Dictate could not reach your desktop session, so the command was not passed on. Run it from "
            "within your desktop session; if it keeps failing, log out and in again.\n");
}

// The help on standard output with status 0, the version, and usage errors with status 2 that
// name the program, the argument that was wrong and every form of the line.
TEST_F(CommandLineProgramTest, HelpVersionAndUsageErrors) {
  const std::string usage =
      "Usage: quorin [--hidden] [--autostart] [--user-root <absolute directory>]\n"
      "       quorin [--user-root <absolute directory>] --dictation start|stop|toggle|cancel\n"
      "       quorin --help | --version\n";
  for (const char* asked : {"--help", "-h"}) {
    auto help = run({asked});
    EXPECT_EQ(help.status, 0) << asked;
    EXPECT_TRUE(help.text.starts_with(usage)) << help.text;
  }
  EXPECT_EQ(run({"--version"}).text, "Velloran Dictate 0.36.0\n");
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--bogus"}, R"(unknown option "--bogus")"},
           {{"-x"}, R"(unknown option "-x")"},
           {{"--dictation", "start", "--user-root", "relative"},
            R"(--user-root "relative": User root must be absolute.)"},
       }) {
    auto wrong = run(args);
    EXPECT_EQ(wrong.status, 2) << wrong.text;
    EXPECT_EQ(wrong.text, "quorin: " + err + "\n" + usage + "Run quorin --help to see the options.\n");
  }
}

}  // namespace
}  // namespace quorin::e2e
