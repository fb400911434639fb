#include "quorin/platform/keys.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorin::platform {

namespace {

// X keysym values (X11/keysymdef.h), written out so this table needs no X header.
constexpr std::uint32_t kXkBackSpace = 0xff08, kXkEscape = 0xff1b, kXkSpace = 0x20;
constexpr std::uint32_t kXkF1 = 0xffbe;
constexpr std::uint32_t kXkShiftL = 0xffe1, kXkShiftR = 0xffe2, kXkControlL = 0xffe3, kXkControlR = 0xffe4;
constexpr std::uint32_t kXkAltL = 0xffe9, kXkAltR = 0xffea, kXkSuperL = 0xffeb, kXkSuperR = 0xffec;

struct Entry {
  std::array<std::uint32_t, 2> keysyms{};
  std::size_t count{0};
};

// Indexed by virtual key.
const std::array<Entry, 256>& table() {
  static const std::array<Entry, 256> t = [] {
    std::array<Entry, 256> e{};
    auto one = [&](std::uint32_t vk, std::uint32_t sym) { e[vk] = {{sym, 0}, 1}; };
    auto two = [&](std::uint32_t vk, std::uint32_t left, std::uint32_t right) { e[vk] = {{left, right}, 2}; };
    one(kVkBackspace, kXkBackSpace);
    one(kVkEscape, kXkEscape);
    one(kVkSpace, kXkSpace);
    two(kVkShift, kXkShiftL, kXkShiftR);
    two(kVkControl, kXkControlL, kXkControlR);
    two(kVkAlt, kXkAltL, kXkAltR);
    two(kVkWin, kXkSuperL, kXkSuperR);
    for (std::uint32_t d = '0'; d <= '9'; ++d) one(d, d);
    for (std::uint32_t c = 'A'; c <= 'Z'; ++c) one(c, c - 'A' + 'a');
    for (std::uint32_t n = 0; n < 24; ++n) one(kVkF1 + n, kXkF1 + n);
    return e;
  }();
  return t;
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint8_t> chord_modifier(std::string_view part) {
  if (part == "SUPER") return KeyChord::super;
  if (part == "SHIFT") return KeyChord::shift;
  if (part == "CTRL" || part == "CONTROL") return KeyChord::ctrl;
  if (part == "ALT") return KeyChord::alt;
  return std::nullopt;
}

}  // namespace

std::span<const std::uint32_t> x_keysyms_for_virtual_key(std::uint32_t virtual_key) {
  if (virtual_key >= table().size()) return {};
  const Entry& e = table()[virtual_key];
  return {e.keysyms.data(), e.count};
}

std::optional<std::uint32_t> virtual_key_for_x_keysym(std::uint32_t keysym) {
  if (keysym >= 'A' && keysym <= 'Z') return keysym;
  for (std::uint32_t vk = 0; vk < table().size(); ++vk)
    for (auto sym : x_keysyms_for_virtual_key(vk))
      if (sym == keysym) return vk;
  return std::nullopt;
}

std::optional<std::uint32_t> sided_virtual_key_for_x_keysym(std::uint32_t keysym) {
  switch (keysym) {
    case kXkShiftL:
      return 0xA0;
    case kXkShiftR:
      return 0xA1;
    case kXkControlL:
      return 0xA2;
    case kXkControlR:
      return 0xA3;
    case kXkAltL:
      return 0xA4;
    case kXkAltR:
      return 0xA5;
    case kXkSuperL:
      return 0x5B;
    case kXkSuperR:
      return 0x5C;
    default:
      return virtual_key_for_x_keysym(keysym);
  }
}

std::vector<std::string> shortcut_parts(std::string_view text) {
  std::vector<std::string> parts;
  for (;;) {
    auto plus = text.find('+');
    std::string part(trim(text.substr(0, plus)));
    for (auto& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    parts.push_back(std::move(part));
    if (plus == std::string_view::npos) return parts;
    text.remove_prefix(plus + 1);
  }
}

std::optional<std::uint32_t> virtual_key_named(std::string_view name) {
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
    return static_cast<std::uint32_t>(name[0]);
  if (name == "SPACE") return kVkSpace;
  if (name == "ESCAPE") return kVkEscape;
  if (name == "BACKSPACE") return kVkBackspace;
  if (name.size() < 2 || name[0] != 'F') return std::nullopt;
  std::uint32_t n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = std::min<std::uint32_t>(n * 10 + static_cast<std::uint32_t>(c - '0'), 1000);  // 1000: out of range
  }
  if (n < 1 || n > 24) return std::nullopt;
  return kVkF1 + n - 1;
}

std::optional<KeyChord> parse_key_chord(std::string_view text) {
  auto parts = shortcut_parts(text);
  KeyChord chord;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto m = chord_modifier(parts[i]);
    if (!m || (chord.modifiers & *m)) return std::nullopt;
    chord.modifiers |= *m;
  }
  auto key = virtual_key_named(parts.back());
  if (!key) return std::nullopt;
  chord.key = *key;
  return chord;
}

}  // namespace quorin::platform
