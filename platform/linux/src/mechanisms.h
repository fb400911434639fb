#pragma once
// Which mechanism serves each capability, chosen once at start from what the session offers: an
// X11 session (or the program under XWayland) keeps the X11 mechanisms; on a Wayland compositor
// each capability takes the first of its Wayland mechanisms the compositor offers, else its X11
// one through XWayland where an X display is there, else none. Without the compositor's window
// list the focused application comes from the accessibility bus, beside XWayland's active window.
// The paste keystroke goes through
// the desktop portal where the compositor has no virtual keyboard, before XWayland's, which
// reaches X11 windows alone.
#include "quorin/platform/desktop.h"
#include "wayland/wayland_connection.h"

namespace quorin::platform::linux_desktop::mechanism {

inline constexpr const char* kGrabKey = "XGrabKey";
inline constexpr const char* kXInput2 = "XInput2";
inline constexpr const char* kXTest = "XTest";
inline constexpr const char* kX11Clipboard = "X11 CLIPBOARD";
inline constexpr const char* kActiveWindow = "_NET_ACTIVE_WINDOW";
inline constexpr const char* kX11Window = "X11 window";
inline constexpr const char* kVirtualKeyboard = "zwp_virtual_keyboard_v1";
inline constexpr const char* kDataControl = "zwlr_data_control_manager_v1";
inline constexpr const char* kForeignToplevel = "zwlr_foreign_toplevel_manager_v1";
inline constexpr const char* kAtspiFocus = "AT-SPI";
inline constexpr const char* kLayerShell = "layer-shell";
inline constexpr const char* kXdgToplevel = "xdg_toplevel";
inline constexpr const char* kPortalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr const char* kPortalKeyboard = "org.freedesktop.portal.RemoteDesktop";

struct SessionOffers {
  bool wayland{false};          // the toolkit draws on a Wayland compositor
  WaylandOffers globals;        // what that compositor offers
  bool x_display{false};        // an X display (XWayland) is there beside it
  bool portal_keyboard{false};  // the desktop portal offers remote control of the keyboard
};

DesktopMechanisms choose(const SessionOffers& offers);

}  // namespace quorin::platform::linux_desktop::mechanism
