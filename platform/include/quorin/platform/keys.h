#pragma once
// Keys as the program names them: Windows virtual-key numbers, the codes stored shortcut texts
// are validated into, and their X keysyms. A pure table, shared by the shortcut texts, the global
// shortcut registration and the keyboard observer.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform {

inline constexpr std::uint32_t kVkBackspace = 8;
inline constexpr std::uint32_t kVkShift = 16;
inline constexpr std::uint32_t kVkControl = 17;
inline constexpr std::uint32_t kVkAlt = 18;
inline constexpr std::uint32_t kVkEscape = 27;
inline constexpr std::uint32_t kVkSpace = 32;
inline constexpr std::uint32_t kVkWin = 91;  // stands for either Win (Super) key
inline constexpr std::uint32_t kVkF1 = 112;  // F1..F24 are 112..135

// The X keysyms of a virtual key: the left and right keys of a modifier, one keysym otherwise
// (letters as their lower-case keysym, which names the key). Empty for a code not in the table.
std::span<const std::uint32_t> x_keysyms_for_virtual_key(std::uint32_t virtual_key);
// The virtual key of an X keysym (either case of a letter); none when the table has no such key.
std::optional<std::uint32_t> virtual_key_for_x_keysym(std::uint32_t keysym);

// The same with the side of a modifier, as the keyboard observer reports keys: 0xA0/0xA1 Shift,
// 0xA2/0xA3 Ctrl, 0xA4/0xA5 Alt, 0x5B/0x5C Win (left/right).
std::optional<std::uint32_t> sided_virtual_key_for_x_keysym(std::uint32_t keysym);

// The parts of a shortcut text: split on every "+" (empty parts kept), trimmed, upper-cased.
std::vector<std::string> shortcut_parts(std::string_view text);
// The virtual key of an upper-cased key name: one letter or digit, F1 to F24, SPACE, ESCAPE or
// BACKSPACE; none otherwise.
std::optional<std::uint32_t> virtual_key_named(std::string_view name);

// A key combination as the global shortcut registration holds it. Equal chords are one shortcut.
struct KeyChord {
  enum Modifier : std::uint8_t { alt = 1, ctrl = 2, shift = 4, super = 8 };
  std::uint8_t modifiers{0};
  std::uint32_t key{0};  // virtual key
  bool operator==(const KeyChord&) const = default;
};

// The registration's own reading of a shortcut text: "+"-separated parts, trimmed, any case;
// modifiers Super, Shift, Ctrl, Control and Alt, then one key: a letter, a digit, F1 to F24,
// Space, Escape or Backspace. None for anything else (an empty part, an unknown word, a repeat).
std::optional<KeyChord> parse_key_chord(std::string_view text);

}  // namespace quorin::platform
