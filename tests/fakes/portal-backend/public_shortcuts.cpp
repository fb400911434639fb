// The public global shortcuts interface in the frontend's place, for what Debian's frontend never
// sends: signals of any type, a session handle as a string or an object path, a request answered
// on a path other than the one its caller predicts.
#include "public_shortcuts.h"

#include <cstdio>
#include <string>

#include "remote_desktop.h"

namespace portal_backend {

namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

struct Shortcuts {
  GDBusConnection* bus{nullptr};
  GDBusInterfaceInfo* session{nullptr};
  std::string caller;
  std::string session_path;
  bool handle_as_path{false};  // the session handle in CreateSession's results
  bool elsewhere{false};       // requests answer on a handle of the backend's choosing
  int requests{0};
};

Shortcuts& shortcuts() {
  static Shortcuts s;
  return s;
}

// The caller's unique name as the portal spells it in handles.
std::string handle_sender(const gchar* caller) {
  std::string s = caller + 1;
  for (char& c : s)
    if (c == '.') c = '_';
  return s;
}

std::string token_in(GVariant* options, const char* key) {
  const gchar* token = "t";
  g_variant_lookup(options, key, "&s", &token);
  return token;
}

// Replies with the request's handle, then answers on it at once, on the predicted one or on one of
// its own, which its caller learns from the reply that comes just before.
void answer_on_handle(GDBusMethodInvocation* invocation, GVariant* options, GVariant* results) {
  auto& s = shortcuts();
  const gchar* caller = g_dbus_method_invocation_get_sender(invocation);
  const std::string handle =
      std::string(kPortalPath) + "/request/" + handle_sender(caller) + "/" +
      (s.elsewhere ? "elsewhere" + std::to_string(++s.requests) : token_in(options, "handle_token"));
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  g_dbus_connection_emit_signal(s.bus, caller, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", 0u, results), nullptr);
}

void shortcuts_session_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void shortcuts_public_call(GDBusConnection*, const gchar* caller, const gchar*, const gchar*, const gchar* method,
                           GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  auto& s = shortcuts();
  GVariantBuilder r;
  g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
  GVariant* options = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
  if (g_strcmp0(method, "CreateSession") == 0) {
    s.caller = caller;
    s.session_path = std::string(kPortalPath) + "/session/" + handle_sender(caller) + "/" +
                     token_in(options, "session_handle_token");
    static const GDBusInterfaceVTable vtable{shortcuts_session_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(s.bus, s.session_path.c_str(), s.session, &vtable, nullptr, nullptr, nullptr);
    g_variant_builder_add(&r, "{sv}", "session_handle",
                          s.handle_as_path ? g_variant_new_object_path(s.session_path.c_str())
                                           : g_variant_new_string(s.session_path.c_str()));
  } else if (g_strcmp0(method, "BindShortcuts") == 0) {
    g_variant_builder_add(&r, "{sv}", "shortcuts", g_variant_get_child_value(params, 1));
  }
  answer_on_handle(invocation, options, g_variant_builder_end(&r));
  g_variant_unref(options);
}

GVariant* shortcuts_version(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
  return g_variant_new_uint32(1);
}

}  // namespace

void serve_public_shortcuts(GDBusConnection* bus) {
  auto& s = shortcuts();
  s.bus = bus;
  s.session = load_interface("org.freedesktop.portal.Session");
  static const GDBusInterfaceVTable vtable{shortcuts_public_call, shortcuts_version, nullptr, {}};
  g_dbus_connection_register_object(bus, kPortalPath, load_interface("org.freedesktop.portal.GlobalShortcuts"), &vtable,
                                    nullptr, nullptr, nullptr);
}

bool public_shortcuts_command(const std::string& verb, const std::string& a, const std::string& b) {
  auto& s = shortcuts();
  if (verb == "handle") {
    s.handle_as_path = a == "path";
  } else if (verb == "requests") {
    s.elsewhere = a == "elsewhere";
  } else if (verb == "signal") {
    // The arguments in GVariant's text form, "SESSION" standing for the session's path.
    std::string text = b;
    for (auto at = text.find("SESSION"); at != std::string::npos; at = text.find("SESSION"))
      text.replace(at, 7, s.session_path);
    GError* error = nullptr;
    GVariant* args = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
    if (!args) {
      std::printf("bad %s\n", error->message);
      g_error_free(error);
      return true;
    }
    g_dbus_connection_emit_signal(s.bus, s.caller.c_str(), kPortalPath, "org.freedesktop.portal.GlobalShortcuts",
                                  a.c_str(), args, nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace portal_backend
