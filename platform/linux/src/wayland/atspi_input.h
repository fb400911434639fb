#pragma once
// The paste on a Wayland desktop whose compositor lists no windows (GNOME, KDE Plasma): the target
// is the accessible window the AT-SPI bus names active (atspi/atspi_focus.h), and the chord goes
// out on the compositor's virtual keyboard where it has one. Nothing there can give a window the
// focus back, so such a target is pasted into only where the focus never left it. Where no
// accessible window is active (an inaccessible application, an X11 window), the X11 input through
// XWayland serves as before.
#include <memory>

#include "atspi/atspi_focus.h"
#include "quorin/platform/synthetic_input.h"
#include "wayland/wayland_input.h"

namespace quorin::platform::linux_desktop {

// `focus`, `x11` and `keyboard` may each be null; without the virtual keyboard the paste goes
// through `x11`.
std::unique_ptr<SyntheticInput> make_atspi_input(std::unique_ptr<AtspiFocus> focus, std::unique_ptr<SyntheticInput> x11,
                                                 std::unique_ptr<VirtualKeyboard> keyboard);

}  // namespace quorin::platform::linux_desktop
