// The opener of folders and addresses, the end of the desktop session and dictation commands sent to
// the running copy, on the real system.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <sstream>
#include <thread>

#include "quorin/platform/linux/instance_client.h"
#include "quorin/platform/linux/process_start.h"
#include "session/dictation_service.h"
#include "session/launcher.h"
#include "session/session_client.h"
#include "test_support.h"

namespace quorin::platform::linux_desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using quorin::testing::eventually;

// The D-Bus replies arrive on the main loop, which the waits turn.
void iterate_main_loop() { g_main_context_iteration(nullptr, FALSE); }

TEST(LauncherTest, XdgOpenGetsOneArgumentAndOnlyTheDesktopsEnvironment) {
  quorin::testing::TempDir tmp;
  auto bin = tmp / "bin";
  fs::create_directories(bin);
  auto out = tmp / "out";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " << out << ".tmp\nenv >> " << out << ".tmp\nmv " << out
           << ".tmp " << out << "\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  quorin::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  quorin::testing::ScopedEnv secret("QUORIN_TEST_PRIVATE", "kept-inside");

  LinuxLauncher launcher;
  auto folder = (tmp / "a folder; $(rm -rf x)").string();
  ASSERT_TRUE(launcher.open_folder(folder));
  ASSERT_TRUE(eventually([&] { return fs::exists(out); }, 10s, iterate_main_loop));
  auto seen = read_text(out);
  EXPECT_TRUE(seen.starts_with("1\n" + folder + "\n")) << seen;
  EXPECT_NE(seen.find("\nLANG=C\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("QUORIN_TEST_PRIVATE"), std::string::npos) << seen;

  fs::remove(out);
  ASSERT_TRUE(launcher.open_url("https://example.invalid/terms"));
  ASSERT_TRUE(eventually([&] { return fs::exists(out); }, 10s, iterate_main_loop));
  EXPECT_TRUE(read_text(out).starts_with("1\nhttps://example.invalid/terms\n"));

  // Nothing that could be read as an option or another kind of target is started.
  for (const char* refused : {"-x", "relative/folder", ""}) EXPECT_FALSE(launcher.open_folder(refused)) << refused;
  for (const char* refused : {"file:///etc/passwd", "-https://x", "javascript:alert(1)", "http://example.invalid/",
                              "http://127.0.0.1:80@example.invalid/", "http://127.0.0.1.example.invalid/"})
    EXPECT_FALSE(launcher.open_url(refused)) << refused;
}

// A stand-in for the desktop's session manager on the private session bus.
class FakeSessionManager {
 public:
  explicit FakeSessionManager(GDBusConnection* bus) : bus_(bus) {
    static const char* xml =
        "<node><interface name='org.gnome.SessionManager'><method name='RegisterClient'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface><interface name='org.gnome.SessionManager.ClientPrivate'><method name='EndSessionResponse'>"
        "<arg type='b' direction='in'/><arg type='s' direction='in'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeSessionManager::on_call, nullptr, nullptr, {}};
    manager_id_ = g_dbus_connection_register_object(bus_, "/org/gnome/SessionManager", info_->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
    client_id_ =
        g_dbus_connection_register_object(bus_, kClient, info_->interfaces[1], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.gnome.SessionManager", G_BUS_NAME_OWNER_FLAGS_NONE,
                                          &FakeSessionManager::on_name, nullptr, this, nullptr);
  }
  ~FakeSessionManager() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, manager_id_);
    g_dbus_connection_unregister_object(bus_, client_id_);
    g_dbus_node_info_unref(info_);
  }
  void end_session() {
    g_dbus_connection_emit_signal(bus_, client_name_.c_str(), kClient, "org.gnome.SessionManager.ClientPrivate",
                                  "EndSession", g_variant_new("(u)", 0u), nullptr);
  }

  static constexpr const char* kClient = "/org/gnome/SessionManager/Client7";
  static constexpr const char* kAppId = "org.example.QuorinTest";
  bool named{false};
  std::string client_name_;  // the unique name of the registered client
  int responses{0};

 private:
  static void on_name(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FakeSessionManager*>(self)->named = true;
  }
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fake = static_cast<FakeSessionManager*>(self);
    if (std::string_view(method) == "RegisterClient") {
      // Other programs on the test bus may register too; only the test's client is followed.
      const char* app_id = nullptr;
      g_variant_get(parameters, "(&s&s)", &app_id, nullptr);
      if (std::string_view(app_id) == kAppId) fake->client_name_ = sender;
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClient));
    } else {
      ++fake->responses;
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_{nullptr};
  guint manager_id_{0}, client_id_{0}, owner_{0};
};

