// The web process over many dictations, as someone who dictates all day makes them: once the first
// dictations have warmed it, its open files and its connections to the session bus stay as they
// were. The same test on the X11 desktop and on the Wayland one (sway).
#include <gio/gio.h>
#include <signal.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cloud_fake.h"
#include "compositor.h"
#include "dictation.h"
#include "lib/store.h"
#include "portal.h"
#include "program.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;

constexpr const char* kTargetText = "Dear team, ";
constexpr const char* kHeardText = "Thursday.";
constexpr int kWarmUp = 10;
constexpr int kDictations = 40;

// The processes whose parent is `parent`.
std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses, the last ')' ends it.
    auto stat = api::read_file(entry.path() / "stat").value_or("");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

// The program's WebKit web process: its child that runs the web process's executable.
pid_t web_process(pid_t program) {
  for (pid_t child : child_processes(program)) {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec).filename().string();
    if (exe == "WebKitWebProcess") return child;
  }
  return 0;
}

// What a process holds: its open files by kind ("socket", "pipe", "anon_inode:[eventfd]",
// "/memfd:…", "/dev/…", or the file's folder), its connections to the session bus, its resident memory.
struct Holdings {
  std::map<std::string, int> files;
  int bus = 0;
  long rss_kib = 0;
  int total() const {
    int n = 0;
    for (const auto& [kind, count] : files) n += count;
    return n;
  }
  std::string say() const {
    std::string out = fmt::format("{} files, {} bus connections, {} MiB resident (", total(), bus, rss_kib / 1024);
    for (const auto& [kind, count] : files) out += fmt::format(" {} {}", count, kind);
    return out + " )";
  }
};

std::string file_kind(const std::string& target) {
  if (target.starts_with("socket:")) return "socket";
  if (target.starts_with("pipe:")) return "pipe";
  if (target.starts_with("anon_inode:")) return target;
  if (target.starts_with("/memfd:")) return "memfd";
  if (target.starts_with("/dev/")) return target;
  return fs::path(target).parent_path().string();
}

// The session bus's connections made by `pid`: one unique name each.
int bus_connections(GDBusConnection* bus, pid_t pid) {
  auto call = [&](const char* method, GVariant* args, const char* type) {
    return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       method, args, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                       nullptr);
  };
  GVariant* names = call("ListNames", nullptr, "(as)");
  if (!names) return -1;
  int out = 0;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name)) {
    if (name[0] != ':') continue;  // a well-known name is a second name of a unique one
    GVariant* owner = call("GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
    if (!owner) continue;  // gone meanwhile
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    if (owner_pid == static_cast<guint32>(pid)) ++out;
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return out;
}

Holdings holdings(GDBusConnection* bus, pid_t pid) {
  Holdings h;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    auto target = fs::read_symlink(fd.path(), ec);
    if (!ec) ++h.files[file_kind(target.string())];
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) h.rss_kib = std::stol(line.substr(6));
  h.bus = bus_connections(bus, pid);
  return h;
}

class WebProcessTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (IsSkipped()) return;
    session = desk::session();
    if (!session) GTEST_SKIP() << "needs scripts/desktop-session";
    if (auto opened = desk::Compositor::open()) compositor.emplace(std::move(*opened));
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    root = tmp / "root";
    ASSERT_TRUE(prepare_root(root));
    ASSERT_TRUE(configure_cloud(root));
    speech = tmp / "speech.wav";
    auto spoken = speak(speech, "Thursday.");
    ASSERT_TRUE(spoken) << spoken.error();
    cloud.set_transcript(kHeardText);
  }

  void TearDown() override {
    if (program && program->running()) {
      program->signal(SIGTERM);
      program->wait(30s);
    }
    if (bus) g_object_unref(bus);
  }

  std::string log() { return api::read_file(tmp / "program.log").value_or(""); }

  // The dictation command, as a desktop's binding runs it.
  bool command(const std::string& action) {
    desk::Child child(
        {"env", "ASAN_OPTIONS=detect_leaks=0", QUORIN_PROGRAM, "--dictation", action, "--user-root", root.string()});
    return child.wait() == 0;
  }

  // Whether the target's window has the keyboard focus, on either desktop.
  bool target_focused(const TargetApp& target) {
    if (compositor) {
      auto window = compositor->focused();
      return window && window->pid == target.pid();
    }
    auto keys = desk::Desktop::open();
    if (!keys) return false;
    auto active = keys->active_window();
    return active && active->id == target.window();
  }

  bool main_window_shown() {
    if (!compositor) return x_windows().find("\"Velloran Dictate\"") != std::string::npos;
    for (const auto& w : compositor->windows())
      if (w.pid == program->pid()) return true;
    return false;
  }

  // One dictation started and stopped by the commands, pasted into the target.
  void dictate(TargetApp& target) {
    std::set<std::string> seen;
    for (const auto& [id, state] : capture_states(root)) seen.insert(id);
    const auto before = target.state()["first"].get<std::string>();
    std::optional<std::string> id;
    // The page takes no start before it has opened its session.
    for (int attempt = 0; attempt < 20 && !id; ++attempt) {
      ASSERT_TRUE(command("start")) << log();
      id = new_capture(root, seen, 3s);
    }
    ASSERT_TRUE(id) << log();
    auto fed = desk::feed_microphone(speech, *session);
    ASSERT_TRUE(fed) << fed.error();
    ASSERT_TRUE(command("stop")) << log();
    ASSERT_TRUE(eventually([&] { return target.state()["first"] != before; }, 60s))
        << log() << api::read_file(root / "State" / "last-delivery.json").value_or("(no delivery)");
  }

  // What the web process holds once what it does after a dictation has settled: the same open
  // files and bus connections for `calm`.
  Holdings settled(pid_t web, std::chrono::milliseconds calm = 2s) {
    Holdings last = holdings(bus, web);
    int same = 0;
    for (int look = 0; look < 60 && same * 500ms < calm; ++look) {
      std::this_thread::sleep_for(500ms);
      auto now = holdings(bus, web);
      same = now.files == last.files && now.bus == last.bus ? same + 1 : 0;
      last = std::move(now);
    }
    return last;
  }

  // `portal`: behind Debian's portal frontend (with the test backend), which takes the shortcuts
  // and, with sway's virtual keyboard hidden from the program, the paste keystroke.
  void run(bool portal = false) {
    std::vector<std::string> env{"QUORIN_OPENAI_BASE_URL=" + cloud.origin()};
    std::unique_ptr<desk::DesktopPortal> frontend;
    if (portal) {
      auto started = desk::DesktopPortal::start();
      ASSERT_TRUE(started) << started.error();
      frontend = std::move(*started);
      env.push_back("QUORIN_TEST_HIDDEN_WAYLAND_GLOBALS=zwp_virtual_keyboard_manager_v1");
    }
    program.emplace(std::vector<std::string>{"--user-root", root.string()}, tmp / "program.log", env);
    ASSERT_TRUE(eventually([&] { return program->logged("setup complete") || !program->running(); })) << log();
    ASSERT_TRUE(program->running()) << log();
    if (portal) {
      // The portal's answer on remote control comes after start-up, which does not wait for it.
      ASSERT_TRUE(eventually([&] {
        return api::read_file(root / "State" / "startup.log")
                   .value_or("")
                   .find(" paste=org.freedesktop.portal.RemoteDesktop ") != std::string::npos;
      })) << log();
    }
    pid_t web = 0;
    ASSERT_TRUE(eventually([&] { return (web = web_process(program->pid())) != 0; }, 30s)) << log();
    // Opened once the main window is up, so that the window manager gives it the focus.
    ASSERT_TRUE(eventually([&] { return main_window_shown(); })) << log();
    TargetApp target(kTargetText, "target");
    ASSERT_TRUE(eventually([&] { return target_focused(target); }, 20s));

    const auto started = settled(web);
    std::cout << "web process at start: " << started.say() << "\n";
    Holdings warm;
    for (int i = 1; i <= kDictations; ++i) {
      dictate(target);
      if (HasFatalFailure()) return;
      // As a user pauses between dictations, the page shows each in its detail pane.
      auto now = settled(web, 1s);
      if (i % 10 == 0) {
        now = settled(web);
        std::cout << fmt::format("web process after {} dictations: {}\n", i, now.say()) << std::flush;
        if (i == kWarmUp) warm = now;
        if (i == kDictations) {
          EXPECT_EQ(now.files, warm.files) << "after " << kWarmUp << ": " << warm.say();
          EXPECT_EQ(now.bus, warm.bus);
        }
      }
    }
    ASSERT_EQ(web_process(program->pid()), web) << "the web process was replaced";
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << log();
  }

  std::optional<desk::Session> session;
  std::optional<desk::Compositor> compositor;
  std::optional<Program> program;
  GDBusConnection* bus = nullptr;
  fakes::CloudFake cloud;
  fs::path root;
  fs::path speech;
};

using WaylandWebProcessTest = WebProcessTest;

TEST_F(WebProcessTest, HoldsNoMoreFilesOrBusConnectionsAfterTheFirstDictations) { run(); }

TEST_F(WaylandWebProcessTest, HoldsNoMoreFilesOrBusConnectionsAfterTheFirstDictations) { run(); }

TEST_F(WaylandWebProcessTest, HoldsNoMoreFilesOrBusConnectionsAfterTheFirstDictationsBehindThePortal) { run(true); }

}  // namespace
}  // namespace quorin::e2e
