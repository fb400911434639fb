#pragma once
// The focused application on a Wayland desktop whose compositor lists no windows (GNOME, KDE
// Plasma): the active window of an accessible application, followed from the window activate and
// deactivate events on the AT-SPI bus, which are read asynchronously on the main context. Where
// those may have been missed (at start, when an application joins the bus, when the focus left
// for no known window), the windows' states tell. The paste into such a window is
// wayland/atspi_input.h.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace quorin::platform::linux_desktop {

inline constexpr const char* kAtspiBusName = "org.a11y.Bus";

// A window of an accessible application as the bus last told of it.
struct AccessibleWindow {
  std::uint64_t id{0};  // ours, never given twice in one run
  std::uint32_t pid{0};
  std::uint64_t process_start{0};
  std::string title, application, toolkit;
};

class AtspiFocus {
 public:
  // Asks `session` (which may be null) for the accessibility bus and follows it from then on,
  // without waiting for either; made, used and destroyed on the main context, read from any thread.
  explicit AtspiFocus(GDBusConnection* session);
  ~AtspiFocus();
  AtspiFocus(const AtspiFocus&) = delete;
  AtspiFocus& operator=(const AtspiFocus&) = delete;

  std::optional<AccessibleWindow> active() const;
  std::optional<AccessibleWindow> window(std::uint64_t id) const;

 private:
  void connected(GDBusConnection* bus);
  void activated(const std::string& sender, const std::string& path);
  void deactivated(const std::string& sender, const std::string& path);
  void look_for_active();
  void sweep_after(unsigned ms);
  void sweep();
  std::uint64_t id_of(const std::string& sender, const std::string& path);

  GDBusConnection* bus_{nullptr};
  unsigned subscription_{0};
  unsigned joined_subscription_{0};
  unsigned sweep_timer_{0};
  int sweeps_left_{0};
  mutable std::mutex m_;
  std::optional<AccessibleWindow> active_;
  std::unordered_map<std::uint64_t, AccessibleWindow> seen_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> ids_;
  std::set<std::string> heard_;  // the applications that have sent an event, while on the bus
  std::uint64_t last_id_{0};
  std::uint64_t pending_{0};  // the window whose activation is being read
  unsigned generation_{0};    // a newer event makes the answers to an older one stale
  unsigned events_{0};        // any event makes what a sweep begun before it reads stale
  GCancellable* cancel_;      // cancelled when the object goes: answers arriving later are dropped
};

}  // namespace quorin::platform::linux_desktop
