// The Wayland test desktop works as the Wayland tests rely on: the compositor's press and release
// bindings run commands as the session's user, or the compositor's own reach the session's bus;
// keys from the virtual keyboard and the clipboard reach a native GTK entry, and XWayland takes
// the session's X11 clients.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "child.h"
#include "compositor.h"
#include "desktop_tools.h"
#include "test_support.h"
#include "timecode_microphone.h"

namespace quorin::testing::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quorin::testing::eventually;

// A target window's event of this kind, read from its output.
json next_event(Child& target, const std::string& kind) {
  for (auto line = target.read_line(kReadyLimit); line; line = target.read_line(kReadyLimit)) {
    auto event = json::parse(*line, nullptr, false);
    if (event.is_object() && event["event"] == kind) return event;
  }
  return {};
}

class WaylandSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Compositor::open();
    if (!opened) GTEST_SKIP() << opened.error() << " (scripts/test runs this inside one)";
    compositor.emplace(std::move(*opened));
  }
  std::optional<Compositor> compositor;
  TempDir dir_;
};

// What a binding ran: its user, the session it saw, and when, from a held chord's press and
// release. Held past the repeat delay, sway runs a press binding again and again unless told not to.
TEST_F(WaylandSessionTest, PressAndReleaseBindingsRunCommandsAsTheSessionsUser) {
  const auto out = dir_ / "ran";
  auto command = [&](const std::string& edge) {
    return std::vector<std::string>{
        "sh", "-c", "echo " + edge + " $(id -u) $WAYLAND_DISPLAY $QUORIN_DESKTOP_SESSION >>" + out.string()};
  };
  auto pressed = compositor->bind("ctrl+shift+F9", BindingEdge::press, command("press"), false);
  ASSERT_TRUE(pressed) << pressed.error();
  auto released = compositor->bind("ctrl+shift+F9", BindingEdge::release, command("release"));
  ASSERT_TRUE(released) << released.error();
  auto held = compositor->hold("ctrl+shift+F9", 1500ms);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ((*held)->wait(), 0);
  ASSERT_TRUE(eventually([&] { return compositor->fired_ms(*released).size() == 1; }, 10s));
  ASSERT_EQ(compositor->fired_ms(*pressed).size(), 1u);
  EXPECT_GT(compositor->fired_ms(*released)[0] - compositor->fired_ms(*pressed)[0], 1400);

  const std::string session = std::string(std::getenv("WAYLAND_DISPLAY")) + " " + std::getenv("QUORIN_DESKTOP_SESSION");
  const std::string me = std::to_string(::getuid());
  EXPECT_TRUE(eventually(
      [&] { return read_text(out) == "press " + me + " " + session + "\nrelease " + me + " " + session + "\n"; }, 10s))
      << read_text(out);

  // Repeated while held, unless --no-repeat; gone once unbound.
  auto repeating = compositor->bind("ctrl+shift+F9", BindingEdge::press, command("press"));
  ASSERT_TRUE(repeating) << repeating.error();
  ASSERT_TRUE(compositor->hold("ctrl+shift+F9", 1500ms).value()->wait() == 0);
  EXPECT_GT(compositor->fired_ms(*repeating).size(), 2u);
  ASSERT_TRUE(compositor->unbind("ctrl+shift+F9", BindingEdge::press));
  ASSERT_TRUE(compositor->unbind("ctrl+shift+F9", BindingEdge::release));
  const auto fired = compositor->fired_ms(*released).size();
  ASSERT_TRUE(compositor->tap("ctrl+shift+F9"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(compositor->fired_ms(*released).size(), fired);
}

// A binding sway runs itself reaches the session's bus, as a desktop's bindings reach their
// user's, and is timed by sway's word that it ran it.
TEST_F(WaylandSessionTest, TheCompositorsOwnBindingReachesTheSessionsBus) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  constexpr const char* kName = "org.quorin.test.Binding";
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", kName, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  ASSERT_NE(owned, nullptr);
  g_variant_unref(owned);
  // Calls arrive on the connection's own thread.
  struct Seen {
    std::mutex m;
    std::vector<std::string> senders;
  } seen;
  const guint filter = g_dbus_connection_add_filter(
      bus,
      +[](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) -> GDBusMessage* {
        if (incoming && g_strcmp0(g_dbus_message_get_member(message), "Ping") == 0) {
          auto* s = static_cast<Seen*>(data);
          std::lock_guard lock(s->m);
          s->senders.emplace_back(g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "");
        }
        return message;
      },
      &seen, nullptr);
  auto ping = compositor->bind("ctrl+shift+F10", BindingEdge::press,
                               {"gdbus", "call", "--session", "--dest", kName, "--object-path", "/quorin/test",
                                "--method", "org.freedesktop.DBus.Peer.Ping"},
                               false, BindingRunner::compositor);
  ASSERT_TRUE(ping) << ping.error();
  const double before = wall_ms();
  ASSERT_TRUE(compositor->tap("ctrl+shift+F10"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(seen.m);
    return seen.senders.size() == 1;
  }));
  // sway's word that it ran the binding comes on its own connection, and may come after the call.
  std::vector<double> fired;
  EXPECT_TRUE(eventually([&] { return (fired = compositor->fired_ms(*ping)).size() == 1; }));
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GT(fired[0], before);
  EXPECT_LT(fired[0], wall_ms());
  EXPECT_TRUE(compositor->unbind("ctrl+shift+F10", BindingEdge::press));
  g_dbus_connection_remove_filter(bus, filter);
  g_object_unref(bus);

  // Words sway's parser would change are refused.
  EXPECT_FALSE(compositor->bind("ctrl+shift+F10", BindingEdge::press, {"sh", "-c", "echo 'a b'"}, false,
                                BindingRunner::compositor));
}

