#include "atspi/accessibility.h"

#include <gio/gio.h>

namespace quorin::platform::linux_desktop {

namespace {

constexpr int kTimeoutMs = 2000;

}  // namespace

// The session bus names the accessibility bus; it answers when a connection to it completes its
// hand-shake and the bus replies to a call.
bool LinuxAccessibility::bus_answers() {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  const char* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(reply);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* id =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (!id) {
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(id);
  return true;
}

}  // namespace quorin::platform::linux_desktop
