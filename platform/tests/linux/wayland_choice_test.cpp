// The paste chord, the terminal rule and the choice of mechanisms, without a compositor.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <memory>

#include "mechanisms.h"
#include "shared/paste_keys.h"

namespace quorin::platform::linux_desktop {
namespace {

// What an application makes of the chord: the keymap compiled as a client compiles the one it is
// sent, and the steps fed through it as the client's key and modifier events.
struct Received {
  xkb_keysym_t keysym{XKB_KEY_NoSymbol};  // of the one key that is not a modifier
  bool control{false}, shift{false};      // held when it went down
  bool all_released{false};
};

Received receive(const PasteKeymap& keymap, const std::vector<ChordStep>& steps) {
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES),
                                                                     xkb_context_unref);
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> compiled(
      xkb_keymap_new_from_string(context.get(), keymap.text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                 XKB_KEYMAP_COMPILE_NO_FLAGS),
      xkb_keymap_unref);
  EXPECT_TRUE(compiled);
  if (!compiled) return {};
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state(xkb_state_new(compiled.get()), xkb_state_unref);
  Received r;
  for (const auto& step : steps) {
    const xkb_keycode_t code = step.key + 8;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), code);
    if (step.pressed && sym != XKB_KEY_Control_L && sym != XKB_KEY_Shift_L) {
      r.keysym = sym;
      r.control = xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_CTRL, XKB_STATE_MODS_DEPRESSED) > 0;
      r.shift = xkb_state_mod_name_is_active(state.get(), XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_DEPRESSED) > 0;
    }
    // A virtual keyboard states the modifiers itself after each key.
    xkb_state_update_mask(state.get(), step.modifiers, 0, 0, 0, 0, 0);
  }
  r.all_released = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_EFFECTIVE) == 0;
  // GTK 3 takes no key binding on the keymap's highest key code.
  for (const auto& step : steps) EXPECT_LT(step.key + 8, xkb_keymap_max_keycode(compiled.get()));
  return r;
}

TEST(PasteChordTest, ApplicationsReceiveControlVAndTerminalsControlShiftV) {
  auto keymap = paste_keymap();
  ASSERT_TRUE(keymap);
  for (bool terminal : {false, true}) {
    auto steps = paste_chord(*keymap, terminal);
    auto r = receive(*keymap, steps);
    // Shift turns v into V: the key code is the one that matters to the application.
    EXPECT_EQ(r.keysym, terminal ? XKB_KEY_V : XKB_KEY_v) << terminal;
    EXPECT_TRUE(r.control) << terminal;
    EXPECT_EQ(r.shift, terminal);
    EXPECT_TRUE(r.all_released) << terminal;
    // Every key that went down comes up, and nothing else is sent.
    EXPECT_EQ(steps.size(), terminal ? 6u : 4u);
    EXPECT_EQ(std::ranges::count_if(steps, [](const ChordStep& s) { return s.pressed; }) * 2,
              static_cast<long>(steps.size()));
  }
}

TEST(PasteChordTest, TerminalsAreKnownByWindowClassOrApplicationId) {
  using namespace std::string_view_literals;
  const std::pair<std::string_view, bool> app_ids[] = {
      {"foot", true},
      {"footclient", true},
      {"org.gnome.Terminal", true},
      {"org.kde.konsole", true},
      {"Alacritty", true},
      {"kitty", true},
      {"org.gnome.gedit", false},
      {"firefox", false},
      {"terminal-notes", false},
      {"", false},
  };
  for (auto [id, terminal] : app_ids) EXPECT_EQ(is_terminal_app_id(id), terminal) << id;
  // X11 names two classes in one property; either may name the terminal.
  EXPECT_TRUE(is_terminal_class("foot\0foot\0"sv));
  EXPECT_TRUE(is_terminal_class("Alacritty\0Alacritty"sv));
  EXPECT_FALSE(is_terminal_class("gedit\0Gedit\0"sv));
  // An application id is one name: a NUL inside it is no second class.
  EXPECT_FALSE(is_terminal_app_id("notes\0foot"sv));
}

TEST(MechanismChoiceTest, EachCapabilityTakesTheFirstMechanismTheSessionOffers) {
  using namespace mechanism;
  using enum Mechanism;
  constexpr auto x = Session::x11, w = Session::wayland;
  WaylandOffers all{true, true, true, true, true};
  struct Case {
    const char* name;
    SessionOffers offers;
    DesktopMechanisms expected;
  };
  WaylandOffers no_seat = all;
  no_seat.seat = false;
  WaylandOffers no_window_list = all;
  no_window_list.foreign_toplevel = false;
  const Case cases[] = {
      {"x11", {false, {}, true}, {x, grab_key, xinput2, xtest, x11_clipboard, active_window, x11_window}},
      // The toolkit on X11 (the program under XWayland) keeps the X11 paths whatever the compositor offers.
      {"xwayland", {false, all, true}, {x, grab_key, xinput2, xtest, x11_clipboard, active_window, x11_window}},
      {"wlroots", {true, all, true}, {w, none, none, virtual_keyboard, data_control, foreign_toplevel, layer_shell}},
      {"wlroots without XWayland",
       {true, all, false},
       {w, none, none, virtual_keyboard, data_control, foreign_toplevel, layer_shell}},
      // A compositor with none of them (GNOME's): the X11 ones through XWayland, a normal window,
      // and the focused application from the accessibility bus, which needs no X display.
      {"bare compositor",
       {true, {true, false, false, false, false}, true},
       {w, none, none, xtest, x11_clipboard, atspi_focus, xdg_toplevel}},
      {"bare compositor without XWayland",
       {true, {true, false, false, false, false}, false},
       {w, none, none, none, none, atspi_focus, xdg_toplevel}},
      // Without a seat there is no keyboard to type on and no selection to hold.
      {"no seat", {true, no_seat, true}, {w, none, none, xtest, x11_clipboard, foreign_toplevel, layer_shell}},
      // Without the window list the accessibility bus tells the focused application, and the
      // virtual keyboard still types the paste.
      {"no window list",
       {true, no_window_list, true},
       {w, none, none, virtual_keyboard, data_control, atspi_focus, layer_shell}},
      // The portal's keyboard reaches every window where the compositor has no virtual keyboard of
      // its own (GNOME, KDE Plasma); where it has one, or in an X11 session, the portal is not used.
      {"bare compositor with the portal",
       {true, {true, false, false, false, false}, true, true},
       {w, none, none, portal_keyboard, x11_clipboard, atspi_focus, xdg_toplevel}},
      {"wlroots with the portal",
       {true, all, true, true},
       {w, none, none, virtual_keyboard, data_control, foreign_toplevel, layer_shell}},
      {"x11 with the portal",
       {false, {}, true, true},
       {x, grab_key, xinput2, xtest, x11_clipboard, active_window, x11_window}},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.offers), c.expected) << c.name;
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
