#pragma once
// Monitor answers for the loop's thread that need no trip to the X server: the panel's place is
// checked on every step of a dictation, and each trip waits on a server that is busy painting.
#include <gtk/gtk.h>

namespace quorin::platform::linux_desktop {

// The monitor's work area, read once and kept until a property of the root window (where the
// window manager publishes the work areas) or the set of monitors changes.
GdkRectangle monitor_workarea(GdkMonitor* monitor);

// The monitor under the middle of a toplevel, from the place GDK last heard it has.
GdkMonitor* monitor_of(GdkWindow* window);

}  // namespace quorin::platform::linux_desktop
