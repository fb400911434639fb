#include "shell/preferences/preferences.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "shell/preferences/shortcut_text.h"

namespace quorin::desktop {

namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "#" followed by hexadecimal digits, the whole text one of the given lengths.
bool is_colour(std::string_view text, std::initializer_list<std::size_t> lengths) {
  if (text.empty() || text[0] != '#' || std::ranges::find(lengths, text.size()) == lengths.end()) return false;
  return std::all_of(text.begin() + 1, text.end(), is_hex);
}

// The theme's required fields, in the order they are written; all but `kind` are colours.
using ThemeField = std::pair<std::string_view, std::string OverlayTheme::*>;
constexpr std::array<ThemeField, 9> kThemeFields{{{"kind", &OverlayTheme::kind},
                                                  {"bg", &OverlayTheme::bg},
                                                  {"border", &OverlayTheme::border},
                                                  {"text", &OverlayTheme::text},
                                                  {"text_muted", &OverlayTheme::text_muted},
                                                  {"accent", &OverlayTheme::accent},
                                                  {"accent_text", &OverlayTheme::accent_text},
                                                  {"surface", &OverlayTheme::surface},
                                                  {"danger", &OverlayTheme::danger}}};

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  return std::ranges::find(choices, text) != choices.end();
}

// Reads the members of one JSON object into fields, failing on an unknown key or a wrong type.
class Members {
 public:
  Members(const json::Value& value, std::string_view record) : record_(record) {
    if (!value.is_object()) fail(fmt::format("{} must be a JSON object", record));
  }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  void wrong_type(std::string_view key) { fail(fmt::format("field `{}` of {} has the wrong type", key, record_)); }
  void text(std::string_view key, const json::Value& v, std::string& out) {
    if (v.is_string())
      out = v.get<std::string>();
    else
      wrong_type(key);
  }
  void boolean(std::string_view key, const json::Value& v, bool& out) {
    if (v.is_boolean())
      out = v.get<bool>();
    else
      wrong_type(key);
  }
  std::expected<void, std::string> finish() const {
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  std::string_view record_;
  std::optional<std::string> error_;
};

std::optional<std::int32_t> as_i32(const json::Value& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
    return static_cast<std::int32_t>(n);
  }
  auto n = v.get<std::int64_t>();
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return static_cast<std::int32_t>(n);
}

std::expected<std::optional<PanelColors>, std::string> read_panel_colors(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  Members m(value, "PanelColors");
  PanelColors colors;
  bool background = false, wave = false;
  if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      if (key == "background") {
        m.text(key, v, colors.background);
        background = true;
      } else if (key == "wave") {
        m.text(key, v, colors.wave);
        wave = true;
      } else {
        m.fail(fmt::format("unknown field `{}` in PanelColors", key));
      }
    }
    if (!background || !wave) m.fail("PanelColors needs both `background` and `wave`");
  }
  if (auto ok = m.finish(); !ok) return std::unexpected(ok.error());
  return colors;
}

}  // namespace

std::expected<Preferences, std::string> read_preferences(const json::Value& value) {
  Members m(value, "Preferences");
  Preferences p;
  if (!value.is_object()) return std::unexpected(m.finish().error());
  for (const auto& [key, v] : value.items()) {
    if (key == "recording")
      m.text(key, v, p.recording);
    else if (key == "cancel")
      m.text(key, v, p.cancel);
    else if (key == "toggle")
      m.boolean(key, v, p.toggle);
    else if (key == "paste_into")
      m.text(key, v, p.paste_into);
    else if (key == "preserve_clipboard")
      m.boolean(key, v, p.preserve_clipboard);
    else if (key == "private_clipboard")
      m.boolean(key, v, p.private_clipboard);
    else if (key == "visibility")
      m.text(key, v, p.visibility);
    else if (key == "placement")
      m.text(key, v, p.placement);
    else if (key == "position") {
      if (v.is_null()) continue;
      auto x = v.is_array() && v.size() == 2 ? as_i32(v[0]) : std::nullopt;
      auto y = v.is_array() && v.size() == 2 ? as_i32(v[1]) : std::nullopt;
      if (x && y)
        p.position = PanelPosition{*x, *y};
      else
        m.wrong_type(key);
    } else if (key == "scale") {
      if (v.is_number())
        p.scale = v.get<double>();
      else
        m.wrong_type(key);
    } else if (key == "reduced_motion")
      m.boolean(key, v, p.reduced_motion);
    else if (key == "completion_hold_ms") {
      if (auto n = json::as_u64(v))
        p.completion_hold_ms = *n;
      else
        m.wrong_type(key);
    } else if (key == "auto_dismiss")
      m.boolean(key, v, p.auto_dismiss);
    else if (key == "panel_colors") {
      if (auto colors = read_panel_colors(v))
        p.panel_colors = std::move(*colors);
      else
        m.fail(colors.error());
    } else {
      m.fail(fmt::format("unknown field `{}` in Preferences", key));
    }
  }
  if (auto ok = m.finish(); !ok) return std::unexpected(ok.error());
  return p;
}

