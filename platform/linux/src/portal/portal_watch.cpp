#include "portal/portal_watch.h"

#include <utility>

#include "portal/portal_request.h"

namespace quorin::platform::linux_desktop::portal {

NameWatch::NameWatch(GDBusConnection* bus, std::function<void()> gone, std::function<void()> arrived)
    : gone_(std::move(gone)), arrived_(std::move(arrived)) {
  watch_ = g_bus_watch_name_on_connection(
      bus, kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* w = static_cast<NameWatch*>(data);
        w->owned_ = true;
        if (std::exchange(w->reported_, true) && w->arrived_) w->arrived_();
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* w = static_cast<NameWatch*>(data);
        w->reported_ = true;
        if (std::exchange(w->owned_, false) && w->gone_) w->gone_();
      },
      this, nullptr);
}

NameWatch::~NameWatch() { g_bus_unwatch_name(watch_); }

void close_session(GDBusConnection* bus, const std::string& handle) {
  g_dbus_connection_call(bus, kName, handle.c_str(), "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace quorin::platform::linux_desktop::portal
