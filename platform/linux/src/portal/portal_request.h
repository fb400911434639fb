#pragma once
// Requests to the desktop portal (org.freedesktop.portal.Desktop on the session bus). A request
// answers later by a Response signal on its own handle, heard from before the call is made so that
// a quick answer is never missed, on whichever handle the reply names; one that stays unanswered
// past its limit is closed.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace quorin::platform::linux_desktop::portal {

inline constexpr const char* kName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPath = "/org/freedesktop/portal/desktop";

// The portal's own answers (0 to 2, as its Response signal carries them), and ours for a call that
// was never answered.
enum class Response : guint { granted = 0, cancelled = 1, failed = 2, unanswered = 3 };
const char* name(Response response);

// `results` is null unless granted; called once, on the main context.
using Answer = std::function<void(Response response, GVariant* results)>;

// How long an answer may take: within the request's limit, or for as long as the user takes to
// answer a dialog of the desktop's (the call itself still has its limit).
enum class Wait { limited, for_user };

// Calls `method` of `interface` with the arguments `args` builds from the request's handle token,
// which they pass as the options' "handle_token". Once `cancel` is cancelled (its owner went),
// `answer` is never called.
void request(GDBusConnection* bus, const char* interface, const char* method,
             const std::function<GVariant*(const std::string& token)>& args, Answer answer,
             std::chrono::milliseconds limit, GCancellable* cancel, Wait wait = Wait::limited);

// Names the window the desktop's dialogs belong to (a request's "parent_window"): calls `done` on
// the main context with the window's handle, or with "" where none comes within its own bound.
using ParentWindow = std::function<void(std::function<void(std::string)> done)>;

// Calls `then` with what `parent` names, at once with "" without one; never once `cancel` is
// cancelled.
void with_parent(const ParentWindow& parent, GCancellable* cancel, std::function<void(const std::string&)> then);

// The "session_handle" of a CreateSession's results, where it is an object path.
std::optional<std::string> session_handle(GVariant* results);

// A token unique to this process for a handle or a session.
std::string new_token();

}  // namespace quorin::platform::linux_desktop::portal
