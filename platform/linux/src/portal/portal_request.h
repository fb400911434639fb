#pragma once
// Requests to the desktop portal (org.freedesktop.portal.Desktop on the session bus). A request
// answers later by a Response signal on its own handle, watched before the call is made so that
// a quick answer is never missed; one that stays unanswered past its limit is closed.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace quorin::platform::linux_desktop::portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The portal's own answers, and ours for a call that failed or was never answered.
inline constexpr guint kGranted = 0;
inline constexpr guint kCancelled = 1;
inline constexpr guint kFailed = 2;
inline constexpr guint kUnanswered = 3;

// `results` is null unless granted; called once, on the main context.
using Answer = std::function<void(guint response, GVariant* results)>;

// Calls `method` of `interface` with the arguments `args` builds from the request's handle token,
// which they pass as the options' "handle_token".
void request(GDBusConnection* bus, const char* interface, const char* method,
             const std::function<GVariant*(const std::string& token)>& args, Answer answer,
             std::chrono::milliseconds limit);

// A token unique to this process for a handle or a session.
std::string new_token();

// An answer that calls `f` with the object `self` stands for while it still exists: answers
// arriving after the object went are dropped.
template <class T, class F>
Answer while_alive(const std::shared_ptr<T*>& self, F f) {
  return [weak = std::weak_ptr(self), f](guint response, GVariant* results) {
    if (auto s = weak.lock()) f(**s, response, results);
  };
}

}  // namespace quorin::platform::linux_desktop::portal
