#pragma once
// Other applications' focused text controls, read over the AT-SPI accessibility bus where the
// application exposes them (GTK, Qt, browsers and others do). Spoken to with GDBus rather than
// libatspi, whose caches are not safe to use from threads other than the main loop's.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "quorin/platform/synthetic_input.h"

typedef struct _GDBusConnection GDBusConnection;

namespace quorin::platform::linux_desktop {

class AtspiText {
 public:
  AtspiText() = default;
  ~AtspiText();
  AtspiText(const AtspiText&) = delete;
  AtspiText& operator=(const AtspiText&) = delete;

  // The focused text control of the application run by process `pid`; blocks for at most a
  // few hundred milliseconds per bus call.
  std::optional<FocusedText> focused_text(std::uint32_t pid);
  // Whether that control is known to be a password field.
  bool focused_is_password(std::uint32_t pid);
  // The process whose accessible application shows an active window of that title: how a
  // Wayland window, whose process the compositor does not name, is found on the bus. None when
  // no application, or more than one, does.
  std::optional<std::uint32_t> active_window_pid(const std::string& title);

 private:
  struct Focused {
    std::string owner, path;
    bool password{false};
  };
  // The focused accessible object; the caller holds m_.
  std::optional<Focused> focused_control(std::uint32_t pid);
  GDBusConnection* bus();
  std::optional<std::string> application(std::uint32_t pid);

  std::mutex m_;
  GDBusConnection* bus_{nullptr};
  std::uint32_t cached_pid_{0};
  std::string cached_name_;
  // The process behind each unique name on the bus as last listed: a unique name never passes to
  // another process while the bus runs, so each is asked for once.
  std::unordered_map<std::string, std::uint32_t> name_pids_;
};

}  // namespace quorin::platform::linux_desktop
