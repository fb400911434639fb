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
// How often the session is checked: a backend that ends sends no release, so a held shortcut
// would record until the next check finds it gone.
constexpr auto kHeldCheck = std::chrono::seconds(2);
constexpr auto kIdleCheck = std::chrono::seconds(10);
constexpr auto kCheckLimit = std::chrono::seconds(5);
// How often a session lost with its backend is asked for again.
constexpr auto kRevival = std::chrono::seconds(5);

PortalShortcutRegistrar::Refusal refusal_of(portal::Response response) {
  using enum PortalShortcutRegistrar::Refusal;
  switch (response) {
    case portal::Response::granted:
      return none;
    case portal::Response::cancelled:
      return declined;
    case portal::Response::failed:
      return failed;
    case portal::Response::unanswered:
      return silent;
  }
  return failed;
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
  // The portal's process may end (the desktop restarts it) and come back: its sessions end with it.
  watch_ = std::make_unique<portal::NameWatch>(
      bus_,
      [this] {
        stale_ = state_ == State::starting || reviving_;
        if (revival_timer_) g_source_remove(std::exchange(revival_timer_, 0));
        if (!session_.empty()) lose(Refusal::failed);
      },
      [this] {
        if (std::exchange(stale_, false) || state_ == State::unavailable) restart();
      });
  start_session();
}

void PortalShortcutRegistrar::start_session() {
  // Asked again after its backend ended, the session is not waited for: the fallback serves.
  if (!reviving_) state_ = State::starting;
  const std::string session_token = portal::new_token();
  portal::request(
      bus_, kInterface, "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})",
                             options_with(token, "session_handle_token", g_variant_new_string(session_token.c_str())));
      },
      [this](portal::Response response, GVariant* results) { created(response, results); }, limit_, cancel_);
}

// The session ended without us: a shortcut held down is let go as its release would (the
// dictation it holds ends and is delivered), and the portal serves nothing until a new session.
void PortalShortcutRegistrar::lose(Refusal why) {
  g_message("the desktop portal's shortcut session ended");
  if (closed_) g_dbus_connection_signal_unsubscribe(bus_, std::exchange(closed_, 0));
  if (check_timer_) g_source_remove(std::exchange(check_timer_, 0));
  session_.clear();
  assigned_.clear();
  refusal_ = why;
  set_state(State::unavailable);
  for (const auto& chord : std::exchange(held_, {}))
    if (handler_) handler_(chord, ShortcutState::released);
}

// A frontend that took the portal's name anew knows nothing of what the one before was asked.
void PortalShortcutRegistrar::restart() {
  g_message("the desktop portal started anew: a new shortcut session is asked for");
  if (!session_.empty()) lose(Refusal::failed);
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  cancel_ = g_cancellable_new();
  if (revival_timer_) g_source_remove(std::exchange(revival_timer_, 0));
  binding_ = rebind_ = checking_ = reviving_ = false;
  start_session();
  notify();
}

PortalShortcutRegistrar::~PortalShortcutRegistrar() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  watch_.reset();
  if (closed_) g_dbus_connection_signal_unsubscribe(bus_, closed_);
  if (idle_) g_source_remove(idle_);
  for (guint timer : {check_timer_, revival_timer_})
    if (timer) g_source_remove(timer);
  if (!session_.empty()) portal::close_session(bus_, session_);
  g_object_unref(bus_);
}

void PortalShortcutRegistrar::set_handler(std::function<void(KeyChord, ShortcutState)> handler) {
  handler_ = std::move(handler);
}

std::expected<void, std::string> PortalShortcutRegistrar::add(KeyChord shortcut) {
  const std::string trigger = portal_trigger(shortcut);
  return add_for(shortcut, {trigger, product_name_ + ": " + trigger});
}

std::expected<void, std::string> PortalShortcutRegistrar::add_for(KeyChord shortcut, const ShortcutAction& action) {
  if (x_keysyms_for_virtual_key(shortcut.key).empty()) return std::unexpected("unknown key");
  if (std::ranges::find(entries_, shortcut, &Entry::chord) == entries_.end()) {
    entries_.push_back({shortcut, action});
    schedule_bind();
  }
  return {};
}

void PortalShortcutRegistrar::remove(KeyChord shortcut) {
  if (std::erase_if(entries_, [&](const Entry& e) { return e.chord == shortcut; })) schedule_bind();
}

void PortalShortcutRegistrar::remove_all() {
  if (entries_.empty()) return;
  entries_.clear();
  schedule_bind();
}

// Of the entries of one action, the last added.
std::vector<PortalShortcutRegistrar::Entry> PortalShortcutRegistrar::serving() const {
  std::vector<Entry> serving;
  for (const auto& e : entries_) {
    auto same = std::ranges::find(serving, e.action.id, [](const Entry& s) { return s.action.id; });
    if (same == serving.end())
      serving.push_back(e);
    else
      *same = e;
  }
  return serving;
}

