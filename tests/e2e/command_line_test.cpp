// The program's command line as users type it and desktops' bindings run it: the dictation
// commands reach the copy on the same data root, a copy on another root included, and a command
// the launcher reported as failed never runs later, and a script's commands act in its order.
#include <signal.h>

#include <chrono>
#include <thread>

#include "child.h"
#include "desktop_tools.h"
#include "dictation_commands.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;

class CommandLineProgramTest : public DesktopProgramTest {
 protected:
  LauncherSaid run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return run_launcher(args, env);
  }
  std::string log() { return api::read_file(tmp / "program.log").value_or(""); }
  // The default root, which the commands reach without a "--user-root"; the environment that
  // gives it.
  std::vector<std::string> use_default_root() {
    const auto xdg = tmp / "xdg";
    root = xdg / "VarnexQuorin";
    fs::create_directories(root / "State");
    fs::permissions(root, fs::perms::owner_all);
    fs::permissions(root / "State", fs::perms::owner_all);
    write_state("preferences.json", R"({"toggle":true})");
    return {"XDG_DATA_HOME=" + xdg.string()};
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
  auto id = toggle_until_capturing(root, {"--user-root=" + root.string()});
  ASSERT_TRUE(id) << log();
  auto said = stop();
  EXPECT_EQ(said.status, 0) << said.text;
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 30s)) << log();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(30s), 0);
}

// The commands a user's script sends act in the order it sends them, whichever process its shell
// runs each in. A command sent to a copy that does not answer (stopped with SIGSTOP) is reported
// failed within the launcher's bound, in the user's words, and the copy does not act on it once it
// resumes: whether it resumes in time to answer that the command came too late, or after the
// launcher gave up.
TEST_F(CommandLineProgramTest, TheLauncherSaysWhatTheCopyDidWithEachCommand) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  const auto env = use_default_root();
  Program program({}, tmp / "program.log", env);
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program.running(); })) << log();
  expect_commands_told_truly(program, root, env, tmp / "program.log");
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
