#include "portal/portal_shortcuts.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <utility>

#include "portal/portal_request.h"

namespace quorin::platform::linux_desktop {

namespace {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
// A bind may wait for the user to answer the desktop's confirmation.
constexpr auto kConfirmLimit = std::chrono::minutes(2);

PortalShortcutRegistrar::Refusal refusal_of(portal::Response response) {
  using enum PortalShortcutRegistrar::Refusal;
  return response == portal::Response::cancelled ? declined : response == portal::Response::unanswered ? silent : none;
}

GVariant* options_with(const std::string& token, const char* extra_key = nullptr, GVariant* extra = nullptr) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (extra_key) g_variant_builder_add(&b, "{sv}", extra_key, extra);
  return g_variant_builder_end(&b);
}

}  // namespace

std::string portal_trigger(KeyChord chord) {
  std::string text;
  if (chord.modifiers & KeyChord::ctrl) text += "CTRL+";
  if (chord.modifiers & KeyChord::alt) text += "ALT+";
  if (chord.modifiers & KeyChord::shift) text += "SHIFT+";
  if (chord.modifiers & KeyChord::super) text += "LOGO+";
  auto syms = x_keysyms_for_virtual_key(chord.key);
  const char* name = syms.empty() ? nullptr : XKeysymToString(syms.front());
  return text + (name ? name : "");
}

PortalShortcutRegistrar::PortalShortcutRegistrar(GDBusConnection* bus, std::string product_name,
                                                 std::function<void()> changed, std::chrono::milliseconds limit)
    : bus_(static_cast<GDBusConnection*>(g_object_ref(bus))),
      product_name_(std::move(product_name)),
      changed_(std::move(changed)),
      limit_(limit),
      cancel_(g_cancellable_new()) {
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, portal::kName, kInterface, nullptr, portal::kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant* params,
          gpointer data) { static_cast<PortalShortcutRegistrar*>(data)->signal(member, params); },
      this, nullptr);
  const std::string session_token = portal::new_token();
  portal::request(
      bus_, kInterface, "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})",
                             options_with(token, "session_handle_token", g_variant_new_string(session_token.c_str())));
      },
      [this](portal::Response response, GVariant* results) { created(response, results); }, limit_, cancel_);
}

PortalShortcutRegistrar::~PortalShortcutRegistrar() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (closed_) g_dbus_connection_signal_unsubscribe(bus_, closed_);
  if (idle_) g_source_remove(idle_);
  if (!session_.empty())
    g_dbus_connection_call(bus_, portal::kName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus_);
}

void PortalShortcutRegistrar::set_handler(std::function<void(KeyChord, ShortcutState)> handler) {
  handler_ = std::move(handler);
}

std::expected<void, std::string> PortalShortcutRegistrar::add(KeyChord shortcut) {
  if (x_keysyms_for_virtual_key(shortcut.key).empty()) return std::unexpected("unknown key");
  if (std::ranges::find(chords_, shortcut) == chords_.end()) {
    chords_.push_back(shortcut);
    schedule_bind();
  }
  return {};
}

void PortalShortcutRegistrar::remove(KeyChord shortcut) {
  if (std::erase(chords_, shortcut)) schedule_bind();
}

void PortalShortcutRegistrar::remove_all() {
  if (chords_.empty()) return;
  chords_.clear();
  schedule_bind();
}

void PortalShortcutRegistrar::created(portal::Response response, GVariant* results) {
  auto handle = portal::session_handle(results);
  if (!handle) {
    refusal_ = refusal_of(response);
    return set_state(State::unavailable);
  }
  session_ = *handle;
  // The desktop may end the session (the user revoked it): its shortcuts are gone with it.
  closed_ = g_dbus_connection_signal_subscribe(
      bus_, portal::kName, "org.freedesktop.portal.Session", "Closed", session_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        auto* r = static_cast<PortalShortcutRegistrar*>(data);
        g_dbus_connection_signal_unsubscribe(r->bus_, std::exchange(r->closed_, 0));
        r->session_.clear();
        r->assigned_.clear();
        r->refusal_ = Refusal::declined;
        r->set_state(State::unavailable);
      },
      this, nullptr);
  state_ = State::ready;
  bind();
  notify();
}

