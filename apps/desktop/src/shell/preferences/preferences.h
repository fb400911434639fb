#pragma once
// The desktop preferences: the recording and cancel shortcuts and how recording reacts to them,
// where the text goes, the clipboard choices, and the floating panel. One JSON form serves the
// file, the page commands and the panel's events: the fourteen keys in declaration order.
// Also the main window's resolved theme colours, which the panel and the tray menu follow.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace quorin::desktop {

inline constexpr std::string_view kInvalidPreferences = "Invalid desktop preferences.";
inline constexpr std::string_view kInvalidTheme = "Invalid theme.";
inline constexpr std::string_view kInvalidThemeColour = "Invalid theme colour.";

// A refusal whose message the page shows as it stands.
inline std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

struct PanelColors {
  std::string background;  // "#" and six hexadecimal digits
  std::string wave;
  bool operator==(const PanelColors&) const = default;
};

// The panel's last dragged outer top-left corner, physical pixels.
struct PanelPosition {
  std::int32_t x{0};
  std::int32_t y{0};
  bool operator==(const PanelPosition&) const = default;
};

struct Preferences {
  std::string recording{"Ctrl+Shift+F9"};
  std::string cancel{"Ctrl+Shift+F10"};
  bool toggle{false};              // true: press to start, press to stop; false: hold to talk
  std::string paste_into{"stop"};  // "stop" or "start"
  bool preserve_clipboard{false};
  bool private_clipboard{false};
  std::string visibility{"recording"};  // "recording", "always" or "off"
  std::string placement{"bottom"};      // "bottom", "top" or "remembered"
  std::optional<PanelPosition> position;
  double scale{1.0};  // 0.75 to 2.5
  bool reduced_motion{false};
  std::uint64_t completion_hold_ms{1200};  // 300 to 60000
  bool auto_dismiss{true};
  std::optional<PanelColors> panel_colors;  // none: the panel follows the theme
  bool operator==(const Preferences&) const = default;
};

struct OverlayTheme {
  std::string kind;  // "light" or "dark"
  std::string bg, border, text, text_muted, accent, accent_text, surface, danger;
  std::optional<std::string> window;  // the main window's background
  bool operator==(const OverlayTheme&) const = default;
};

// The reading rules: an unknown key, or a value of the wrong JSON type, makes the record
// unreadable; a missing key takes its default. The error is a diagnostic, not for the user.
std::expected<Preferences, std::string> read_preferences(const json::Value& value);
std::string to_json_text(const Preferences& preferences);
// The record's own checks, in order; the first failure's message.
std::expected<void, std::string> validate_preferences(const Preferences& preferences);

// Every key but `window` is required; `window` may be absent or null.
std::expected<OverlayTheme, std::string> read_overlay_theme(const json::Value& value);
std::string to_json_text(const OverlayTheme& theme);
std::expected<void, std::string> validate_theme(const OverlayTheme& theme);

}  // namespace quorin::desktop
