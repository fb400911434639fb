#pragma once
// The paste keystroke and whom it goes to: Ctrl+V, or Ctrl+Shift+V for terminal emulators (where
// Ctrl+V would put a control character into the running program), and the small keymap a
// virtual keyboard announces before it sends that chord.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform::linux_desktop {

// True when a window's WM_CLASS ("instance\0Class\0") names a terminal emulator.
bool is_terminal_class(std::string_view wm_class);
// True when a Wayland application id ("foot", "org.gnome.Terminal", ...) names one.
bool is_terminal_app_id(std::string_view app_id);

// The chord's keys in the order every mechanism sends them: Control, then Shift for a terminal,
// V down and up, then the modifiers up again in reverse.
enum class PasteKey { control, shift, v };
struct PasteKeyStep {
  PasteKey key;
  bool pressed;
};
std::vector<PasteKeyStep> paste_key_order(bool terminal);
// A mechanism's own value for a key of the chord.
template <class T>
T for_key(PasteKey key, T control, T shift, T v) {
  return key == PasteKey::control ? control : key == PasteKey::shift ? shift : v;
}

// A keymap (XKB text form) holding only the chord's keys, with the key codes the chord uses.
struct PasteKeymap {
  std::string text;
  std::uint32_t control{0}, shift{0}, v{0};  // evdev key codes (XKB key code less 8)
  std::uint32_t control_mask{0}, shift_mask{0};
};
// None when the keymap does not compile (a broken XKB library).
std::optional<PasteKeymap> paste_keymap();

// One step of the chord: a key going down or up, then the modifier state it leaves.
struct ChordStep {
  std::uint32_t key{0};
  bool pressed{false};
  std::uint32_t modifiers{0};
  bool operator==(const ChordStep&) const = default;
};
std::vector<ChordStep> paste_chord(const PasteKeymap& keymap, bool terminal);

}  // namespace quorin::platform::linux_desktop
