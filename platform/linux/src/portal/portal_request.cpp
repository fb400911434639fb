#include "portal/portal_request.h"

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorin::platform::linux_desktop::portal {

namespace {

struct Pending {
  GDBusConnection* bus;
  GCancellable* cancel;
  std::string handle;
  Answer answer;
  std::string call;  // the interface and method, for the log
  guint subscription{0};
  // Responses on other handles that came before the reply: one of them may be on the handle the
  // reply names.
  std::vector<std::pair<std::string, GVariant*>> early{};
  guint timer{0};
  gulong cancelled{0};
  bool done{false};
  bool call_done{false};
};

void drop_early(Pending* p) {
  for (auto& [handle, params] : std::exchange(p->early, {})) g_variant_unref(params);
}

// Freed once the call has returned and the request has ended, whichever comes last.
void release(Pending* p) {
  if (!p->done || !p->call_done) return;
  g_object_unref(p->bus);
  g_object_unref(p->cancel);
  delete p;
}

// Ends the request once: the first of its answer, its call's failure and its limit.
void finish(Pending* p, Response response, GVariant* results) {
  if (p->done) return;
  p->done = true;
  g_dbus_connection_signal_unsubscribe(p->bus, p->subscription);
  // Once cancelled, the handler has run or is running this: disconnecting would wait for itself.
  if (!g_cancellable_is_cancelled(p->cancel)) g_cancellable_disconnect(p->cancel, p->cancelled);
  if (p->timer) g_source_remove(p->timer);
  p->timer = 0;
  auto answer = std::move(p->answer);
  if (!g_cancellable_is_cancelled(p->cancel)) answer(response, response == Response::granted ? results : nullptr);
  release(p);
}

// The handle the portal gives a request: its sender's unique name without the colon, dots as
// underscores, then the token.
std::string handle_for(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPath) + "/request/" + sender + "/" + token;
}

// Ends the request with the Response's answer.
void respond(Pending* p, GVariant* params) {
  guint code = 2;
  GVariant* results = nullptr;
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) g_variant_get(params, "(u@a{sv})", &code, &results);
  // A code the portal does not define is a failure.
  finish(p, code <= 2 ? static_cast<Response>(code) : Response::failed, results);
  if (results) g_variant_unref(results);
}

// Hears every Response of the portal from the call on: the one on the request's handle, and,
// until the reply says which handle it has, those on others.
void watch(Pending* p) {
  p->subscription = g_dbus_connection_signal_subscribe(
      p->bus, kName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant* params,
          gpointer data) {
        auto* p = static_cast<Pending*>(data);
        if (p->handle == path) return respond(p, params);
        if (!p->call_done && !p->done) p->early.emplace_back(path, g_variant_ref(params));
      },
      p, nullptr);
}

// The portal may still show a dialog: it goes with the request.
void close(Pending* p, Response response) {
  g_dbus_connection_call(p->bus, kName, p->handle.c_str(), "org.freedesktop.portal.Request", "Close", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  finish(p, response, nullptr);
}

}  // namespace

std::optional<std::string> session_handle(GVariant* results) {
  GVariant* value = results ? g_variant_lookup_value(results, "session_handle", nullptr) : nullptr;
  if (!value) return std::nullopt;
  std::optional<std::string> handle;
  // Frontends have given it as an object path and as a string.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) ||
      (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) &&
       g_variant_is_object_path(g_variant_get_string(value, nullptr))))
    handle = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return handle;
}

const char* name(Response response) {
  switch (response) {
    case Response::granted:
      return "granted";
    case Response::cancelled:
      return "cancelled";
    case Response::failed:
      return "failed";
    case Response::unanswered:
      return "unanswered";
  }
  return "unknown";
}

void with_parent(const ParentWindow& parent, GCancellable* cancel, std::function<void(const std::string&)> then) {
  if (!parent) return then("");
  std::shared_ptr<GCancellable> held(static_cast<GCancellable*>(g_object_ref(cancel)), g_object_unref);
  parent([held = std::move(held), then = std::move(then)](const std::string& name) {
    if (!g_cancellable_is_cancelled(held.get())) then(name);
  });
}

std::string new_token() {
  static std::atomic<unsigned> next{0};
  return "quorin" + std::to_string(g_random_int()) + "_" + std::to_string(++next);
}

void request(GDBusConnection* bus, const char* interface, const char* method,
             const std::function<GVariant*(const std::string& token)>& args, Answer answer,
             std::chrono::milliseconds limit, GCancellable* cancel, Wait wait) {
  if (g_cancellable_is_cancelled(cancel)) return;
  const std::string token = new_token();
  auto* p =
      new Pending{static_cast<GDBusConnection*>(g_object_ref(bus)), static_cast<GCancellable*>(g_object_ref(cancel)),
                  handle_for(bus, token), std::move(answer), std::string(interface) + "." + method};
  watch(p);
  // An owner that goes takes its request with it, however long the request could have waited.
  p->cancelled = g_cancellable_connect(p->cancel, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                         close(static_cast<Pending*>(data), Response::unanswered);
                                       }),
                                       p, nullptr);
  if (wait == Wait::limited)
    p->timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        +[](gpointer data) -> gboolean {
          auto* p = static_cast<Pending*>(data);
          p->timer = 0;
          close(p, Response::unanswered);
          return G_SOURCE_REMOVE;
        },
        p);
  g_dbus_connection_call(
      bus, kName, kPath, interface, method, args(token), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(limit.count()), p->cancel,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        GVariant* answered = nullptr;  // the Response on the handle the reply names, come already
        if (reply) {
          // An older portal answers on a handle of its own choosing, which the reply gives.
          const gchar* handle = nullptr;
          g_variant_get(reply, "(&o)", &handle);
          p->handle = handle;
          for (auto& [path, params] : p->early)
            if (!answered && path == p->handle) answered = g_variant_ref(params);
          g_variant_unref(reply);
        }
        drop_early(p);
        p->call_done = true;
        if (answered && !p->done) {
          respond(p, answered);
          return g_variant_unref(answered);
        }
        if (answered) g_variant_unref(answered);
        if (error) {
          const auto code =
              g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? Response::unanswered : Response::failed;
          // A request its owner took back was answered for already.
          if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            g_message("the desktop portal's %s failed: %s", p->call.c_str(), error->message);
          g_error_free(error);
          if (!p->done) return finish(p, code, nullptr);
        }
        release(p);
      },
      p);
}

}  // namespace quorin::platform::linux_desktop::portal
