// A global shortcuts portal backend on the session bus, as a desktop's portal implementation
// provides one behind the xdg-desktop-portal frontend (its remote desktop: remote_desktop.h).
// Interfaces come from the descriptions Debian installs. Sessions live at the handles the frontend
// gives and end by Close; each request answers with the response the test set (0 granted, 1
// cancelled, 2 failed), or never ("hang"), where the frontend's Close of the request ends it,
// unless the test lets it go on later. Ended, it tells nobody: the frontend keeps its sessions.
//   portal-backend BUS_NAME [--public-remote-desktop|--public-shortcuts]
//   (see remote_desktop.h and public_shortcuts.h)
// Prints "ready" once it owns BUS_NAME, then reads commands, one a line:
//   answer METHOD CODE|hang   how CreateSession or BindShortcuts answer from now on
//   assign ID TRIGGER         the trigger the desktop gives ID at the next bind, and now
//   activate ID | deactivate ID
//   release [MS]              answers the requests left hanging as if granted, late (MS
//                             milliseconds from now, as a user who takes that long)
//   close                     ends every session, as a user's revoking does
//   bound                     prints "bound ID=PREFERRED ..." of the last bind, "binds N" (how
//                             many), "pending N" (requests unanswered and not closed),
//                             "described ID=DESCRIPTION;..." and "parent WINDOW" of the last bind
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "public_shortcuts.h"
#include "remote_desktop.h"

namespace {

constexpr const char* kShortcuts = "org.freedesktop.impl.portal.GlobalShortcuts";
constexpr const char* kSession = "org.freedesktop.impl.portal.Session";
constexpr const char* kRequest = "org.freedesktop.impl.portal.Request";

struct Shortcut {
  std::string id, description, trigger;
};

struct Backend;

struct Session {
  Backend* backend;
  std::string path;
  std::string app_id;
  guint registration = 0;
  std::vector<Shortcut> shortcuts;
};

struct Pending {
  GDBusMethodInvocation* invocation;
  guint registration;
  std::string method;
  GVariant* params;
};

struct Backend {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  GDBusInterfaceInfo* shortcuts = nullptr;
  GDBusInterfaceInfo* session = nullptr;
  GDBusInterfaceInfo* request = nullptr;
  std::map<std::string, std::string> answers;   // method -> "0", "1", "2" or "hang"
  std::map<std::string, std::string> assigned;  // shortcut id -> trigger the desktop chose
  std::map<std::string, Session*> sessions;
  std::map<std::string, std::vector<Shortcut>> remembered;  // app id -> what it bound last
  std::map<std::string, Pending> pending;                   // request handle -> its unanswered call
  std::string last_bound, last_described, last_parent;
  int binds = 0;
  bool wait_for_name = false;
};

GVariant* shortcuts_variant(const std::vector<Shortcut>& list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& s : list) {
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&o, "{sv}", "description", g_variant_new_string(s.description.c_str()));
    g_variant_builder_add(&o, "{sv}", "trigger_description", g_variant_new_string(s.trigger.c_str()));
    g_variant_builder_add(&b, "(s@a{sv})", s.id.c_str(), g_variant_builder_end(&o));
  }
  return g_variant_builder_end(&b);
}

void reply(GDBusMethodInvocation* invocation, guint response, GVariant* results) {
  if (!results) results = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@a{sv})", response, results));
}

void close_session(Session* s, bool tell) {
  Backend& b = *s->backend;
  if (tell) g_dbus_connection_emit_signal(b.bus, nullptr, s->path.c_str(), kSession, "Closed", nullptr, nullptr);
  g_dbus_connection_unregister_object(b.bus, s->registration);
  b.sessions.erase(s->path);
  delete s;
}

void session_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<Session*>(data);
  if (g_strcmp0(method, "Close") == 0) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    close_session(s, false);
  }
}

GVariant* version_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                           gpointer) {
  return g_variant_new_uint32(1);
}

void request_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar*, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  auto it = b.pending.find(path);
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (it == b.pending.end()) return;
  reply(it->second.invocation, 1, nullptr);
  g_dbus_connection_unregister_object(b.bus, it->second.registration);
  g_variant_unref(it->second.params);
  b.pending.erase(it);
}