// The native window has the focus once shown; Ctrl+V from the virtual keyboard pastes what
// wl-copy put on the clipboard into its focused entry, and wl-paste reads it back.
TEST_F(WaylandSessionTest, VirtualKeyboardPastesTheClipboardIntoTheFocusedNativeEntry) {
  Child target({desktop_tool(), "target", "--first", "avant ", "--second", "autre", "--no-a11y"});
  auto ready = next_event(target, "ready");
  ASSERT_EQ(ready["window"], 0) << ready;  // no X11 window
  ASSERT_TRUE(eventually(
      [&] {
        auto focused = compositor->focused();
        return focused && focused->pid == ready["pid"].get<int>();
      },
      20s));
  auto focused = compositor->focused();
  EXPECT_FALSE(focused->xwayland);
  EXPECT_EQ(focused->title, "Quorin test target");

  Child owner({"wl-copy", "--foreground", "collé"});
  ASSERT_TRUE(eventually([&] { return compositor->clipboard() == "collé"; }, 10s))
      << compositor->clipboard().value_or("(none)");
  ASSERT_TRUE(compositor->tap("ctrl+v"));
  auto changed = next_event(target, "changed");
  EXPECT_EQ(changed["entry"], "first");
  EXPECT_EQ(changed["text"], "avant collé");
  ASSERT_TRUE(target.send("state"));
  EXPECT_EQ(next_event(target, "state")["second"], "autre");

  auto shot = dir_ / "screen.png";
  ASSERT_TRUE(compositor->screenshot(shot));
  std::ifstream png(shot, std::ios::binary);
  std::string head(24, '\0');
  png.read(head.data(), 24);
  EXPECT_EQ(head.substr(1, 3), "PNG");
  // Width and height, big-endian, in the header chunk.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(head[at]) << 24) | (static_cast<unsigned char>(head[at + 1]) << 16) |
           (static_cast<unsigned char>(head[at + 2]) << 8) | static_cast<unsigned char>(head[at + 3]);
  };
  EXPECT_EQ(be32(16), 1280u);
  EXPECT_EQ(be32(20), 800u);
}

// An X11 program of the session shows its window through XWayland, which sway focuses, and keys
// of the virtual keyboard reach it there.
TEST_F(WaylandSessionTest, XWaylandShowsTheSessionsX11Programs) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
  Child target({"env", "GDK_BACKEND=x11", desktop_tool(), "target", "--first", "x", "--no-a11y"});
  auto ready = next_event(target, "ready");
  ASSERT_NE(ready["window"], 0) << ready;
  ASSERT_TRUE(eventually(
      [&] {
        auto focused = compositor->focused();
        return focused && focused->xwayland && focused->x11_window == ready["window"].get<std::uint64_t>();
      },
      20s));
  EXPECT_EQ(compositor->focused()->wm_class, "Desktop-tool");
  ASSERT_TRUE(compositor->tap("y"));
  EXPECT_EQ(next_event(target, "changed")["text"], "xy");
}

}  // namespace
}  // namespace quorin::testing::desktop