void PortalShortcutRegistrar::created(portal::Response response, GVariant* results) {
  auto handle = portal::session_handle(results);
  if (!handle && reviving_) return schedule_revival();
  if (!handle) {
    refusal_ = refusal_of(response);
    return set_state(State::unavailable);
  }
  if (std::exchange(reviving_, false)) g_message("the desktop portal's shortcut service answers again");
  session_ = *handle;
  // The desktop may end the session (the user revoked it): its shortcuts are gone with it.
  closed_ = g_dbus_connection_signal_subscribe(
      bus_, portal::kName, "org.freedesktop.portal.Session", "Closed", session_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        static_cast<PortalShortcutRegistrar*>(data)->lose(Refusal::declined);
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
  // The desktop's confirmation belongs to the program's window, which may still be on its way.
  portal::with_parent(parent_, cancel_, [this](const std::string& parent) {
    if (session_.empty()) {
      binding_ = false;
      return notify();
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& e : serving()) {
      GVariantBuilder o;
      g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&o, "{sv}", "description", g_variant_new_string(e.action.description.c_str()));
      g_variant_builder_add(&o, "{sv}", "preferred_trigger", g_variant_new_string(portal_trigger(e.chord).c_str()));
      g_variant_builder_add(&list, "(s@a{sv})", e.action.id.c_str(), g_variant_builder_end(&o));
    }
    GVariant* shortcuts = g_variant_builder_end(&list);
    portal::request(
        bus_, kInterface, "BindShortcuts",
        [&](const std::string& token) {
          return g_variant_new("(o@a(sa{sv})s@a{sv})", session_.c_str(), shortcuts, parent.c_str(),
                               options_with(token));
        },
        [this](portal::Response response, GVariant* results) { bound(response, results); }, kConfirmLimit, cancel_);
  });
}

void PortalShortcutRegistrar::bound(portal::Response response, GVariant* results) {
  binding_ = false;
  if (rebind_) return bind();
  refusal_ = refusal_of(response);
  if (response != portal::Response::granted) {
    g_message("the desktop portal did not bind the shortcuts: %s", portal::name(response));
    // Nothing was ever bound: the shortcuts are not the portal's to serve.
    if (assigned_.empty()) return set_state(State::unavailable);
    // The desktop keeps what it had bound, under the same ids: each still does what it did.
    return notify();
  }
  GVariant* shortcuts = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
  std::vector<AssignedShortcut> assigned;
  for (const auto& e : serving()) assigned.push_back({e.chord, ""});
  assigned_ = std::move(assigned);
  if (shortcuts) {
    take_triggers(shortcuts);
    g_variant_unref(shortcuts);
  }
  // The first check tells whether the portal answers them at all.
  if (!checks_work_ || !check_timer_) schedule_check(checks_work_ ? kIdleCheck : std::chrono::milliseconds(0));
  notify();
}

void PortalShortcutRegistrar::schedule_check(std::chrono::milliseconds after) {
  if (check_timer_) g_source_remove(std::exchange(check_timer_, 0));
  if (session_.empty()) return;
  check_timer_ = g_timeout_add(
      static_cast<guint>(after.count()),
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<PortalShortcutRegistrar*>(data);
        r->check_timer_ = 0;
        r->check();
        return G_SOURCE_REMOVE;
      },
      this);
}

// Debian's frontend keeps the session when its backend ends, and answers for it no more: a call
// on the session fails once the backend is gone, or has come back without it.
void PortalShortcutRegistrar::check() {
  if (session_.empty() || checking_) return;
  checking_ = true;
  portal::request(
      bus_, kInterface, "ListShortcuts",
      [&](const std::string& token) { return g_variant_new("(o@a{sv})", session_.c_str(), options_with(token)); },
      [this, session = session_](portal::Response response, GVariant*) { checked(session, response); }, kCheckLimit,
      cancel_);
}

void PortalShortcutRegistrar::checked(const std::string& session, portal::Response response) {
  checking_ = false;
  if (session != session_) return;
  if (response == portal::Response::granted) {
    checks_work_ = true;
    return schedule_check(held_.empty() ? kIdleCheck : kHeldCheck);
  }
  // A portal that never answered one cannot tell a dead session this way.
  if (!checks_work_) {
    g_message("the desktop portal does not list the shortcuts: %s", portal::name(response));
    return;
  }
  g_message("the desktop portal no longer serves the shortcut session: %s", portal::name(response));
  // The frontend would keep it.
  portal::close_session(bus_, session);
  lose(Refusal::failed);
  schedule_revival();
}

// Until the backend answers again, the fallback serves and nothing says the portal is asked.
void PortalShortcutRegistrar::schedule_revival() {
  revival_timer_ = g_timeout_add(
      static_cast<guint>(std::chrono::milliseconds(kRevival).count()),
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<PortalShortcutRegistrar*>(data);
        r->revival_timer_ = 0;
        r->reviving_ = true;
        r->start_session();
        return G_SOURCE_REMOVE;
      },
      this);
}

void PortalShortcutRegistrar::take_triggers(GVariant* shortcuts) {
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const gchar* id = nullptr;
  GVariant* options = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &options)) {
    const gchar* trigger = "";
    g_variant_lookup(options, "trigger_description", "&s", &trigger);
    const auto chord = chord_of(id);
    for (auto& a : assigned_)
      if (chord && a.chord == *chord) a.trigger = trigger;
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
  const auto chord = chord_of(id);
  if (!chord || !handler_) return;
  if (pressed && held_.empty() && checks_work_) schedule_check(kHeldCheck);
  if (pressed && std::ranges::find(held_, *chord) == held_.end()) held_.push_back(*chord);
  if (!pressed) std::erase(held_, *chord);
  handler_(*chord, pressed ? ShortcutState::pressed : ShortcutState::released);
}

std::optional<KeyChord> PortalShortcutRegistrar::chord_of(std::string_view id) const {
  const auto serving = this->serving();
  auto e = std::ranges::find(serving, id, [](const Entry& s) { return std::string_view(s.action.id); });
  return e == serving.end() ? std::nullopt : std::optional(e->chord);
}

void PortalShortcutRegistrar::set_state(State state) {
  state_ = state;
  notify();
}

void PortalShortcutRegistrar::notify() {
  if (changed_) changed_();
}

}  // namespace quorin::platform::linux_desktop
