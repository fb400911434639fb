#pragma once
// The owner of the portal's name on the session bus. The desktop may end the portal's process and
// start another (at login it often does): the sessions the one before gave, and the requests it
// had not answered, end with it, and the one that takes the name knows nothing of them.
#include <gio/gio.h>

#include <functional>
#include <string>

namespace quorin::platform::linux_desktop::portal {

class NameWatch {
 public:
  // Made and destroyed on the main context. `gone` hears the owner there end; `arrived` hears a
  // process take the name afterwards, or take it where nobody had it when the watch began. The
  // owner found at the start is neither.
  NameWatch(GDBusConnection* bus, std::function<void()> gone, std::function<void()> arrived);
  ~NameWatch();
  NameWatch(const NameWatch&) = delete;
  NameWatch& operator=(const NameWatch&) = delete;

 private:
  std::function<void()> gone_;
  std::function<void()> arrived_;
  guint watch_{0};
  bool reported_{false};  // the first report, the name's state at the start, has come
  bool owned_{false};
};

// Ends the session at `handle`, without waiting for the answer.
void close_session(GDBusConnection* bus, const std::string& handle);

}  // namespace quorin::platform::linux_desktop::portal
