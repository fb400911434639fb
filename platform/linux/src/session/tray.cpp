#include "session/tray.h"

#include <unistd.h>

#include <cstring>
#include <optional>

#include "shared/main_thread.h"

namespace quorin::platform::linux_desktop {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kUnavailable = "Tray icon unavailable.";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewTitle"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
</node>)xml";

// A tray host is a StatusNotifierWatcher on the session bus; without one an icon would go nowhere.
bool watcher_running(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kWatcher),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

}  // namespace

LinuxTray::~LinuxTray() {
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (name_id_) g_bus_unown_name(name_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (node_) g_dbus_node_info_unref(node_);
  if (bus_) g_object_unref(bus_);
}

std::expected<void, std::string> LinuxTray::install(TrayPicture picture, std::string tooltip,
                                                    std::function<void(TrayClick)> on_click) {
  if (object_id_) return {};
  if (!bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_ || !watcher_running(bus_)) return std::unexpected(kUnavailable);
  {
    std::lock_guard lock(m_);
    picture_ = std::move(picture);
    tooltip_ = std::move(tooltip);
  }
  on_click_ = std::move(on_click);
  node_ = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  object_id_ =
      g_dbus_connection_register_object(bus_, kItemPath, node_->interfaces[0], &vtable, this, nullptr, nullptr);
  if (!object_id_) return std::unexpected(kUnavailable);
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  name_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                          nullptr, nullptr);
  // Registered now and again whenever a watcher (re)appears, as a restarted panel expects.
  watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                             nullptr, this, nullptr);
  return {};
}

void LinuxTray::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                         nullptr, nullptr);
}

void LinuxTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  static_cast<LinuxTray*>(self)->register_with_watcher();
}

bool LinuxTray::set_picture(TrayPicture picture) {
  {
    std::lock_guard lock(m_);
    picture_ = std::move(picture);
  }
  run_on_main([this] { signal("NewIcon"); });
  return object_id_ != 0;
}

bool LinuxTray::set_tooltip(std::string tooltip) {
  {
    std::lock_guard lock(m_);
    tooltip_ = std::move(tooltip);
  }
  run_on_main([this] { signal("NewToolTip"); });
  return object_id_ != 0;
}

void LinuxTray::signal(const char* name) {
  if (object_id_) g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, name, nullptr, nullptr);
}

// The picture as the protocol wants it: ARGB32 in network byte order.
GVariant* LinuxTray::pixmap() const {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  const auto n = static_cast<std::size_t>(picture_.size) * picture_.size;
  if (n && picture_.rgba.size() == n * 4) {
    std::vector<std::uint8_t> argb(n * 4);
    for (std::size_t i = 0; i < n; ++i) {
      argb[i * 4] = picture_.rgba[i * 4 + 3];
      argb[i * 4 + 1] = picture_.rgba[i * 4];
      argb[i * 4 + 2] = picture_.rgba[i * 4 + 1];
      argb[i * 4 + 3] = picture_.rgba[i * 4 + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    const auto side = static_cast<gint32>(picture_.size);
    g_variant_builder_add(&list, "(ii@ay)", side, side, bytes);
  }
  return g_variant_builder_end(&list);
}

void LinuxTray::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
  auto* tray = static_cast<LinuxTray*>(self);
  gint32 x = 0, y = 0;
  std::optional<TrayClick::Button> button;
  if (std::strcmp(method, "Activate") == 0)
    button = TrayClick::Button::left;
  else if (std::strcmp(method, "ContextMenu") == 0)
    button = TrayClick::Button::right;
  if (button) g_variant_get(params, "(ii)", &x, &y);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!button || !tray->on_click_) return;
  // The host reports a finished click: a left click is acted on at its release, a right click at
  // its press, so each becomes the half of the click that counts.
  const bool right = *button == TrayClick::Button::right;
  tray->on_click_({*button, right, false, {x, y}});
}

GVariant* LinuxTray::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                 GError** error, gpointer self) {
  auto* tray = static_cast<LinuxTray*>(self);
  std::lock_guard lock(tray->m_);
  std::string_view p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("quorin");
  if (p == "Title") return g_variant_new_string(tray->tooltip_.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName") return g_variant_new_string("");
  if (p == "IconPixmap") return tray->pixmap();
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", tray->pixmap(), tray->tooltip_.c_str(), "");
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path("/NO_DBUSMENU");
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
  return nullptr;
}

}  // namespace quorin::platform::linux_desktop
