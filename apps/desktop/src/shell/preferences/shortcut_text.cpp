#include "shell/preferences/shortcut_text.h"

#include "shell/preferences/preferences.h"

#include <algorithm>

namespace quorin::desktop {

namespace {

constexpr std::size_t kMaxShortcutBytes = 80;

// The shortcut key table is the registration's, less F12.
std::optional<std::uint32_t> key_code(std::string_view part) {
  auto code = platform::virtual_key_named(part);
  if (code == platform::kVkF1 + 11) return std::nullopt;
  return code;
}

}  // namespace

std::optional<std::uint32_t> modifier_key_code(std::string_view part) {
  if (part == "SHIFT") return platform::kVkShift;
  if (part == "CTRL" || part == "CONTROL") return platform::kVkControl;
  if (part == "ALT") return platform::kVkAlt;
  if (part == "WIN" || part == "META" || part == "SUPER") return platform::kVkWin;
  return std::nullopt;
}

bool is_modifier_only_shortcut(std::string_view text) {
  auto parts = platform::shortcut_parts(text);
  return std::ranges::all_of(parts, [](const std::string& p) { return modifier_key_code(p).has_value(); });
}

std::expected<KeyCodes, std::string> parse_modifier_only_shortcut(std::string_view text) {
  if (text.size() > kMaxShortcutBytes) return refuse(kInvalidShortcut);
  auto parts = platform::shortcut_parts(text);
  if (parts.size() < 2) return refuse(kNeedModifier);
  bool modifier_only =
      std::ranges::all_of(parts, [](const std::string& p) { return modifier_key_code(p).has_value(); });
  std::size_t modifier_count = modifier_only ? parts.size() : parts.size() - 1;
  KeyCodes codes;
  for (std::size_t i = 0; i < modifier_count; ++i) {
    auto code = modifier_key_code(parts[i]);
    if (!code) return refuse(kBadModifier);
    if (std::ranges::find(codes, *code) != codes.end()) return refuse(kDuplicateModifier);
    codes.push_back(*code);
  }
  if (!modifier_only) {
    auto code = key_code(parts.back());
    if (!code) return refuse(kBadKey);
    auto has = [&](std::uint32_t m) { return std::ranges::find(codes, m) != codes.end(); };
    if (*code >= platform::kVkF1 && *code < platform::kVkF1 + 12 && has(platform::kVkControl) &&
        has(platform::kVkAlt) && !has(platform::kVkShift))
      return refuse(kConsoleSwitchKey);
    codes.push_back(*code);
  } else if (std::ranges::find(codes, platform::kVkWin) == codes.end()) {
    return refuse(kModifierOnlyNeedsWin);
  }
  return codes;
}

std::expected<platform::KeyChord, std::string> parse_key_shortcut(std::string_view text) {
  if (auto codes = parse_modifier_only_shortcut(text); !codes) return std::unexpected(codes.error());
  // The registration names the Windows key Super; only the exact spelling "Win" is renamed.
  std::string rewritten(text);
  for (auto at = rewritten.find("Win"); at != std::string::npos; at = rewritten.find("Win", at + 5))
    rewritten.replace(at, 3, "Super");
  auto chord = platform::parse_key_chord(rewritten);
  if (!chord) return refuse(kInvalidShortcut);
  return *chord;
}

std::expected<std::optional<platform::KeyChord>, std::string> parse_shortcut(std::string_view text) {
  if (is_modifier_only_shortcut(text)) {
    if (auto codes = parse_modifier_only_shortcut(text); !codes) return std::unexpected(codes.error());
    return std::nullopt;
  }
  auto chord = parse_key_shortcut(text);
  if (!chord) return std::unexpected(chord.error());
  return *chord;
}

}  // namespace quorin::desktop
