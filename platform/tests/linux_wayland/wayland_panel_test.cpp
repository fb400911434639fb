// The desktop on a Wayland compositor: the mechanisms it chooses, and the floating panel as a
// layer surface above the other windows, at the place it is moved to, which never takes the focus
// from the application the user works in.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "child.h"
#include "gtk/window_host.h"
#include "mechanisms.h"
#include "probe_options.h"
#include "quorin/platform/linux/linux_platform.h"
#include "test_support.h"
#include "wayland/wayland_connection.h"
#include "wayland/wayland_input.h"

namespace quorin::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using testing::desktop::Child;

void iterate_for(std::chrono::milliseconds span) {
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
}

// The screen's pixel at (x, y), read with grim.
std::optional<Rgb> screen_pixel(const quorin::testing::TempDir& tmp, int x, int y) {
  const auto shot = (tmp / "pixel.png").string();
  Child grim({"grim", "-g", std::to_string(x) + "," + std::to_string(y) + " 1x1", shot});
  if (grim.wait() != 0) return std::nullopt;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), nullptr);
  if (!image) return std::nullopt;
  const guchar* p = gdk_pixbuf_get_pixels(image);
  Rgb rgb{p[0], p[1], p[2]};
  g_object_unref(image);
  return rgb;
}

TEST(WaylandDesktopTest, TheDesktopTakesTheCompositorsMechanismsAndReportsNoKeyGrabs) {
  if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs a Wayland compositor at WAYLAND_DISPLAY";
  g_setenv("GDK_BACKEND", "wayland", TRUE);
  quorin::testing::TempDir tmp;
  const auto options = probe_options(tmp, "Mechanism probe", "org.example.MechanismProbe");
  auto desktop = make_platform()->create_desktop(options);
  ASSERT_TRUE(desktop) << desktop.error();
  using enum Mechanism;
  // sway offers every Wayland mechanism the desktop knows; the desktop portal is asked for global
  // shortcuts, which it has none of here.
  EXPECT_EQ((*desktop)->mechanisms(), (DesktopMechanisms{Session::wayland, none, none, virtual_keyboard, data_control,
                                                         foreign_toplevel, layer_shell, ShortcutsAnswer::asking}));
  while ((*desktop)->mechanisms().shortcuts_answer == ShortcutsAnswer::asking) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ((*desktop)->mechanisms().shortcuts, none);
  EXPECT_EQ((*desktop)->shortcuts(), nullptr);
  EXPECT_EQ((*desktop)->keyboard_observer(), nullptr);
  ASSERT_NE((*desktop)->clipboard(), nullptr);
  ASSERT_NE((*desktop)->input(), nullptr);
  ASSERT_TRUE((*desktop)->clipboard()->write_text("through the desktop", false));
  Child paste({"wl-paste", "-n"});
  paste.close_input();
  EXPECT_EQ(paste.read_all(), "through the desktop");
}

TEST(WaylandPanelTest, ThePanelFloatsWhereItIsPutAndLeavesTheFocusAlone) {
  if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs a Wayland compositor at WAYLAND_DISPLAY";
  auto connection = WaylandConnection::open();
  ASSERT_TRUE(connection);
  if (!connection->offers().layer_shell) GTEST_SKIP() << "the compositor offers no layer shell";
  auto input = make_wayland_input(connection, nullptr, "quorin-panel-test");
  ASSERT_TRUE(input);
  connection->start();

  // The application the user works in, filling the screen.
  Child foot({"foot", "--title", "Working here", "sleep", "600"});
  std::optional<TargetWindow> working;
  ASSERT_TRUE(quorin::testing::eventually([&] {
    working = input->focused_window();
    return working && input->window_title(*working) == "Working here";
  }));

  g_setenv("GDK_BACKEND", "wayland", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  g_main_context_acquire(g_main_context_default());
  quorin::testing::TempDir tmp;
  const auto options = probe_options(tmp, "Panel probe", "org.example.PanelProbe");
  {
    LinuxWindowHost host(options);
    WindowSpec spec;
    spec.label = "overlay";
    spec.page = "panel";
    spec.size = {112, 44};
    spec.decorations = false;
    spec.resizable = false;
    spec.always_on_top = true;
    spec.skip_taskbar = true;
    spec.focusable = false;
    spec.transparent = true;
    spec.request_hook =
        RequestHook{[](std::string_view path) { return path == "/panel"; },
                    [](PageRequest) {
                      return std::optional<PageResponse>(PageResponse{
                          200, {{"Content-Type", "text/html"}}, "<body style='margin:0;background:#ff00ff'></body>"});
                    }};
    auto created = host.create_window(spec);
    ASSERT_TRUE(created) << created.error();
    auto panel = *created;
    // Bottom centre of the 1280 x 800 screen, 24 pixels above its edge.
    panel->move_to({584, 732});
    panel->show_no_activate(true);

    std::optional<Rgb> inside, outside;
    ASSERT_TRUE(quorin::testing::eventually(
        [&] {
          iterate_for(50ms);
          inside = screen_pixel(tmp, 584 + 56, 732 + 22);
          return inside == Rgb{255, 0, 255};
        },
        30s))
        << "the panel does not show at its place";
    // Just beside it, the terminal is seen: the panel is no bigger than asked.
    EXPECT_NE(screen_pixel(tmp, 584 + 56, 732 - 4), (Rgb{255, 0, 255}));
    auto at = panel->outer_position();
    ASSERT_TRUE(at);
    EXPECT_EQ(at->x, 584);
    EXPECT_EQ(at->y, 732);
    // Its monitor's work area, where placement puts it: the test desktop's one screen.
    auto area = panel->monitor_work_area();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->width, 1280);
    EXPECT_EQ(area->height, 800);
    // Not a window of the compositor's list, and the focus stays where the user works.
    EXPECT_EQ(input->focused_window(), working);

    // Moved: the same panel goes to its new place.
    panel->move_to({584, 24});
    EXPECT_TRUE(quorin::testing::eventually([&] {
      iterate_for(50ms);
      return screen_pixel(tmp, 584 + 56, 24 + 22) == Rgb{255, 0, 255};
    }));
    EXPECT_EQ(input->focused_window(), working);
    host.destroy_window("overlay");
    iterate_for(200ms);
    host.finish_requests();
  }
  g_main_context_release(g_main_context_default());
  foot.stop();
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
