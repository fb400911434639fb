// A StatusNotifier watcher on the session bus, as a desktop panel provides one: items and hosts
// register, the watcher lists them and drops each one whose bus name goes away.
//   sni-watcher [--host]   --host also registers a host of its own, as a panel would.
#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

constexpr const char* kInterfaceXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

struct Watcher {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::pair<std::string, std::string>> items;  // (bus name, item id), in order
  std::set<std::string> hosts;                             // bus names
  std::map<std::string, guint> watches;                    // bus name -> name watch
  std::string own_host;
  int status = 0;
};

void emit(Watcher& w, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(w.bus, nullptr, kPath, kName, signal, args, nullptr);
}

void name_vanished(GDBusConnection*, const gchar* name, gpointer data);

void watch(Watcher& w, const std::string& name) {
  if (w.watches.contains(name)) return;
  w.watches[name] = g_bus_watch_name_on_connection(w.bus, name.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                   name_vanished, &w, nullptr);
}

bool name_has_owner(Watcher& w, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(
      w.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

void name_vanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  std::string gone = name;
  for (auto it = w.items.begin(); it != w.items.end();) {
    if (it->first == gone) {
      emit(w, "StatusNotifierItemUnregistered", g_variant_new("(s)", it->second.c_str()));
      it = w.items.erase(it);
    } else {
      ++it;
    }
  }
  if (w.hosts.erase(gone) && w.hosts.empty()) emit(w, "StatusNotifierHostUnregistered", nullptr);
  if (auto it = w.watches.find(gone); it != w.watches.end()) {
    g_bus_unwatch_name(it->second);
    w.watches.erase(it);
  }
}

void add_host(Watcher& w, const std::string& name) {
  bool first = w.hosts.empty();
  if (!w.hosts.insert(name).second) return;
  if (name != w.own_host) watch(w, name);
  if (first) emit(w, "StatusNotifierHostRegistered", nullptr);
}

void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  const gchar* arg = nullptr;
  g_variant_get(params, "(&s)", &arg);
  std::string value = arg;
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    // An object path names an item of the caller; a bus name, the item at the usual path.
    bool is_path = value.starts_with('/');
    std::string name = is_path ? sender : value;
    std::string id = name + (is_path ? value : "/StatusNotifierItem");
    if (!is_path && !name_has_owner(w, name)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "The item's bus name has no owner.");
      return;
    }
    bool known = false;
    for (const auto& item : w.items) known = known || item.second == id;
    if (!known) {
      w.items.emplace_back(name, id);
      watch(w, name);
      emit(w, "StatusNotifierItemRegistered", g_variant_new("(s)", id.c_str()));
    }
  } else {
    std::string name = value.starts_with('/') ? sender : value;
    if (!name_has_owner(w, name)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                 "The host's bus name has no owner.");
      return;
    }
    add_host(w, name);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                       GError** error, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& item : w.items) g_variant_builder_add(&builder, "s", item.second.c_str());
    return g_variant_builder_end(&builder);
  }
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(!w.hosts.empty());
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

void name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  std::fprintf(stderr, "sni-watcher: could not own %s on the session bus\n", kName);
  w.status = 1;
  g_main_loop_quit(w.loop);
}

gboolean quit(gpointer data) {
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  bool host = argc == 2 && std::strcmp(argv[1], "--host") == 0;
  if (argc > 2 || (argc == 2 && !host)) {
    std::fprintf(stderr, "usage: sni-watcher [--host]\n");
    return 2;
  }
  Watcher w;
  GError* error = nullptr;
  w.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!w.bus) {
    std::fprintf(stderr, "sni-watcher: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
  static const GDBusInterfaceVTable vtable{method_call, get_property, nullptr, {}};
  g_dbus_connection_register_object(w.bus, kPath, node->interfaces[0], &vtable, &w, nullptr, nullptr);
  if (host) {
    // Owned before the watcher's own name, so the host is there once the watcher answers.
    w.own_host = "org.kde.StatusNotifierHost-" + std::to_string(::getpid());
    g_bus_own_name_on_connection(w.bus, w.own_host.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                 nullptr);
    add_host(w, w.own_host);
  }
  g_bus_own_name_on_connection(w.bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, name_lost, &w, nullptr);
  w.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit, &w);
  g_unix_signal_add(SIGINT, quit, &w);
  g_main_loop_run(w.loop);
  g_main_loop_unref(w.loop);
  g_dbus_node_info_unref(node);
  g_object_unref(w.bus);
  return w.status;
}
