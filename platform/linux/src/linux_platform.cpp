#include "quorin/platform/linux/linux_platform.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "linux_desktop.h"
#include "main_thread.h"

namespace quorin::platform::linux_desktop {

namespace {

class LinuxPlatform final : public Platform {
 public:
  void error_box(std::string_view caption, std::string_view text) override {
    std::string message(text), title(caption);
    if (!gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", title.c_str(), message.c_str());
      return;
    }
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
  }

  std::expected<std::unique_ptr<Desktop>, std::string> create_desktop(DesktopOptions options) override {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    g_set_prgname("quorin");
    g_set_application_name(options.product_name.c_str());
    return std::make_unique<LinuxDesktop>(std::move(options));
  }
};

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

std::unique_ptr<Platform> make_platform() { return std::make_unique<LinuxPlatform>(); }

std::expected<void, std::string> LinuxDesktop::install_tray(std::string tooltip, std::function<void()> on_activate) {
  if (tray_) return {};
  if (!tray_host_running()) return std::unexpected("Tray icon unavailable.");
  tray_activate_ = std::move(on_activate);
  AppIndicator* indicator =
      app_indicator_new("quorin", "audio-input-microphone", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator, tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* open = gtk_menu_item_new_with_label(tooltip.c_str());
  g_signal_connect(open, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                     auto* d = static_cast<LinuxDesktop*>(self);
                     if (d->tray_activate_) d->tray_activate_();
                   }),
                   this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator, open);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_ = indicator;
  return {};
}

}  // namespace quorin::platform::linux_desktop