TEST(SessionClientTest, TheEndOfTheSessionAsksForTheOrderlyQuit) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  GError* error = nullptr;
  // A connection of its own, so the manager and the client are two peers on the bus.
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(address);
  GDBusConnection* manager_bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_TRUE(manager_bus);
  {
    FakeSessionManager manager(manager_bus);
    ASSERT_TRUE(eventually([&] { return manager.named; }, 10s, iterate_main_loop));
    int ended = 0;
    SessionClient client;
    client.start(FakeSessionManager::kAppId, [&] { ++ended; });
    ASSERT_TRUE(
        eventually([&] { return !manager.client_name_.empty() && client.following(); }, 10s, iterate_main_loop));
    manager.end_session();
    EXPECT_TRUE(eventually([&] { return ended == 1 && manager.responses == 1; }, 10s, iterate_main_loop));
  }
  g_object_unref(manager_bus);
}

// A command reaches the copy that holds the identifier with its name, a deadline ahead and when it
// was made, and the sender learns what the copy did: where none holds it the sender says so; a
// copy that does not answer within the limit, or answers after the command's deadline, has not
// taken it and never acts on it; a start the program cannot take now is told as such.
TEST(InstanceClientTest, ACommandReachesTheRunningCopyOrSaysWhyNot) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus";
  const std::string id = "com.varnex.quorin.test" + std::to_string(getpid());
  auto none = send_dictation_command(id, DictationCommand::start, 5s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), InstanceFailure::not_running);

  // The copy, as the program serves the commands.
  struct Taken {
    DictationCommand command;
    std::optional<std::chrono::steady_clock::time_point> made;
  };
  std::vector<Taken> taken;
  DictationOutcome answer = DictationOutcome::taken;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  DictationService service;
  ASSERT_TRUE(service.serve(bus, id, [&](DictationCommand command, auto made) {
    taken.push_back({command, made});
    return answer;
  }));
  GApplication* app = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  ASSERT_TRUE(g_application_register(app, nullptr, nullptr));
  ASSERT_FALSE(g_application_get_is_remote(app));
  // The copy answers from this thread's loop, so the command goes from another one.
  auto send = [&](DictationCommand command, std::chrono::milliseconds limit,
                  std::chrono::milliseconds loop_from = 0ms) {
    auto sent = std::async(std::launch::async, [&] { return send_dictation_command(id, command, limit); });
    std::this_thread::sleep_for(loop_from);
    EXPECT_TRUE(eventually([&] { return sent.wait_for(0ms) == std::future_status::ready; }, 10s, iterate_main_loop));
    return sent.get();
  };
  const auto before = std::chrono::steady_clock::now();
  for (auto command : {DictationCommand::toggle, DictationCommand::cancel}) EXPECT_TRUE(send(command, 5s));
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].command, DictationCommand::toggle);
  EXPECT_EQ(taken[1].command, DictationCommand::cancel);
  // Each says when it was made.
  for (const auto& t : taken) {
    ASSERT_TRUE(t.made);
    EXPECT_GE(*t.made, before);
    EXPECT_LE(*t.made, std::chrono::steady_clock::now());
  }
  answer = DictationOutcome::busy;
  auto busy = send(DictationCommand::start, 5s);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), InstanceFailure::busy);
  ASSERT_EQ(taken.size(), 3u);
  answer = DictationOutcome::taken;

  // The loop runs only once the command's deadline (a second before the limit) has passed: the
  // copy answers within the limit that it came too late, and does not act on it.
  auto began = std::chrono::steady_clock::now();
  auto answered_late = send(DictationCommand::stop, 2500ms, 1800ms);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2400ms);
  ASSERT_FALSE(answered_late);
  EXPECT_EQ(answered_late.error(), InstanceFailure::no_answer);
  // The loop does not run within the limit at all: the copy takes nothing, and does not act on
  // the command when it reads it later, before the next one.
  began = std::chrono::steady_clock::now();
  auto late = send_dictation_command(id, DictationCommand::start, 1500ms);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), InstanceFailure::no_answer);
  EXPECT_TRUE(send(DictationCommand::cancel, 5s));
  ASSERT_EQ(taken.size(), 4u);
  EXPECT_EQ(taken[3].command, DictationCommand::cancel);

  // A start older than the last stop is answered as dropped; a name that is no command is refused.
  auto call = [&](const char* name, gint64 ticks, gint64 process, gint64 caller) {
    GVariantBuilder callers;
    g_variant_builder_init(&callers, G_VARIANT_TYPE("a(xx)"));
    g_variant_builder_add(&callers, "(xx)", ticks - 1, caller);
    return g_dbus_connection_call_sync(
        bus, id.c_str(), application_object_path(id).c_str(), dictation_interface(id).c_str(), kDictationMethod,
        g_variant_new("(sxxxxa(xx))", name, G_MAXINT64, ticks, process, gint64{0}, &callers), G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  auto answer_of = [&](const char* name, gint64 ticks, gint64 process, gint64 caller = 1) {
    auto answered = std::async(std::launch::async, [&] { return call(name, ticks, process, caller); });
    EXPECT_TRUE(
        eventually([&] { return answered.wait_for(0ms) == std::future_status::ready; }, 10s, iterate_main_loop));
    GVariant* reply = answered.get();
    if (!reply) return std::string("refused");
    const char* outcome = nullptr;
    g_variant_get(reply, "(&s)", &outcome);
    std::string out = outcome;
    g_variant_unref(reply);
    return out;
  };
  // A start of the process that started the stop's sender goes on after it.
  const auto now = dictation_clocks().ticks;
  EXPECT_EQ(answer_of("stop", now, 500, 400), "taken");
  EXPECT_EQ(answer_of("start", now - 1, 401), "superseded");
  EXPECT_EQ(answer_of("start", now - 1, 400), "taken");
  EXPECT_EQ(answer_of("Start", now, 600), "refused");
  EXPECT_EQ(application_object_path("com.varnex.my-app"), "/com/varnex/my_app");
  service.stop();
  g_object_unref(app);
  g_object_unref(bus);
}

// A command carries when its sender's process was made, read from the process's stat line whatever
// its program's name holds.
TEST(InstanceClientTest, ACommandCarriesWhenItsSenderWasMade) {
  auto uptime_ticks = [] {
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    in >> seconds;
    return seconds * static_cast<double>(sysconf(_SC_CLK_TCK));
  };
  const double before = uptime_ticks();
  pid_t child = 0;
  char sleep_name[] = "sleep", duration[] = "30";
  char* argv[] = {sleep_name, duration, nullptr};
  ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  std::ifstream in("/proc/" + std::to_string(child) + "/stat");
  const auto issue = process_issue(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  const double after = uptime_ticks();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(issue.process, child);
  EXPECT_GE(static_cast<double>(issue.started_ticks), before - 1);
  EXPECT_LE(static_cast<double>(issue.started_ticks), after + 1);

  std::string odd = "4242 (a) (b)) S";
  for (int field = 4; field < 22; ++field) odd += " 9";
  EXPECT_EQ(process_issue(odd + " 777 0 0"), (DictationIssue{777, 4242}));
  // This process's command says which processes started it, its parent first.
  const auto self = this_process_issue();
  ASSERT_FALSE(self.callers.empty());
  EXPECT_EQ(self.callers[0].process, getppid());
  EXPECT_EQ(self.callers[0].started_ticks, static_cast<std::int64_t>(*process_start_time(getppid())));
  for (const std::string& bad : {std::string(), std::string("4242 (short) S 1 2"), std::string("4242 no name"), odd})
    EXPECT_FALSE(process_issue(bad).known()) << bad;
}

// A held binding's repeated starts reach the copy in any order around the release's stop: one
// whose process was made before the last stop's is dropped, one made after it starts, and what
// carries no start is taken. A script's start after its stop is taken whichever process its shell
// runs it in: its own, which started the stop. A stop that says it was made in the copy's future
// holds back only the starts made before it arrived.
TEST(DictationOrderTest, AStartMadeBeforeTheLastStopIsDropped) {
  using enum DictationCommand;
  struct Step {
    DictationCommand command;
    DictationIssue issue;  // start ticks, process, made, callers
    bool taken;
  };
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  const std::vector<Step> steps{
      {start, {100, 50}, true},
      {start, {104, 60}, true},
      {stop, {108, 40}, true},
      {start, {106, 70}, false},
      {start, {108, 30}, false},
      {toggle, {101, 1}, true},
      {cancel, {101, 1}, true},
      {start, {}, true},
      {start, {108, 41}, true},
      {stop, {102, 9}, true},
      {start, {105, 1}, false},
      {start, {109, 2}, true},
      // "stop; exec start": the start runs in the shell that ran the stop, made before it.
      {stop, {120, 80, 0, {{112, 79}, {90, 5}}}, true},
      {start, {112, 79}, true},
      {start, {90, 5}, true},
      {start, {112, 78}, false},
      // A stop from the far future counts as made at the start of this tick (130).
      {stop, {kFar, kFar, 0, {{112, 78}}}, true},
      {start, {112, 78}, false},
      {start, {130, 1}, true},
  };
  DictationOrder order;
  for (std::size_t i = 0; i < steps.size(); ++i)
    EXPECT_EQ(order.take(steps[i].command, steps[i].issue, {130, 0}), steps[i].taken) << "step " << i;
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