// True when the call was answered by the test's choice (refused, failed or left hanging).
bool answered_otherwise(Backend& b, const std::string& method, const gchar* handle, GVariant* params,
                        GDBusMethodInvocation* invocation) {
  const std::string answer = b.answers.contains(method) ? b.answers[method] : "0";
  if (answer == "0") return false;
  if (answer == "hang") {
    static const GDBusInterfaceVTable vtable{request_call, nullptr, nullptr, {}};
    guint id = g_dbus_connection_register_object(b.bus, handle, b.request, &vtable, &b, nullptr, nullptr);
    b.pending[handle] = {invocation, id, method, g_variant_ref(params)};
  } else {
    reply(invocation, static_cast<guint>(std::stoul(answer)), nullptr);
  }
  return true;
}

// Answers a call; `decided` where the test's choice was already made (a late answer).
void answer_call(Backend& b, const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, bool decided) {
  const gchar* handle = nullptr;
  const gchar* session_path = nullptr;
  if (g_strcmp0(method, "CreateSession") == 0) {
    g_variant_get_child(params, 0, "&o", &handle);
    g_variant_get_child(params, 1, "&o", &session_path);
    const gchar* app_id = nullptr;
    g_variant_get_child(params, 2, "&s", &app_id);
    if (!decided && answered_otherwise(b, method, handle, params, invocation)) return;
    // A desktop keeps an application's shortcuts: a new session starts with them.
    auto* s = new Session{&b, session_path, app_id, 0, b.remembered[app_id]};
    static const GDBusInterfaceVTable vtable{session_call, version_property, nullptr, {}};
    s->registration = g_dbus_connection_register_object(b.bus, session_path, b.session, &vtable, s, nullptr, nullptr);
    b.sessions[session_path] = s;
    GVariantBuilder r;
    g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&r, "{sv}", "session_handle", g_variant_new_string(session_path));
    g_variant_builder_add(&r, "{sv}", "shortcuts", shortcuts_variant(s->shortcuts));
    reply(invocation, 0, g_variant_builder_end(&r));
  } else if (g_strcmp0(method, "BindShortcuts") == 0) {
    GVariant* list = nullptr;
    const gchar* parent = nullptr;
    g_variant_get(params, "(&o&o@a(sa{sv})&s@a{sv})", &handle, &session_path, &list, &parent, nullptr);
    auto it = b.sessions.find(session_path);
    if (it == b.sessions.end()) {
      g_variant_unref(list);
      return reply(invocation, 2, nullptr);
    }
    if (!decided && answered_otherwise(b, method, handle, params, invocation)) return g_variant_unref(list);
    std::vector<Shortcut> bound;
    b.last_bound.clear();
    b.last_described.clear();
    b.last_parent = parent;
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    const gchar* id = nullptr;
    GVariant* options = nullptr;
    while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &options)) {
      const gchar* description = "";
      const gchar* preferred = "";
      g_variant_lookup(options, "description", "&s", &description);
      g_variant_lookup(options, "preferred_trigger", "&s", &preferred);
      std::string trigger = b.assigned.contains(id) ? b.assigned[id] : preferred;
      bound.push_back({id, description, trigger});
      b.last_bound += std::string(" ") + id + "=" + preferred;
      b.last_described += std::string(" ") + id + "=" + description + ";";
      g_variant_unref(options);
    }
    g_variant_unref(list);
    it->second->shortcuts = bound;
    b.remembered[it->second->app_id] = bound;
    ++b.binds;
    GVariantBuilder r;
    g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&r, "{sv}", "shortcuts", shortcuts_variant(bound));
    reply(invocation, 0, g_variant_builder_end(&r));
  } else if (g_strcmp0(method, "ListShortcuts") == 0) {
    g_variant_get(params, "(&o&o)", &handle, &session_path);
    auto it = b.sessions.find(session_path);
    if (it == b.sessions.end()) return reply(invocation, 2, nullptr);
    GVariantBuilder r;
    g_variant_builder_init(&r, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&r, "{sv}", "shortcuts", shortcuts_variant(it->second->shortcuts));
    reply(invocation, 0, g_variant_builder_end(&r));
  }
}

void shortcuts_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* invocation, gpointer data) {
  answer_call(*static_cast<Backend*>(data), method, params, invocation, false);
}

void emit_to_sessions(Backend& b, const char* signal, const std::string& id) {
  for (auto& [path, s] : b.sessions) {
    bool has = false;
    for (const auto& sc : s->shortcuts) has = has || sc.id == id;
    if (!has) continue;
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    g_dbus_connection_emit_signal(
        b.bus, nullptr, "/org/freedesktop/portal/desktop", kShortcuts, signal,
        g_variant_new("(ost@a{sv})", path.c_str(), id.c_str(), static_cast<guint64>(g_get_real_time() / 1000),
                      g_variant_builder_end(&o)),
        nullptr);
  }
}

