#pragma once
// Shortcut texts such as "Ctrl+Shift+F9": the one grammar every shortcut of the shell is stored
// and exchanged in. A key shortcut (modifiers, then one key) is registered with the global
// shortcut registration; a modifier-only one (two or more modifiers, Win among them) is watched
// by the keyboard observer through its key-code list. Pure functions of the text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/keys.h"

namespace quorin::desktop {

inline constexpr std::string_view kInvalidShortcut = "Invalid shortcut.";
inline constexpr std::string_view kNeedModifier = "Use at least one modifier key.";
inline constexpr std::string_view kBadModifier = "Use Ctrl, Alt, Shift or Win modifiers.";
inline constexpr std::string_view kDuplicateModifier = "Duplicate modifier.";
inline constexpr std::string_view kBadKey =
    "Use a letter, digit, function key (except F12), Space, Escape or Backspace.";
// The X server keeps Ctrl+Alt+F1..F12 (also with Win) for switching consoles: no program sees them.
inline constexpr std::string_view kConsoleSwitchKey =
    "Ctrl+Alt with F1 to F12 switches the desktop's consoles. Choose another combination.";
inline constexpr std::string_view kModifierOnlyNeedsWin =
    "Modifier-only shortcuts must include Win and another modifier.";

// Virtual-key codes: the modifiers in the order of the text, then the key; no code twice.
using KeyCodes = std::vector<std::uint32_t>;

// Every part, trimmed and upper-cased, names a modifier; an empty part makes it no.
bool is_modifier_only_shortcut(std::string_view text);
// 16, 17, 18 or 91 for an upper-cased, trimmed modifier name.
std::optional<std::uint32_t> modifier_key_code(std::string_view part);
// The full validation of a shortcut text of either form.
std::expected<KeyCodes, std::string> parse_modifier_only_shortcut(std::string_view text);
// A text that is not modifier-only, as the global shortcut registration reads it.
std::expected<platform::KeyChord, std::string> parse_key_shortcut(std::string_view text);
// None for a valid modifier-only text (never registered), else the registration's chord.
std::expected<std::optional<platform::KeyChord>, std::string> parse_shortcut(std::string_view text);

}  // namespace quorin::desktop
