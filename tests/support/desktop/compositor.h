#pragma once
// The compositor of a Wayland test session (scripts/desktop-session --wayland): keys sent on a
// virtual keyboard with wtype, bindings that run commands, the focused window from sway's tree,
// screenshots with grim and the clipboard read with wl-paste.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"

namespace quorin::testing::desktop {

// A window as sway's tree has it.
struct WaylandWindow {
  long id = 0;             // sway's container id
  std::optional<int> pid;  // the client's process
  std::string app_id;      // a Wayland window's application id
  std::string wm_class;    // an XWayland window's class
  std::string title;
  bool xwayland = false;
  std::uint64_t x11_window = 0;               // an XWayland window's id
  int x = 0, y = 0, width = 0, height = 0;    // where it is on the output, its frame included
  int content_width = 0, content_height = 0;  // the area within its frame that its surface is given
};

enum class BindingEdge { press, release };

// Who runs a binding's command: the session's user, through the session's relay; or the
// compositor's user, by sway itself as a desktop runs its user's bindings (the session's bus
// admits that user, and the compositor's environment names the bus). The compositor's way takes
// plain words only (letters, digits and "/._=+-"), which sway hands to sh as they are.
enum class BindingRunner { relay, compositor };

class Compositor {
 public:
  // Fails outside a Wayland session.
  static std::expected<Compositor, std::string> open();

  // Presses the chord's keys in order and releases them in reverse, on a new virtual keyboard
  // (chords as Desktop's: "ctrl+shift+v", "super+F9"). A new keyboard's first key can be lost,
  // so each sender waits 300 ms before it.
  std::expected<void, std::string> tap(std::string_view chord) const;
  // The same with the keys held for `hold` before the release: the sender, which ends after it.
  std::expected<std::unique_ptr<Child>, std::string> hold(std::string_view chord, std::chrono::milliseconds hold) const;

  // A binding of the compositor: the chord's press (or release) runs `argv`, by the relay as the
  // session's user unless `runner` says otherwise. `repeat`: also while it is held, as sway does
  // unless told otherwise. Replaces a binding of the same chord and edge. Its name, for
  // `fired_ms`.
  std::expected<std::string, std::string> bind(std::string_view chord, BindingEdge edge,
                                               const std::vector<std::string>& argv, bool repeat = true,
                                               BindingRunner runner = BindingRunner::relay) const;
  std::expected<void, std::string> unbind(std::string_view chord, BindingEdge edge) const;
  // The wall clock (ms since the epoch) each time the binding ran its command: as the relay ran
  // it, or, for the compositor's own, as sway's IPC event that it ran the binding arrived.
  std::vector<double> fired_ms(const std::string& name) const;
  // What its commands wrote.
  std::string binding_output(const std::string& name) const;

  // The window with the keyboard focus.
  std::optional<WaylandWindow> focused() const;
  std::vector<WaylandWindow> windows() const;
  // The whole output as PNG.
  std::expected<void, std::string> screenshot(const std::filesystem::path& png) const;
  // The whole output's pixels.
  struct Image {
    int width = 0;
    int height = 0;
    std::string rgb;  // 3 bytes a pixel, row by row
    // Whether the pixel at (x, y) differs from that of `other` at (other_x, other_y).
    bool differs(const Image& other, int x, int y, int other_x, int other_y) const;
  };
  std::expected<Image, std::string> pixels() const;
  // One type of the clipboard as wl-paste reads it; nothing when it has no such type.
  std::optional<std::string> clipboard(const std::string& type = "text/plain;charset=utf-8") const;

 private:
  struct OwnBindings;
  Compositor(std::filesystem::path bindings, std::string relay);
  std::filesystem::path bindings_;
  std::string relay_;
  std::shared_ptr<OwnBindings> own_;  // the bindings sway runs itself, and when they ran
};

// Runs swaymsg with these arguments: its output, or why it failed.
std::expected<std::string, std::string> swaymsg(const std::vector<std::string>& args);

}  // namespace quorin::testing::desktop
