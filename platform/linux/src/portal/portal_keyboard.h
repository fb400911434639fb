#pragma once
// The paste keystroke through the desktop portal's RemoteDesktop, for desktops whose compositor
// offers no virtual keyboard (GNOME, KDE Plasma): one session with the keyboard alone, asked for
// once and kept for the program's life, and the chord sent as key symbols. The user consents when
// the session starts; from the interface's version 2 on, the desktop may remember that consent
// across runs through a restore token, which works once and is replaced by the next. A session
// the portal no longer knows (its frontend ended, or a key is refused as of an invalid session) is
// asked for anew.
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "portal/portal_request.h"
#include "portal/portal_watch.h"
#include "quorin/platform/synthetic_input.h"

namespace quorin::platform::linux_desktop {

inline constexpr const char* kPortalRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";

// The paste chord as key symbols, each pressed (true) or released, in order: Ctrl+V, or
// Ctrl+Shift+V for a terminal.
std::vector<std::pair<std::int32_t, bool>> paste_keysyms(bool terminal);

class PortalKeyboard {
 public:
  // probing: asking whether the portal offers remote control at all; idle: it does, no session
  // was asked for yet; asking: a session is on its way (the desktop may be asking the user);
  // refused: the user or the desktop said no; failed: no keyboard for another reason (the portal
  // failed, gave no keyboard or never answered).
  enum class State { probing, unavailable, idle, asking, granted, refused, failed };

  // Where the restore token is kept between runs; either may be empty.
  struct Tokens {
    std::function<std::string()> load;
    std::function<void(const std::string&)> save;
  };

  // Made and destroyed on the main context. Asks the portal on `bus` at once which version of the interface it speaks;
  // `changed` hears each change of state() on the main context. Every request ends within `limit`,
  // but the start of the session, which waits for the user's answer to the desktop's dialog.
  PortalKeyboard(GDBusConnection* bus, Tokens tokens, std::function<void()> changed,
                 std::chrono::milliseconds limit = std::chrono::seconds(25));
  ~PortalKeyboard();
  PortalKeyboard(const PortalKeyboard&) = delete;
  PortalKeyboard& operator=(const PortalKeyboard&) = delete;

  // How the start of a session names the window the desktop's dialog belongs to.
  void set_parent_window(portal::ParentWindow parent) { parent_ = std::move(parent); }
  State state() const { return state_.load(); }
  unsigned version() const { return version_.load(); }
  // On the main context: asks for a session unless one is there or on its way.
  void start();
  // On the main context: ends the session there is and asks for a new one.
  void ask_again();
  // From any thread but the main context's: starts the session where none was asked for, waits
  // for it within the limit and sends the chord. True when the portal accepted every key; a paste
  // that gave up waiting is never sent.
  bool paste(bool terminal);

 private:
  struct Paste;
  struct Send;
  void probed(GVariant* reply);
  void begin();
  void created(unsigned generation, portal::Response response, GVariant* results);
  void selected(unsigned generation, portal::Response response);
  void started(unsigned generation, portal::Response response, GVariant* results);
  void fail(const char* why, State state);
  void end_session();
  void portal_gone();
  void renew(const std::string& session);
  void set_state(State state);
  void queue(std::shared_ptr<Paste> paste);
  void send(std::shared_ptr<Send> send);

  GDBusConnection* bus_;
  Tokens tokens_;
  std::function<void()> changed_;
  std::chrono::milliseconds limit_;
  portal::ParentWindow parent_;
  std::atomic<State> state_{State::probing};
  std::atomic<unsigned> version_{0};
  bool start_wanted_{false};
  bool revive_{false};      // the session ended with the portal's frontend: asked for again when one is back
  unsigned generation_{0};  // a new ask makes the answers to the one before stale
  bool token_sent_{false};
  std::string session_;
  guint closed_{0};
  std::vector<std::shared_ptr<Paste>> waiting_;  // pastes until the session starts
  GCancellable* cancel_;                         // cancelled when the object goes: answers arriving later are dropped
  std::unique_ptr<portal::NameWatch> watch_;
};

// `inner` with its paste sent through `keyboard` while the portal offers remote control; every
// other question goes to `inner`.
std::unique_ptr<SyntheticInput> make_portal_paste_input(std::unique_ptr<SyntheticInput> inner,
                                                        std::shared_ptr<PortalKeyboard> keyboard);

}  // namespace quorin::platform::linux_desktop
