// The remote desktop part of the test portal backend: org.freedesktop.impl.portal.RemoteDesktop
// as Debian describes it. A session lives at the handle the frontend gives and ends by Close or
// by the test's revoke; SelectDevices and Start answer with the code the test set (0 granted,
// 1 cancelled, 2 failed); key symbols of a started session with the keyboard go to the
// compositor's virtual keyboard, so they reach the focused window.
#include "remote_desktop.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace portal_backend {

namespace {

constexpr const char* kRemote = "org.freedesktop.impl.portal.RemoteDesktop";
constexpr guint32 kKeyboard = 1, kAllDevices = 7;

// A keyboard of the compositor's own, typing the key symbols it is sent with a US keymap.
class VirtualKeyboard {
 public:
  ~VirtualKeyboard() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (display_) wl_display_disconnect(display_);
  }

  bool key(xkb_keysym_t keysym, bool pressed) {
    if (!keyboard_) return false;
    xkb_keycode_t code = find(keysym);
    if (code == XKB_KEYCODE_INVALID) return false;
    xkb_state_update_key(state_, code, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    zwp_virtual_keyboard_v1_key(keyboard_, ++time_, code - 8, pressed ? 1 : 0);
    zwp_virtual_keyboard_v1_modifiers(keyboard_, xkb_state_serialize_mods(state_, XKB_STATE_MODS_DEPRESSED), 0, 0, 0);
    return wl_display_roundtrip(display_) >= 0;
  }

  // Made as the session starts, well before its first key: the compositor hands a new
  // keyboard's keymap to the focused client on its first key, and a client still taking it in
  // drops the keys that come with it.
  bool open() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    wl_registry* registry = wl_display_get_registry(display_);
    static const wl_registry_listener listener{
        [](void* data, wl_registry* r, std::uint32_t name, const char* interface, std::uint32_t) {
          auto* k = static_cast<VirtualKeyboard*>(data);
          if (std::strcmp(interface, wl_seat_interface.name) == 0 && !k->seat_)
            k->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
          if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
            k->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry, &listener, this);
    wl_display_roundtrip(display_);
    if (!seat_ || !manager_) return false;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
    keymap_ = xkb_keymap_new_from_names(context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
    xkb_context_unref(context);
    if (!keymap_) return false;
    state_ = xkb_state_new(keymap_);
    char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1);
    const std::size_t size = std::strlen(text) + 1;
    int fd = memfd_create("portal-backend-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    if (!written) return false;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    close(fd);
    return wl_display_roundtrip(display_) >= 0;
  }

 private:
  // The key that gives `keysym` at its first level (a capital letter's key is its small one's).
  xkb_keycode_t find(xkb_keysym_t keysym) const {
    const xkb_keysym_t wanted = xkb_keysym_to_lower(keysym);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap_); code <= xkb_keymap_max_keycode(keymap_); ++code) {
      const xkb_keysym_t* syms = nullptr;
      int n = xkb_keymap_key_get_syms_by_level(keymap_, code, 0, 0, &syms);
      for (int i = 0; i < n; ++i)
        if (syms[i] == wanted) return code;
    }
    return XKB_KEYCODE_INVALID;
  }

  wl_display* display_{nullptr};
  wl_seat* seat_{nullptr};
  zwp_virtual_keyboard_manager_v1* manager_{nullptr};
  zwp_virtual_keyboard_v1* keyboard_{nullptr};
  xkb_keymap* keymap_{nullptr};
  xkb_state* state_{nullptr};
  std::uint32_t time_{0};
};

struct Session {
  std::string path;
  std::string owner;  // the public interface's caller, whom its signals go to
  guint registration{0};
  guint32 devices{0};  // asked for by SelectDevices
  guint32 persist{0};
  std::string restore;  // the token SelectDevices brought
  bool started{false};
};

struct Remote {
  GDBusConnection* bus{nullptr};
  bool public_side{false};  // the public interface itself, at version 2, in place of the frontend
  GDBusInterfaceInfo* remote{nullptr};
  GDBusInterfaceInfo* session{nullptr};
  std::map<std::string, std::string> answers;  // method -> "0", "1" or "2"; Start may be "wait"
  std::vector<std::function<void()>> held;     // starts whose user has not answered yet
  std::map<std::string, std::unique_ptr<Session>> sessions;
  std::set<std::string> tokens;  // restore tokens given and not used yet
  int asked{0};                  // starts that asked the user
  int restored{0};               // starts a token let through without asking
  std::string keys;
  std::string given;   // the last restore token given
  std::string parent;  // the parent window of the last start, behind the frontend
  std::unique_ptr<VirtualKeyboard> keyboard;
};

Remote& remote() {
  static Remote r;
  return r;
}

