#include "mechanisms.h"

namespace quorin::platform::linux_desktop::mechanism {

DesktopMechanisms choose(const SessionOffers& o) {
  if (!o.wayland) return {"x11", kGrabKey, kXInput2, kXTest, kX11Clipboard, kActiveWindow, kX11Window};
  const auto& g = o.globals;
  auto or_x11 = [&](bool offered, const char* wayland, const char* x11) -> std::string {
    if (offered) return wayland;
    return o.x_display ? x11 : "";
  };
  DesktopMechanisms m;
  m.session = "wayland";
  // Key grabs and raw key events reach a Wayland client only for its own windows.
  m.shortcuts = "";
  m.keyboard_observer = "";
  m.focus = g.foreign_toplevel ? kForeignToplevel : kAtspiFocus;
  m.paste = or_x11(g.virtual_keyboard && g.seat, kVirtualKeyboard, kXTest);
  if (m.paste != kVirtualKeyboard && o.portal_keyboard) m.paste = kPortalKeyboard;
  m.clipboard = or_x11(g.data_control && g.seat, kDataControl, kX11Clipboard);
  m.panel = g.layer_shell ? kLayerShell : kXdgToplevel;
  return m;
}

}  // namespace quorin::platform::linux_desktop::mechanism
