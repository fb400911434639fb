#pragma once
// The running copy's side of the dictation commands other processes send (the program's
// "--dictation" command line, instance_client.h): a method at the copy's object path on the
// session bus, whose answer tells the sender what the copy did with the command. One past the
// deadline it carries was reported failed to its user and one made before the last stop is out of
// date: neither runs.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "quorin/platform/dictation_command.h"

namespace quorin::platform::linux_desktop {

class DictationService {
 public:
  // A command to act on, with when its sender began sending it where it says so; taken, or busy
  // when the program cannot take it now.
  using Take = std::function<DictationOutcome(DictationCommand command,
                                              std::optional<std::chrono::steady_clock::time_point> made)>;

  DictationService() = default;
  DictationService(const DictationService&) = delete;
  DictationService& operator=(const DictationService&) = delete;
  ~DictationService() { stop(); }

  // Takes the commands sent to `application_id` on `bus`, on the thread's main context; false
  // where the bus does not let it.
  bool serve(GDBusConnection* bus, const std::string& application_id, Take take);
  void stop();

 private:
  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* interface,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  // None for a command of no known name.
  std::optional<DictationOutcome> answer(GVariant* parameters);

  GDBusConnection* bus_{nullptr};
  guint registration_{0};
  Take take_;
  DictationOrder order_;
};

// The running copy's clocks now, as a command's times are given.
DictationClocks dictation_clocks();

}  // namespace quorin::platform::linux_desktop
