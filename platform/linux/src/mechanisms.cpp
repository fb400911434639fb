#include "mechanisms.h"

#include "atspi/atspi_focus.h"
#include "wayland/atspi_input.h"
#include "wayland/wayland_clipboard.h"
#include "wayland/wayland_input.h"
#include "x11/x11_clipboard.h"
#include "x11/x11_input.h"

namespace quorin::platform::linux_desktop::mechanism {

namespace {

// The portal's keyboard sends the paste wherever the compositor's virtual keyboard does not.
bool portal_may_paste(Mechanism paste) { return paste != Mechanism::virtual_keyboard; }

// The focused application and the paste keystroke, before the portal's keyboard.
std::unique_ptr<SyntheticInput> make_display_input(const DesktopMechanisms& m,
                                                   std::shared_ptr<WaylandConnection> compositor,
                                                   GDBusConnection* bus) {
  using enum Mechanism;
  // XWayland's active window serves beside the accessibility bus, for X11 windows.
  std::unique_ptr<SyntheticInput> x11 = m.focus != foreign_toplevel || m.paste == xtest ? make_x11_input() : nullptr;
  if (m.focus == foreign_toplevel) return make_wayland_input(std::move(compositor), std::move(x11), g_get_prgname());
  if (m.focus == atspi_focus)
    return make_atspi_input(std::make_unique<AtspiFocus>(bus), std::move(x11),
                            m.paste == virtual_keyboard ? VirtualKeyboard::make(std::move(compositor)) : nullptr);
  return x11;
}

}  // namespace

DesktopMechanisms choose(const SessionOffers& o) {
  using enum Mechanism;
  if (!o.wayland) return {Session::x11, grab_key, xinput2, xtest, x11_clipboard, active_window, x11_window};
  const auto& g = o.globals;
  auto or_x11 = [&](bool offered, Mechanism wayland, Mechanism x11) {
    return offered ? wayland : o.x_display ? x11 : none;
  };
  DesktopMechanisms m;
  m.session = Session::wayland;
  // Key grabs and raw key events reach a Wayland client only for its own windows.
  m.focus = g.foreign_toplevel ? foreign_toplevel : atspi_focus;
  m.paste = or_x11(g.virtual_keyboard && g.seat, virtual_keyboard, xtest);
  if (portal_may_paste(m.paste) && o.portal_keyboard) m.paste = portal_keyboard;
  m.clipboard = or_x11(g.data_control && g.seat, data_control, x11_clipboard);
  m.panel = g.layer_shell ? layer_shell : xdg_toplevel;
  return m;
}

std::unique_ptr<Clipboard> make_clipboard(Mechanism chosen, std::shared_ptr<WaylandConnection> compositor) {
  if (chosen == Mechanism::data_control) return make_wayland_clipboard(std::move(compositor));
  if (chosen == Mechanism::x11_clipboard) return make_x11_clipboard();
  return nullptr;
}

Input make_input(const DesktopMechanisms& m, std::shared_ptr<WaylandConnection> compositor, GDBusConnection* bus,
                 PortalKeyboard::Tokens tokens, std::function<void()> keyboard_changed) {
  Input made{make_display_input(m, std::move(compositor), bus), nullptr};
  if (!bus || !made.input || !portal_may_paste(m.paste)) return made;
  made.portal_keyboard = std::make_shared<PortalKeyboard>(bus, std::move(tokens), std::move(keyboard_changed));
  made.input = make_portal_paste_input(std::move(made.input), made.portal_keyboard);
  return made;
}

}  // namespace quorin::platform::linux_desktop::mechanism