const char* session_interface() {
  return remote().public_side ? "org.freedesktop.portal.Session" : "org.freedesktop.impl.portal.Session";
}

GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

guint answer_for(const std::string& method) {
  auto& r = remote();
  return r.answers.contains(method) ? static_cast<guint>(std::stoul(r.answers[method])) : 0;
}

void end(const std::string& path, bool tell) {
  auto& r = remote();
  auto it = r.sessions.find(path);
  if (it == r.sessions.end()) return;
  if (tell)
    g_dbus_connection_emit_signal(r.bus, r.public_side ? it->second->owner.c_str() : nullptr, path.c_str(),
                                  session_interface(), "Closed",
                                  r.public_side ? g_variant_new("(@a{sv})", empty_results()) : nullptr, nullptr);
  g_dbus_connection_unregister_object(r.bus, it->second->registration);
  r.sessions.erase(it);
}

GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (g_strcmp0(name, "AvailableDeviceTypes") == 0) return g_variant_new_uint32(kAllDevices);
  return g_variant_new_uint32(remote().public_side ? 2 : 1);
}

void session_call(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Close") == 0) end(path, false);
}

Session* session_at(const gchar* path, const gchar* caller) {
  auto& r = remote();
  auto it = r.sessions.find(path);
  if (it == r.sessions.end() || (r.public_side && it->second->owner != caller)) return nullptr;
  return it->second.get();
}

// What both sides do: the answer to a request, with its results.
std::pair<guint, GVariant*> answer(const std::string& method, const gchar* session_path, const gchar* caller,
                                   GVariant* options) {
  auto& r = remote();
  if (method == "CreateSession") {
    if (guint code = answer_for(method)) return {code, nullptr};
    auto s = std::make_unique<Session>();
    s->path = session_path;
    s->owner = caller ? caller : "";
    static const GDBusInterfaceVTable vtable{session_call, nullptr, nullptr, {}};
    s->registration =
        g_dbus_connection_register_object(r.bus, session_path, r.session, &vtable, nullptr, nullptr, nullptr);
    r.sessions[session_path] = std::move(s);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", r.public_side ? "session_handle" : "session_id",
                          g_variant_new_string(session_path));
    return {0, g_variant_builder_end(&b)};
  }
  Session* s = session_at(session_path, caller);
  if (!s) return {2, nullptr};
  if (method == "SelectDevices") {
    if (guint code = answer_for(method)) return {code, nullptr};
    guint32 types = kAllDevices;
    const gchar* restore = nullptr;
    g_variant_lookup(options, "types", "u", &types);
    g_variant_lookup(options, "persist_mode", "u", &s->persist);
    if (g_variant_lookup(options, "restore_token", "&s", &restore)) s->restore = restore;
    s->devices = types;
    return {0, nullptr};
  }
  // Start: a token given before lets the session through without asking, once.
  if (r.tokens.erase(s->restore)) {
    ++r.restored;
  } else {
    ++r.asked;
    if (guint code = answer_for(method)) return {code, nullptr};
  }
  s->started = true;
  if ((s->devices & kKeyboard) && !r.keyboard) {
    r.keyboard = std::make_unique<VirtualKeyboard>();
    if (!r.keyboard->open()) std::fprintf(stderr, "portal-backend: no virtual keyboard on the compositor\n");
  }
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "devices", g_variant_new_uint32(s->devices));
  if (r.public_side && s->persist) {
    gchar* token = g_uuid_string_random();
    r.tokens.insert(token);
    r.given = token;
    g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(token));
    g_free(token);
  }
  return {0, g_variant_builder_end(&b)};
}

// NotifyKeyboardKeysym, the same on both sides; `caller` is null on the frontend's.
bool type(GVariant* params, const gchar* caller, GDBusMethodInvocation* invocation) {
  auto& r = remote();
  const gchar* session_path = nullptr;
  gint32 keysym = 0;
  guint32 state = 0;
  g_variant_get(params, "(&o@a{sv}iu)", &session_path, nullptr, &keysym, &state);
  Session* s = session_at(session_path, caller);
  if (!s || !s->started || !(s->devices & kKeyboard)) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                          "no keyboard in this session");
    return false;
  }
  char symbol[64];
  xkb_keysym_get_name(static_cast<xkb_keysym_t>(keysym), symbol, sizeof symbol);
  r.keys += std::string(" ") + (state ? "+" : "-") + symbol;
  if (!r.keyboard || !r.keyboard->key(static_cast<xkb_keysym_t>(keysym), state != 0)) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the key was lost");
    return false;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
  return true;
}

// The path the public interface gives a request or a session: its caller's unique name without
// the colon, dots as underscores, then the caller's token.
std::string path_for(const char* kind, const gchar* caller, GVariant* options, const char* token_key) {
  std::string sender = caller + 1;
  for (char& c : sender)
    if (c == '.') c = '_';
  const gchar* token = "t";
  g_variant_lookup(options, token_key, "&s", &token);
  return std::string("/org/freedesktop/portal/desktop/") + kind + "/" + sender + "/" + token;
}

