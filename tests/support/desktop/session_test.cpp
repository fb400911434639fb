// The test desktop session works as later tests rely on: the microphone fifo reaches PulseAudio
// unchanged, the clipboard carries every target, a Ctrl+V sent with XTest pastes into the focused
// entry of another program, the StatusNotifier watcher answers, the keyring keeps a secret, and the
// timecode microphone places a recording's first sample in time.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "child.h"
#include "desktop_tools.h"
#include "test_support.h"
#include "timecode_microphone.h"

namespace quorin::testing::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using quorin::testing::eventually;

std::string run(std::vector<std::string> argv) {
  Child child(std::move(argv));
  std::string out = child.read_all();
  return child.wait() == 0 ? out : "(failed) " + out;
}

// Whether the process `pid` records from the source `source` while that source runs: only then
// does the pipe source pass on what its fifo is given. Any source output, or a pactl that failed,
// says nothing about it.
bool records_from(pid_t pid, std::string_view source) {
  auto outputs = json::parse(run({"pactl", "--format=json", "list", "source-outputs"}), nullptr, false);
  auto sources = json::parse(run({"pactl", "--format=json", "list", "short", "sources"}), nullptr, false);
  if (!outputs.is_array() || !sources.is_array()) return false;
  for (const auto& s : sources) {
    if (s.value("name", "") != source || s.value("state", "") != "RUNNING") continue;
    for (const auto& o : outputs)
      if (o.value("source", -1) == s.value("index", -2) && !o.value("corked", true) &&
          o["properties"].value("application.process.id", "") == std::to_string(pid))
        return true;
  }
  return false;
}

// A 1x1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82",
    70);

class DesktopSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current_ = session();
    if (!current_) GTEST_SKIP() << "needs scripts/desktop-session (scripts/test runs this inside it)";
  }
  std::optional<Session> current_;
  TempDir dir_;
};

TEST_F(DesktopSessionTest, AudioWrittenToTheMicrophoneIsRecordedUnchanged) {
  // Stereo at 48 kHz, so the feed's conversion is part of what is checked.
  fs::path wav = dir_ / "noise.wav";
  ASSERT_EQ(run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav.string(), "synth", "0.6", "whitenoise", "vol",
                 "0.5"}),
            "");
  auto expected = microphone_samples(wav, current_->mic_rate);
  ASSERT_TRUE(expected) << expected.error();
  ASSERT_EQ(expected->size(), static_cast<std::size_t>(current_->mic_rate) * 2 * 6 / 10);

  fs::path recorded = dir_ / "recorded.raw";
  Child recorder({"parecord", "-d", "testmic", "--raw", "--format=s16le",
                  "--rate=" + std::to_string(current_->mic_rate), "--channels=1", "--latency-msec=20",
                  recorded.string()});
  ASSERT_TRUE(recorder.started());
  ASSERT_TRUE(eventually([&] { return records_from(recorder.pid(), "testmic"); }));
  auto fed = feed_microphone(wav, *current_);
  ASSERT_TRUE(fed) << fed.error();
  // Done once the recording holds the fed audio: its size alone does not say which bytes it holds.
  EXPECT_TRUE(eventually([&] { return read_text(recorded).find(*expected) != std::string::npos; }));
  EXPECT_EQ(recorder.stop(), 0);
  std::string samples = read_text(recorded);
  EXPECT_NE(samples.find(*expected), std::string::npos) << "recorded " << samples.size() << " bytes";

  Child missing({desktop_tool(), "mic", (dir_ / "missing.wav").string()});
  EXPECT_EQ(missing.wait(), 1);
}