void command(Backend& b, const std::string& line) {
  gchar** words = g_strsplit(line.c_str(), " ", 3);
  const std::string verb = words[0] ? words[0] : "";
  const std::string a = words[0] && words[1] ? words[1] : "";
  const std::string c = a.empty() || !words[2] ? "" : words[2];
  g_strfreev(words);
  if (verb == "answer") {
    b.answers[a] = c;
  } else if (verb == "assign") {
    b.assigned[a] = c;
    for (auto& [path, s] : b.sessions) {
      for (auto& sc : s->shortcuts)
        if (sc.id == a) sc.trigger = c;
      g_dbus_connection_emit_signal(b.bus, nullptr, "/org/freedesktop/portal/desktop", kShortcuts, "ShortcutsChanged",
                                    g_variant_new("(o@a(sa{sv}))", path.c_str(), shortcuts_variant(s->shortcuts)),
                                    nullptr);
    }
  } else if (verb == "activate" || verb == "deactivate") {
    emit_to_sessions(b, verb == "activate" ? "Activated" : "Deactivated", a);
  } else if (verb == "release") {
    auto release = +[](gpointer data) -> gboolean {
      auto& b = *static_cast<Backend*>(data);
      auto held = std::move(b.pending);
      b.pending.clear();
      for (auto& [handle, p] : held) {
        g_dbus_connection_unregister_object(b.bus, p.registration);
        answer_call(b, p.method.c_str(), p.params, p.invocation, true);
        g_variant_unref(p.params);
      }
      return G_SOURCE_REMOVE;
    };
    if (a.empty())
      release(&b);
    else
      g_timeout_add(static_cast<guint>(std::stoul(a)), release, &b);
  } else if (verb == "close") {
    while (!b.sessions.empty()) close_session(b.sessions.begin()->second, true);
  } else if (portal_backend::remote_desktop_command(verb, a, c) ||
             portal_backend::public_shortcuts_command(verb, a, c)) {
  } else if (verb == "bound") {
    std::printf("bound%s\nbinds %d\npending %zu\ndescribed%s\nparent %s\n", b.last_bound.c_str(), b.binds,
                b.pending.size(), b.last_described.c_str(), b.last_parent.c_str());
  } else {
    std::printf("unknown %s\n", line.c_str());
  }
  std::printf("done\n");
  std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& b = *static_cast<Backend*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(b.loop);
    return G_SOURCE_REMOVE;
  }
  g_strchomp(line);
  command(b, line);
  g_free(line);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[2] : "";
  const bool public_remote = mode == "--public-remote-desktop";
  const bool public_shortcuts = mode == "--public-shortcuts";
  if (argc != 2 && !public_remote && !public_shortcuts) {
    std::fprintf(stderr, "usage: portal-backend BUS_NAME [--public-remote-desktop|--public-shortcuts]\n");
    return 2;
  }
  Backend b;
  b.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!b.bus) return 1;
  b.loop = g_main_loop_new(nullptr, FALSE);
  b.shortcuts = portal_backend::load_interface(kShortcuts);
  b.session = portal_backend::load_interface(kSession);
  b.request = portal_backend::load_interface(kRequest);
  static const GDBusInterfaceVTable vtable{shortcuts_call, version_property, nullptr, {}};
  if (public_shortcuts)
    portal_backend::serve_public_shortcuts(b.bus);
  else
    g_dbus_connection_register_object(b.bus, "/org/freedesktop/portal/desktop", b.shortcuts, &vtable, &b, nullptr,
                                      nullptr);
  portal_backend::serve_remote_desktop(b.bus, public_remote);
  // In the frontend's place, the name may still be the ending portal's of the test before, or a
  // frontend the bus started for a late call: it is taken over, or waited for.
  b.wait_for_name = public_remote || public_shortcuts;
  g_bus_own_name_on_connection(
      b.bus, argv[1], b.wait_for_name ? G_BUS_NAME_OWNER_FLAGS_REPLACE : G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<Backend*>(data)->wait_for_name = false;
        std::printf("ready\n");
        std::fflush(stdout);
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* b = static_cast<Backend*>(data);
        if (!b->wait_for_name) g_main_loop_quit(b->loop);
      },
      &b, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &b);
  auto quit = +[](gpointer data) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(data));
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, b.loop);
  g_main_loop_run(b.loop);
  for (auto& [path, p] : b.pending) reply(p.invocation, 2, nullptr);
  g_io_channel_unref(in);
  g_main_loop_unref(b.loop);
  g_object_unref(b.bus);
  return 0;
}
