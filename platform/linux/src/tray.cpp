#include "tray.h"

#include <libayatana-appindicator/app-indicator.h>

namespace quorin::platform::linux_desktop {

namespace {

// A tray host is a StatusNotifierWatcher on the session bus; without one an icon would go nowhere.
bool tray_host_running() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

}  // namespace

LinuxTray::~LinuxTray() {
  if (indicator_) g_object_unref(indicator_);
}

std::expected<void, std::string> LinuxTray::install(std::string tooltip, std::function<void()> on_activate) {
  if (indicator_) return {};
  if (!tray_host_running()) return std::unexpected("Tray icon unavailable.");
  on_activate_ = std::move(on_activate);
  AppIndicator* indicator =
      app_indicator_new("quorin", "audio-input-microphone", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = gtk_menu_item_new_with_label(tooltip.c_str());
  g_signal_connect(open, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     auto* tray = static_cast<LinuxTray*>(self);
                     if (tray->on_activate_) tray->on_activate_();
                   }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator, open);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  indicator_ = indicator;
  return {};
}

}  // namespace quorin::platform::linux_desktop