std::string to_json_text(const Preferences& p) {
  json::Writer w;
  w.begin_object()
      .member("recording", p.recording)
      .member("cancel", p.cancel)
      .member("toggle", p.toggle)
      .member("paste_into", p.paste_into)
      .member("preserve_clipboard", p.preserve_clipboard)
      .member("private_clipboard", p.private_clipboard)
      .member("visibility", p.visibility)
      .member("placement", p.placement)
      .key("position");
  if (p.position)
    w.begin_array().value(p.position->x).value(p.position->y).end_array();
  else
    w.null();
  w.member("scale", p.scale)
      .member("reduced_motion", p.reduced_motion)
      .member("completion_hold_ms", p.completion_hold_ms)
      .member("auto_dismiss", p.auto_dismiss)
      .key("panel_colors");
  if (p.panel_colors)
    w.begin_object().member("background", p.panel_colors->background).member("wave", p.panel_colors->wave).end_object();
  else
    w.null();
  return w.end_object().take();
}

std::expected<void, std::string> validate_preferences(const Preferences& p) {
  if (!is_one_of(p.paste_into, {"stop", "start"})) return refuse(kInvalidPreferences);
  auto recording = parse_modifier_only_shortcut(p.recording);
  if (!recording) return std::unexpected(recording.error());
  auto cancel = parse_modifier_only_shortcut(p.cancel);
  if (!cancel) return std::unexpected(cancel.error());
  // One key combination in any order of its parts: Ctrl+Shift+F9 is Shift+Ctrl+F9.
  std::ranges::sort(*recording);
  std::ranges::sort(*cancel);
  if (*recording == *cancel) return refuse(kInvalidPreferences);
  if (!is_one_of(p.placement, {"remembered", "bottom", "top"})) return refuse(kInvalidPreferences);
  if (!is_one_of(p.visibility, {"recording", "always", "off"})) return refuse(kInvalidPreferences);
  if (!std::isfinite(p.scale) || p.scale < 0.75 || p.scale > 2.5) return refuse(kInvalidPreferences);
  if (p.completion_hold_ms < 300 || p.completion_hold_ms > 60000) return refuse(kInvalidPreferences);
  if (p.panel_colors && !(is_colour(p.panel_colors->background, {7}) && is_colour(p.panel_colors->wave, {7})))
    return refuse(kInvalidPreferences);
  return {};
}

std::expected<OverlayTheme, std::string> read_overlay_theme(const json::Value& value) {
  Members m(value, "OverlayTheme");
  OverlayTheme t;
  if (!value.is_object()) return std::unexpected(m.finish().error());
  std::array<bool, kThemeFields.size()> seen{};
  for (const auto& [key, v] : value.items()) {
    auto it = std::ranges::find(kThemeFields, std::string_view(key), &ThemeField::first);
    if (it != kThemeFields.end()) {
      m.text(key, v, t.*it->second);
      seen[static_cast<std::size_t>(it - kThemeFields.begin())] = true;
    } else if (key == "window") {
      if (!v.is_null()) m.text(key, v, t.window.emplace());
    } else {
      m.fail(fmt::format("unknown field `{}` in OverlayTheme", key));
    }
  }
  for (std::size_t i = 0; i < kThemeFields.size(); ++i)
    if (!seen[i]) m.fail(fmt::format("missing field `{}` in OverlayTheme", kThemeFields[i].first));
  if (auto ok = m.finish(); !ok) return std::unexpected(ok.error());
  return t;
}

std::string to_json_text(const OverlayTheme& t) {
  json::Writer w;
  w.begin_object();
  for (const auto& [key, field] : kThemeFields) w.member(key, t.*field);
  return w.optional_member("window", t.window).end_object().take();
}

std::expected<void, std::string> validate_theme(const OverlayTheme& t) {
  if (t.kind != "light" && t.kind != "dark") return refuse(kInvalidTheme);
  for (const auto& [key, colour] : std::span(kThemeFields).subspan(1))
    if (!is_colour(t.*colour, {4, 5, 7, 9})) return refuse(kInvalidThemeColour);
  if (t.window && !is_colour(*t.window, {4, 5, 7, 9})) return refuse(kInvalidThemeColour);
  return {};
}

}  // namespace quorin::desktop
