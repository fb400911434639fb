#include "shared/paste_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace quorin::platform::linux_desktop {

namespace {

// Window classes and application ids, lower-cased, of the terminal emulators people paste into.
constexpr std::string_view kTerminalNames[] = {"gnome-terminal",
                                               "gnome-terminal-server",
                                               "org.gnome.terminal",
                                               "org.gnome.console",
                                               "kgx",
                                               "lxterminal",
                                               "xfce4-terminal",
                                               "terminator",
                                               "tilix",
                                               "com.gexperts.tilix",
                                               "mate-terminal",
                                               "qterminal",
                                               "konsole",
                                               "org.kde.konsole",
                                               "kitty",
                                               "alacritty",
                                               "org.wezfurlong.wezterm",
                                               "wezterm",
                                               "wezterm-gui",
                                               "foot",
                                               "footclient",
                                               "xterm",
                                               "uxterm"};

bool is_terminal_name(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::ranges::find(kTerminalNames, lower) != std::end(kTerminalNames);
}

// Evdev codes of left Control, left Shift and V; XKB numbers keys 8 higher.
constexpr std::uint32_t kControl = 29, kShift = 42, kV = 47;

// B is never sent: GTK 3 finds no key binding on a keymap's highest key code (it looks below
// it), and V must not be that key, or no GTK 3 application takes the paste.
constexpr const char* kKeymap = R"(xkb_keymap {
  xkb_keycodes "quorin" { minimum = 8; maximum = 255; <LCTL> = 37; <LFSH> = 50; <AB04> = 55; <AB05> = 56; };
  xkb_types "quorin" {
    type "ONE_LEVEL" { modifiers = none; level_name[Level1] = "Any"; };
    type "ALPHABETIC" {
      modifiers = Shift+Lock; map[Shift] = Level2; map[Lock] = Level2;
      level_name[Level1] = "Base"; level_name[Level2] = "Caps";
    };
  };
  xkb_compatibility "quorin" {
    interpret Shift_L { action = SetMods(modifiers=Shift); };
    interpret Control_L { action = SetMods(modifiers=Control); };
  };
  xkb_symbols "quorin" {
    key <LCTL> { [ Control_L ] };
    key <LFSH> { [ Shift_L ] };
    key <AB04> { type = "ALPHABETIC", [ v, V ] };
    key <AB05> { type = "ALPHABETIC", [ b, B ] };
    modifier_map Control { <LCTL> };
    modifier_map Shift { <LFSH> };
  };
};
)";

}  // namespace

bool is_terminal_class(std::string_view wm_class) {
  while (!wm_class.empty()) {
    auto end = wm_class.find('\0');
    if (is_terminal_name(wm_class.substr(0, end))) return true;
    if (end == std::string_view::npos) break;
    wm_class.remove_prefix(end + 1);
  }
  return false;
}

bool is_terminal_app_id(std::string_view app_id) { return is_terminal_name(app_id); }

std::optional<PasteKeymap> paste_keymap() {
  // The system's US layout where its keyboard data is installed: GTK takes Ctrl+V from a keymap
  // that holds the usual virtual modifiers, and ignores it from the bare one below.
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES),
                                                                     xkb_context_unref);
  if (!context) return std::nullopt;
  const xkb_rule_names us{"evdev", "pc105", "us", "", ""};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &us, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
  if (!keymap)
    keymap.reset(
        xkb_keymap_new_from_string(context.get(), kKeymap, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return std::nullopt;
  auto control = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_CTRL);
  auto shift = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
  if (control == XKB_MOD_INVALID || shift == XKB_MOD_INVALID) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> text(xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1),
                                                   std::free);
  if (!text) return std::nullopt;
  return PasteKeymap{text.get(), kControl, kShift, kV, 1u << control, 1u << shift};
}

std::vector<PasteKeyStep> paste_key_order(bool terminal) {
  using enum PasteKey;
  if (terminal) return {{control, true}, {shift, true}, {v, true}, {v, false}, {shift, false}, {control, false}};
  return {{control, true}, {v, true}, {v, false}, {control, false}};
}

std::vector<ChordStep> paste_chord(const PasteKeymap& k, bool terminal) {
  std::uint32_t held = 0;
  std::vector<ChordStep> steps;
  for (const auto [key, pressed] : paste_key_order(terminal)) {
    const std::uint32_t mask = for_key(key, k.control_mask, k.shift_mask, 0u);
    held = pressed ? held | mask : held & ~mask;
    steps.push_back({for_key(key, k.control, k.shift, k.v), pressed, held});
  }
  return steps;
}

}  // namespace quorin::platform::linux_desktop
