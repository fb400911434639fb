#pragma once
// Small XCB helpers shared by the clipboard owner and the synthetic input: atoms, whole
// properties and a window's process.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::platform::linux_desktop::x11 {

struct Connection {
  xcb_connection_t* c{nullptr};
  xcb_window_t root{XCB_WINDOW_NONE};
};
// A connection of its own to the display named by $DISPLAY, when the extension (if given) is there.
std::optional<Connection> connect(xcb_extension_t* extension);

xcb_atom_t intern(xcb_connection_t* c, std::string_view name);
// Empty when the atom has no name.
std::string atom_name(xcb_connection_t* c, xcb_atom_t atom);

struct Property {
  xcb_atom_t type{XCB_ATOM_NONE};
  int unit_bits{8};
  std::string bytes;
};
// The whole property; none when the window or the property does not exist.
std::optional<Property> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                     bool remove = false);

// _NET_WM_PID of the window; `pid_atom` is that name interned (each interning asks the server).
std::optional<std::uint32_t> window_pid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom);

}  // namespace quorin::platform::linux_desktop::x11