TEST_F(DesktopSessionTest, TheTimecodeMicrophoneTellsWhenARecordingsFirstSampleWasHeard) {
  auto mic = TimecodeMicrophone::open("session-test");
  ASSERT_TRUE(mic) << mic.error();
  // Recorders that open while it plays hear it from their opening on, never from before (within
  // the keeper's 10 ms fragments).
  auto lead = mic->check(5);
  ASSERT_TRUE(lead) << lead.error();
  EXPECT_LT(*lead, 10.0);

  // Another program's recording: its first sample was heard after that program started, and
  // before the recording had reached this one. A sink held up by a loaded machine may have heard
  // it up to `late_ms` after its placement. A recording made while the timecode broke off (a
  // loaded machine held the player up past its queue, so the sink rendered silence, perhaps from
  // before the recording began) leaves nothing to place: it records again, until the load lets
  // one through unbroken.
  fs::path recorded = dir_ / "recorded.raw";
  double started = 0, read = 0;
  std::optional<TimecodeMicrophone::Placement> first;
  int recordings = 0;
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       !first && std::chrono::steady_clock::now() < give_up; ++recordings) {
    fs::remove(recorded);
    started = wall_ms();
    Child recorder({"parecord", "-d", mic->source(), "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                    "--latency-msec=20", recorded.string()});
    ASSERT_TRUE(recorder.started());
    ASSERT_TRUE(eventually([&] { return fs::exists(recorded) && fs::file_size(recorded) >= 3200; }));
    read = wall_ms();
    EXPECT_EQ(recorder.stop(), 0);
    first = mic->first_sample(read_text(recorded));
  }
  ASSERT_TRUE(first) << "none of " << recordings << " recordings placed; " << mic->breaks()
                     << " breaks of the timecode so far";
  EXPECT_GE(first->heard_ms + first->late_ms, started - 10);
  EXPECT_LE(first->heard_ms, read);
  EXPECT_EQ(mic->first_sample_wall_ms(std::string(3200, '\0')), std::nullopt);
}

TEST_F(DesktopSessionTest, ClipboardServesEveryTargetOfItsOwner) {
  fs::path png = dir_ / "image.png", html = dir_ / "page.html";
  std::ofstream(png, std::ios::binary) << kPng;
  std::ofstream(html) << "<b>gras</b>";
  Child owner({desktop_tool(), "clip-put", "--text", "texte copié", "--image", png.string(), "--data", "text/html",
               html.string()});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready") << owner.where();

  fs::path copy = dir_ / "copy";
  fs::create_directory(copy);
  std::string targets = run({desktop_tool(), "clip-get", "--all", copy.string()});
  for (const char* target : {"TARGETS", "UTF8_STRING", "text/plain;charset=utf-8", "image/png", "text/html"})
    EXPECT_NE(targets.find(std::string(target) + "\n"), std::string::npos) << target << " in\n" << targets;
  EXPECT_EQ(read_text(copy / "UTF8_STRING"), "texte copié");
  EXPECT_EQ(read_text(copy / "text%2Fplain;charset=utf-8"), "texte copié");
  EXPECT_EQ(read_text(copy / "image%2Fpng"), kPng);
  EXPECT_EQ(read_text(copy / "text%2Fhtml"), "<b>gras</b>");
  EXPECT_FALSE(fs::exists(copy / "TARGETS"));

  // A new owner takes the clipboard; the old one ends.
  Child next({desktop_tool(), "clip-put", "--text", "next"});
  ASSERT_EQ(next.read_line(kReadyLimit), "ready") << next.where();
  EXPECT_EQ(owner.wait(), 0);
  EXPECT_EQ(run({desktop_tool(), "clip-get", "UTF8_STRING"}), "next");
}

TEST_F(DesktopSessionTest, CtrlVPastesIntoTheFocusedEntryOfAnotherProgramOnly) {
  // Without the accessibility bridge, which only slows the start here. A loaded machine can take
  // longer than the usual limit to start a window.
  Child target({desktop_tool(), "target", "--first", "avant ", "--second", "autre", "--no-a11y", "--keys"});
  auto ready = target.read_line(kReadyLimit);
  ASSERT_TRUE(ready) << target.where();
  auto shown = json::parse(*ready);
  ASSERT_EQ(shown["event"], "ready");

  auto desktop = Desktop::open();
  ASSERT_TRUE(desktop) << desktop.error();
  ASSERT_TRUE(eventually([&] {
    auto active = desktop->active_window();
    return active && active->id == shown["window"].get<std::uint64_t>();
  }));
  auto active = desktop->active_window();
  EXPECT_EQ(active->pid, shown["pid"].get<int>());
  EXPECT_EQ(active->title, "Quorin test target");

  Child owner({desktop_tool(), "clip-put", "--text", "collé"});
  ASSERT_EQ(owner.read_line(kReadyLimit), "ready");
  ASSERT_TRUE(desktop->tap("ctrl+v"));

  json changed, v_down;
  for (auto line = target.read_line(); line; line = target.read_line()) {
    changed = json::parse(*line);
    if (changed["event"] == "key" && changed["key"] == "v" && changed["pressed"] == true) v_down = changed;
    if (changed["event"] == "changed") break;
  }
  EXPECT_EQ(changed["entry"], "first");
  EXPECT_EQ(changed["text"], "avant collé");
  // The key's X server time, put on the monotonic clock, falls before the target got the key, and
  // the change comes after it.
  ASSERT_TRUE(v_down.is_object());
  ASSERT_TRUE(target.send("clock"));
  json clock;
  for (auto line = target.read_line(); line && clock["event"] != "clock"; line = target.read_line())
    clock = json::parse(*line);
  ASSERT_EQ(clock["event"], "clock");
  const auto before = clock["before_us"].get<std::int64_t>(), after = clock["after_us"].get<std::int64_t>();
  ASSERT_LE(before, after);
  const std::int64_t server_at = clock["server_ms"].get<std::int64_t>() * 1000;
  const std::int64_t v_server_us = v_down["time"].get<std::int64_t>() * 1000 + (after - server_at);
  EXPECT_LE(v_server_us, v_down["at_us"].get<std::int64_t>() + (after - before) + 1000);
  EXPECT_LE(v_down["at_us"].get<std::int64_t>(), changed["at_us"].get<std::int64_t>());
  ASSERT_TRUE(target.send("state"));
  json state;
  for (auto line = target.read_line(); line && state["event"] != "state"; line = target.read_line())
    state = json::parse(*line);
  EXPECT_EQ(state["focus"], "first");
  EXPECT_EQ(state["first"], "avant collé");
  EXPECT_EQ(state["second"], "autre");
  EXPECT_EQ(state["cursor"]["first"], 11);

  EXPECT_FALSE(desktop->tap("ctrl+nokey"));
}

TEST_F(DesktopSessionTest, StatusNotifierWatcherListsItemsWhileTheirOwnerIsConnected) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_TRUE(address) << error->message;
  // A connection of its own, so that closing it makes the item's owner go away.
  GDBusConnection* item = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  ASSERT_TRUE(item) << error->message;
  auto call = [](GDBusConnection* bus, const char* interface, const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", interface,
                                       method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  };
  auto property = [&](GDBusConnection* bus, const char* name) {
    GVariant* reply = call(bus, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", name));
    if (!reply) return std::string("(no answer)");
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    gchar* text = g_variant_print(value, FALSE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  };

  EXPECT_EQ(property(item, "IsStatusNotifierHostRegistered"), "true");
  GVariant* registered = call(item, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                              g_variant_new("(s)", "/org/quorin/TestItem"));
  ASSERT_TRUE(registered);
  g_variant_unref(registered);
  std::string id = std::string(g_dbus_connection_get_unique_name(item)) + "/org/quorin/TestItem";
  EXPECT_NE(property(item, "RegisteredStatusNotifierItems").find(id), std::string::npos);
  EXPECT_FALSE(call(item, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem",
                    g_variant_new("(s)", "org.quorin.NobodyOwnsThis")));

  g_dbus_connection_close_sync(item, nullptr, nullptr);
  g_object_unref(item);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_TRUE(bus);
  EXPECT_TRUE(eventually([&] { return property(bus, "RegisteredStatusNotifierItems").find(id) == std::string::npos; }));
  g_object_unref(bus);
}

TEST_F(DesktopSessionTest, KeyringStoresAndReturnsASecret) {
  std::string attribute = "quorin-session-test-" + dir_.path().filename().string();
  Child store({"secret-tool", "store", "--label=Quorin session test", "test", attribute});
  store.send("s3cret");  // the newline is part of what is stored
  store.close_input();
  ASSERT_EQ(store.wait(), 0);
  EXPECT_EQ(run({"secret-tool", "lookup", "test", attribute}), "s3cret\n");
  EXPECT_EQ(run({"secret-tool", "clear", "test", attribute}), "");
}

// Tests that use the display run at once in separate sessions: each desktop ctest can hand out
// is a session with its own display, bus, sound server and microphone, and a test runs in the
// one it was given.
TEST_F(DesktopSessionTest, EachDesktopIsASessionOfItsOwn) {
  const char* folder = std::getenv("QUORIN_DESKTOP_SESSIONS");
  ASSERT_NE(folder, nullptr);
  std::map<std::string, std::map<std::string, std::string>> desktops;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos)
        desktops[entry.path().stem()][line.substr(0, eq)] = line.substr(eq + 1);
  }
  ASSERT_FALSE(desktops.empty());
  for (const char* name :
       {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "QUORIN_TEST_MIC", "XDG_RUNTIME_DIR"}) {
    std::set<std::string> values;
    for (const auto& [id, settings] : desktops) values.insert(settings.at(name));
    EXPECT_EQ(values.size(), desktops.size()) << name << " is shared between sessions";
  }
  auto env = [](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return std::string(value ? value : "");
  };
  std::string given = env("CTEST_RESOURCE_GROUP_0_DESKTOP");  // "id:2,slots:1"
  std::string id = given.empty() ? "1" : given.substr(3, given.find(',') - 3);
  ASSERT_TRUE(desktops.contains(id)) << given;
  for (const auto& [name, value] : desktops[id]) EXPECT_EQ(env(name), value) << name;
}

}  // namespace
}  // namespace quorin::testing::desktop
