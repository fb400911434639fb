#pragma once
// Which mechanism serves each capability, chosen once at start from what the session offers: an
// X11 session (or the program under XWayland) keeps the X11 mechanisms; on a Wayland compositor
// each capability takes the first of its Wayland mechanisms the compositor offers, else its X11
// one through XWayland where an X display is there, else none. Without the compositor's window
// list the focused application comes from the accessibility bus, beside XWayland's active window.
// The paste keystroke goes through
// the desktop portal where the compositor has no virtual keyboard, before XWayland's, which
// reaches X11 windows alone.
#include <gio/gio.h>

#include <functional>
#include <memory>

#include "portal/portal_keyboard.h"
#include "quorin/platform/clipboard.h"
#include "quorin/platform/desktop.h"
#include "quorin/platform/synthetic_input.h"
#include "wayland/wayland_connection.h"

namespace quorin::platform::linux_desktop::mechanism {

struct SessionOffers {
  bool wayland{false};          // the toolkit draws on a Wayland compositor
  WaylandOffers globals;        // what that compositor offers
  bool x_display{false};        // an X display (XWayland) is there beside it
  bool portal_keyboard{false};  // the desktop portal offers remote control of the keyboard
};

DesktopMechanisms choose(const SessionOffers& offers);

// The clipboard `chosen` names; none where it does not start.
std::unique_ptr<Clipboard> make_clipboard(Mechanism chosen, std::shared_ptr<WaylandConnection> compositor);
// The focused application and the paste keystroke `m` names, where they start. Where the
// compositor has no virtual keyboard, the desktop portal's keyboard comes with them: it sends the
// paste once the portal says it offers remote control, and `keyboard_changed` hears each change of
// its state on the main context. `bus` is the session bus the accessibility bus and the portal
// are found on (null on X11).
struct Input {
  std::unique_ptr<SyntheticInput> input;            // none where it does not start
  std::shared_ptr<PortalKeyboard> portal_keyboard;  // none where it is not asked
};
Input make_input(const DesktopMechanisms& m, std::shared_ptr<WaylandConnection> compositor, GDBusConnection* bus,
                 PortalKeyboard::Tokens tokens, std::function<void()> keyboard_changed);

}  // namespace quorin::platform::linux_desktop::mechanism
