#include "gtk/monitors.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <unordered_map>

namespace quorin::platform::linux_desktop {

namespace {

struct WorkAreas {
  std::unordered_map<GdkMonitor*, GdkRectangle> kept;
  bool watching{false};
};

WorkAreas& work_areas() {
  static WorkAreas areas;
  return areas;
}

void forget_all() { work_areas().kept.clear(); }

GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
  if (static_cast<XEvent*>(xevent)->type == PropertyNotify) forget_all();
  return GDK_FILTER_CONTINUE;
}

void watch(GdkDisplay* display) {
  auto& areas = work_areas();
  if (areas.watching) return;
  areas.watching = true;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  GdkWindow* root = gdk_screen_get_root_window(screen);
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, on_root_event, nullptr);
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(+[](GdkScreen*, gpointer) { forget_all(); }), nullptr);
  g_signal_connect(display, "monitor-removed", G_CALLBACK(+[](GdkDisplay*, GdkMonitor*, gpointer) { forget_all(); }),
                   nullptr);
}

}  // namespace

GdkRectangle monitor_workarea(GdkMonitor* monitor) {
  GdkDisplay* display = gdk_monitor_get_display(monitor);
  GdkRectangle area;
  // Only an X display tells of its changes; elsewhere every answer is read afresh.
  if (!GDK_IS_X11_DISPLAY(display)) {
    gdk_monitor_get_workarea(monitor, &area);
    return area;
  }
  watch(display);
  auto& kept = work_areas().kept;
  if (auto found = kept.find(monitor); found != kept.end()) return found->second;
  gdk_monitor_get_workarea(monitor, &area);
  kept.emplace(monitor, area);
  return area;
}

GdkMonitor* monitor_of(GdkWindow* window) {
  GdkDisplay* display = gdk_window_get_display(window);
  int x = 0, y = 0;
  gdk_window_get_position(window, &x, &y);
  return gdk_display_get_monitor_at_point(display, x + gdk_window_get_width(window) / 2,
                                          y + gdk_window_get_height(window) / 2);
}

}  // namespace quorin::platform::linux_desktop
