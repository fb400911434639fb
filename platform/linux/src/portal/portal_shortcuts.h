#pragma once
// Global shortcuts through the desktop portal's GlobalShortcuts: one session, every registered
// chord bound in it as a preferred trigger (bound again whenever the set changes), and the
// portal's Activated and Deactivated as press and release. The desktop decides the triggers, and
// may ask the user to confirm them; what it assigned is kept as it describes it. The portal's
// frontend keeps a session whose backend ended, and sends nothing for it any more: the session is
// checked by a cheap call, often while a shortcut is held, and one found dead is asked for again
// until the backend answers. A frontend that takes the portal's name anew gets a new session.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/portal_request.h"
#include "portal/portal_watch.h"
#include "quorin/platform/shortcut_registrar.h"

namespace quorin::platform::linux_desktop {

// The preferred trigger of a chord in the portal's key naming ("CTRL+SHIFT+space").
std::string portal_trigger(KeyChord chord);

class PortalShortcutRegistrar final : public ShortcutRegistrar {
 public:
  enum class State { starting, ready, unavailable };
  // The portal's last answer when it was not a yes: the user or the desktop said no, it failed, or
  // it never answered.
  enum class Refusal { none, declined, failed, silent };

  // Asks the portal on `bus` for a session at once, waiting `limit` for it; `changed` hears, on
  // the main context, each change of state(), asking(), refusal() or assigned().
  PortalShortcutRegistrar(GDBusConnection* bus, std::string product_name, std::function<void()> changed,
                          std::chrono::milliseconds limit = std::chrono::seconds(25));
  ~PortalShortcutRegistrar() override;

  void set_handler(std::function<void(KeyChord, ShortcutState)> handler) override;
  // How each bind names the window the desktop's dialogs belong to (the portal's "parent_window").
  void set_parent_window(portal::ParentWindow parent) { parent_ = std::move(parent); }
  // Without an action, the chord's trigger is its id.
  std::expected<void, std::string> add(KeyChord shortcut) override;
  std::expected<void, std::string> add_for(KeyChord shortcut, const ShortcutAction& action) override;
  void remove(KeyChord shortcut) override;
  void remove_all() override;

  State state() const { return state_; }
  // The session or a bind awaits the desktop, which may be asking the user to confirm.
  bool asking() const { return state_ == State::starting || binding_ || idle_ != 0; }
  Refusal refusal() const { return refusal_; }
  std::vector<AssignedShortcut> assigned() const { return assigned_; }

 private:
  struct Entry {
    KeyChord chord;
    ShortcutAction action;
  };
  std::vector<Entry> serving() const;
  std::optional<KeyChord> chord_of(std::string_view id) const;
  void start_session();
  void restart();
  void lose(Refusal why);
  void schedule_check(std::chrono::milliseconds after);
  void check();
  void checked(const std::string& session, portal::Response response);
  void schedule_revival();
  void created(portal::Response response, GVariant* results);
  void schedule_bind();
  void bind();
  void bound(portal::Response response, GVariant* results);
  void take_triggers(GVariant* shortcuts);
  void signal(const gchar* member, GVariant* params);
  void set_state(State state);
  void notify();

  GDBusConnection* bus_;
  std::string product_name_;
  std::function<void()> changed_;
  std::chrono::milliseconds limit_;
  std::function<void(KeyChord, ShortcutState)> handler_;
  portal::ParentWindow parent_;
  State state_{State::starting};
  Refusal refusal_{Refusal::none};
  std::string session_;
  std::vector<Entry> entries_;
  std::vector<AssignedShortcut> assigned_;
  bool binding_{false};  // a bind is on its way
  bool rebind_{false};   // the set changed meanwhile
  guint idle_{0};
  guint subscription_{0};
  guint closed_{0};
  guint check_timer_{0};
  bool checking_{false};     // a check of the session is on its way
  bool checks_work_{false};  // the portal answered one: one that fails means the session is dead
  guint revival_timer_{0};
  bool reviving_{false};        // asking again for the session its backend took with it, quietly
  bool stale_{false};           // the session asked for is the ended frontend's
  std::vector<KeyChord> held_;  // pressed and not yet released
  // Cancelled when the registrar goes or starts anew: answers arriving later are dropped.
  GCancellable* cancel_;
  std::unique_ptr<portal::NameWatch> watch_;
};

}  // namespace quorin::platform::linux_desktop
