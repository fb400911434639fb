#include "session/session_client.h"

#include <cstdlib>
#include <string_view>

namespace quorin::platform::linux_desktop {

namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";

}  // namespace

SessionClient::~SessionClient() {
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (bus_) {
    if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
}

void SessionClient::start(const std::string& app_id, std::function<void()> on_end) {
  on_end_ = std::move(on_end);
  GError* error = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus_) {
    g_clear_error(&error);
    return;
  }
  const char* startup_id = std::getenv("DESKTOP_AUTOSTART_ID");
  cancel_ = g_cancellable_new();
  g_dbus_connection_call(bus_, kManager, "/org/gnome/SessionManager", kManager, "RegisterClient",
                         g_variant_new("(ss)", app_id.c_str(), startup_id ? startup_id : ""), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancel_, &SessionClient::on_registered, this);
}

void SessionClient::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    // No session manager, or the client was destroyed first (cancelled): nothing to follow.
    g_clear_error(&error);
    return;
  }
  auto* client = static_cast<SessionClient*>(self);
  const char* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  client->client_path_ = path;
  g_variant_unref(reply);
  // Only the manager itself may end the session: its signals are taken from its unique name.
  GVariant* owner = g_dbus_connection_call_sync(client->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kManager),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  if (!owner) {
    g_clear_error(&error);
    return;
  }
  const char* manager = nullptr;
  g_variant_get(owner, "(&s)", &manager);
  client->subscription_ =
      g_dbus_connection_signal_subscribe(client->bus_, manager, kClientInterface, nullptr, client->client_path_.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SessionClient::on_signal, client, nullptr);
  g_variant_unref(owner);
}

void SessionClient::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                              GVariant*, gpointer self) {
  auto* client = static_cast<SessionClient*>(self);
  std::string_view name = signal;
  // The program never holds the session up: it agrees, then quits in order.
  if (name == "QueryEndSession") {
    client->respond();
  } else if (name == "EndSession") {
    client->respond();
    if (client->on_end_) client->on_end_();
  } else if (name == "Stop") {
    if (client->on_end_) client->on_end_();
  }
}

void SessionClient::respond() {
  g_dbus_connection_call(bus_, kManager, client_path_.c_str(), kClientInterface, "EndSessionResponse",
                         g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

}  // namespace quorin::platform::linux_desktop