// Answers now, or, for a start while the test plays a user who has not answered the dialog yet,
// once the test answers for them.
void hold_or_run(const std::string& method, std::function<void()> answer) {
  auto& r = remote();
  if (method == "Start" && r.answers.contains(method) && r.answers[method] == "wait")
    return r.held.push_back(std::move(answer));
  answer();
}

// The frontend's side: each request answers in its reply.
void impl_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "NotifyKeyboardKeysym") {
    type(params, nullptr, invocation);
    return;
  }
  if (name != "CreateSession" && name != "SelectDevices" && name != "Start")
    return g_dbus_method_invocation_return_value(invocation, nullptr);  // no pointer to move
  const gchar* session_path = nullptr;
  g_variant_get_child(params, 1, "&o", &session_path);
  // Start(handle, session_handle, app_id, parent_window, options)
  const gchar* parent = nullptr;
  if (name == "Start") g_variant_get_child(params, 3, "&s", &parent), remote().parent = parent;
  GVariant* options = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
  hold_or_run(name, [name, session = std::string(session_path), options, invocation] {
    auto [code, results] = answer(name, session.c_str(), nullptr, options);
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@a{sv})", code, results ? results : empty_results()));
  });
}

// The public side: each request gives its handle at once, and its Response follows to the caller.
void public_call(GDBusConnection*, const gchar* caller, const gchar*, const gchar*, const gchar* method,
                 GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  const gchar* session_path = nullptr;
  if (name == "NotifyKeyboardKeysym") {
    type(params, caller, invocation);
    return;
  }
  if (name != "CreateSession" && name != "SelectDevices" && name != "Start")
    return g_dbus_method_invocation_return_value(invocation, nullptr);
  GVariant* options = g_variant_get_child_value(params, g_variant_n_children(params) - 1);
  std::string session;
  if (name == "CreateSession")
    session = path_for("session", caller, options, "session_handle_token");
  else
    g_variant_get_child(params, 0, "&o", &session_path), session = session_path;
  const std::string handle = path_for("request", caller, options, "handle_token");
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
  hold_or_run(name, [name, session, caller = std::string(caller), handle, options] {
    auto [code, results] = answer(name, session.c_str(), caller.c_str(), options);
    g_variant_unref(options);
    g_dbus_connection_emit_signal(remote().bus, caller.c_str(), handle.c_str(), "org.freedesktop.portal.Request",
                                  "Response", g_variant_new("(u@a{sv})", code, results ? results : empty_results()),
                                  nullptr);
  });
}

}  // namespace

GDBusInterfaceInfo* load_interface(const char* name) {
  std::string path = std::string("/usr/share/dbus-1/interfaces/") + name + ".xml";
  gchar* xml = nullptr;
  if (!g_file_get_contents(path.c_str(), &xml, nullptr, nullptr)) g_error("cannot read %s", path.c_str());
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_free(xml);
  if (!node) g_error("cannot parse %s", path.c_str());
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(g_dbus_node_info_lookup_interface(node, name));
  g_dbus_node_info_unref(node);
  return info;
}

void serve_remote_desktop(GDBusConnection* bus, bool public_side) {
  auto& r = remote();
  r.bus = bus;
  r.public_side = public_side;
  r.remote = load_interface(public_side ? "org.freedesktop.portal.RemoteDesktop" : kRemote);
  r.session = load_interface(session_interface());
  static const GDBusInterfaceVTable impl{impl_call, property, nullptr, {}};
  static const GDBusInterfaceVTable pub{public_call, property, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", r.remote, public_side ? &pub : &impl,
                                    nullptr, nullptr, nullptr);
}

bool remote_desktop_command(const std::string& verb, const std::string& a, const std::string& b) {
  auto& r = remote();
  if (verb == "remote-answer") {
    r.answers[a] = b;
  } else if (verb == "remote-consent") {
    r.answers["Start"] = a;
    for (auto& answer : std::exchange(r.held, {})) answer();
  } else if (verb == "revoke") {
    while (!r.sessions.empty()) end(r.sessions.begin()->first, true);
  } else if (verb == "forget") {
    while (!r.sessions.empty()) end(r.sessions.begin()->first, false);
  } else if (verb == "remote") {
    std::printf("asked %d\nrestored %d\nsessions %zu\nkeys%s\ngiven %s\nwaiting %zu\nparent %s\n", r.asked, r.restored,
                r.sessions.size(), r.keys.c_str(), r.given.c_str(), r.held.size(), r.parent.c_str());
  } else {
    return false;
  }
  return true;
}

}  // namespace portal_backend
