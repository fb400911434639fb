#pragma once
// The program as a client of the desktop's session manager (the org.gnome.SessionManager
// interface): when the session ends, the program runs its orderly quit instead of being killed
// half-way. Without a session manager nothing happens.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace quorin::platform::linux_desktop {

class SessionClient {
 public:
  SessionClient() = default;
  SessionClient(const SessionClient&) = delete;
  SessionClient& operator=(const SessionClient&) = delete;
  ~SessionClient();

  // Registers without waiting, on the loop's thread; `on_end` runs there when the session ends.
  void start(const std::string& app_id, std::function<void()> on_end);
  // Registered and following the manager's signals.
  bool following() const { return subscription_ != 0; }

 private:
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
  static void on_signal(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                        const gchar* signal, GVariant* parameters, gpointer self);
  void respond();

  GDBusConnection* bus_{nullptr};
  GCancellable* cancel_{nullptr};
  std::string client_path_;
  guint subscription_{0};
  std::function<void()> on_end_;
};

}  // namespace quorin::platform::linux_desktop