// Changes made together (a new recording shortcut removes the old one) go in one bind.
void PortalShortcutRegistrar::schedule_bind() {
  if (idle_ || state_ != State::ready) return;
  const bool was_asking = asking();
  idle_ = g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<PortalShortcutRegistrar*>(data);
        r->idle_ = 0;
        r->bind();
        return G_SOURCE_REMOVE;
      },
      this);
  if (!was_asking) notify();
}

void PortalShortcutRegistrar::bind() {
  if (session_.empty()) return;
  if (binding_) {
    rebind_ = true;
    return;
  }
  binding_ = true;
  rebind_ = false;
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
  for (const auto& chord : chords_) {
    const std::string trigger = portal_trigger(chord);
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&o, "{sv}", "description", g_variant_new_string((product_name_ + ": " + trigger).c_str()));
    g_variant_builder_add(&o, "{sv}", "preferred_trigger", g_variant_new_string(trigger.c_str()));
    g_variant_builder_add(&list, "(s@a{sv})", trigger.c_str(), g_variant_builder_end(&o));
  }
  GVariant* shortcuts = g_variant_builder_end(&list);
  portal::request(
      bus_, kInterface, "BindShortcuts",
      [&](const std::string& token) {
        return g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), shortcuts, "", options_with(token));
      },
      [this](portal::Response response, GVariant* results) { bound(response, results); }, kConfirmLimit, cancel_);
}

void PortalShortcutRegistrar::bound(portal::Response response, GVariant* results) {
  binding_ = false;
  if (rebind_) return bind();
  refusal_ = refusal_of(response);
  // A refused bind leaves the shortcuts as the desktop had them.
  if (response != portal::Response::granted) return notify();
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  std::vector<AssignedShortcut> assigned;
  for (const auto& chord : chords_) assigned.push_back({chord, ""});
  assigned_ = std::move(assigned);
  if (shortcuts) {
    take_triggers(shortcuts);
    g_variant_unref(shortcuts);
  }
  notify();
}

void PortalShortcutRegistrar::take_triggers(GVariant* shortcuts) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* options = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &options)) {
    const gchar* trigger = "";
    g_variant_lookup(options, "trigger_description", "&s", &trigger);
    for (auto& a : assigned_)
      if (portal_trigger(a.chord) == id) a.trigger = trigger;
    g_variant_unref(options);
  }
}

void PortalShortcutRegistrar::signal(const gchar* member, GVariant* params) {
  // Each names its session first; one of another type is not read at all.
  const bool changed = g_strcmp0(member, "ShortcutsChanged") == 0;
  const bool pressed = g_strcmp0(member, "Activated") == 0;
  if (!changed && !pressed && g_strcmp0(member, "Deactivated") != 0) return;
  if (!g_variant_is_of_type(params, changed ? G_VARIANT_TYPE("(oa(sa{sv}))") : G_VARIANT_TYPE("(osta{sv})"))) return;
  const gchar* session = nullptr;
  g_variant_get_child(params, 0, "&o", &session);
  if (session_.empty() || session_ != session) return;
  if (changed) {
    GVariant* shortcuts = g_variant_get_child_value(params, 1);
    take_triggers(shortcuts);
    g_variant_unref(shortcuts);
    return notify();
  }
  const gchar* id = nullptr;
  g_variant_get_child(params, 1, "&s", &id);
  auto chord = std::ranges::find_if(chords_, [&](const KeyChord& c) { return portal_trigger(c) == id; });
  if (chord == chords_.end() || !handler_) return;
  handler_(*chord, pressed ? ShortcutState::pressed : ShortcutState::released);
}

void PortalShortcutRegistrar::set_state(State state) {
  state_ = state;
  notify();
}

void PortalShortcutRegistrar::notify() {
  if (changed_) changed_();
}

}  // namespace quorin::platform::linux_desktop
