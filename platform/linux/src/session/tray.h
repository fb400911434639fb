#pragma once
// The tray icon as a StatusNotifierItem on the session bus, spoken over GDBus: the picture is
// sent as pixels, a left click arrives as Activate and a right click as ContextMenu. It is shown
// only where a StatusNotifier watcher runs.
#include <gio/gio.h>

#include <functional>
#include <mutex>
#include <string>

#include "quorin/platform/tray.h"

namespace quorin::platform::linux_desktop {

class LinuxTray final : public Tray {
 public:
  ~LinuxTray() override;
  std::expected<void, std::string> install(TrayPicture picture, std::string tooltip,
                                           std::function<void(TrayClick)> on_click) override;
  bool set_picture(TrayPicture picture) override;
  bool set_tooltip(std::string tooltip) override;

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  GVariant* pixmap() const;  // under m_
  void signal(const char* name);
  void register_with_watcher();

  GDBusConnection* bus_{nullptr};
  GDBusNodeInfo* node_{nullptr};
  guint object_id_{0};
  guint name_id_{0};
  guint watch_id_{0};
  std::string bus_name_;
  std::function<void(TrayClick)> on_click_;
  mutable std::mutex m_;
  TrayPicture picture_;
  std::string tooltip_;
};

}  // namespace quorin::platform::linux_desktop
