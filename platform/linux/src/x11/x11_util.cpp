#include "x11/x11_util.h"

#include <cstring>
#include <memory>

namespace quorin::platform::linux_desktop::x11 {

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

}  // namespace

std::optional<Connection> connect(xcb_extension_t* extension) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c) || (extension && !xcb_get_extension_data(c, extension)->present)) {
    if (c) xcb_disconnect(c);
    return std::nullopt;
  }
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  return Connection{c, it.data->root};
}

xcb_atom_t intern(xcb_connection_t* c, std::string_view name) {
  auto r = reply(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string atom_name(xcb_connection_t* c, xcb_atom_t atom) {
  auto r = reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
  if (!r) return {};
  return std::string(xcb_get_atom_name_name(r.get()), static_cast<std::size_t>(xcb_get_atom_name_name_length(r.get())));
}

std::optional<Property> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, bool remove) {
  // The length is in 32-bit units; the server answers with what there is.
  auto r = reply(xcb_get_property_reply(
      c, xcb_get_property(c, remove ? 1 : 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x3fffffff), nullptr));
  if (!r || r->type == XCB_ATOM_NONE) return std::nullopt;
  Property p;
  p.type = r->type;
  p.unit_bits = r->format == 0 ? 8 : r->format;
  auto length = static_cast<std::size_t>(xcb_get_property_value_length(r.get()));
  p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), length);
  return p;
}

std::optional<std::uint32_t> window_pid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pid_atom) {
  auto p = get_property(c, window, pid_atom);
  if (!p || p->type != XCB_ATOM_CARDINAL || p->unit_bits != 32 || p->bytes.size() < 4) return std::nullopt;
  std::uint32_t pid = 0;
  std::memcpy(&pid, p->bytes.data(), 4);
  if (pid == 0) return std::nullopt;
  return pid;
}

}  // namespace quorin::platform::linux_desktop::x11
