#pragma once
// Global shortcuts through the desktop portal's GlobalShortcuts: one session, every registered
// chord bound in it as a preferred trigger (bound again whenever the set changes), and the
// portal's Activated and Deactivated as press and release. The desktop decides the triggers, and
// may ask the user to confirm them; what it assigned is kept as it describes it.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "portal/portal_request.h"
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
  void lose(Refusal why);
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
  guint watch_{0};
  bool portal_gone_{false};     // its name lost its owner: a new one is asked for a session
  std::vector<KeyChord> held_;  // pressed and not yet released
  GCancellable* cancel_;        // cancelled when the registrar goes: answers arriving later are dropped
};

}  // namespace quorin::platform::linux_desktop
