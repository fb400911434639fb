// Which mode shortcuts the modes may carry beside the recording shortcuts, and a registration
// that another program refuses part-way.
#include <gtest/gtest.h>

#include "quorin/platform/sim/sim_desktop.h"
#include "shell/modes/mode_shortcuts.h"
#include "shell/preferences/preferences.h"

namespace quorin::desktop::testing {
namespace {

api::ModeSettings modes_with(std::vector<std::optional<std::string>> shortcuts) {
  api::ModeSettings modes;
  for (std::size_t i = 0; i < shortcuts.size(); ++i) {
    api::ModeProfile p;
    p.id = "mode-" + std::to_string(i);
    p.shortcut = shortcuts[i];
    modes.profiles.push_back(p);
  }
  return modes;
}

TEST(ModeShortcutRulesTest, EachModeShortcutIsAKeyShortcutOfItsOwn) {
  Preferences defaults;  // Ctrl+Shift+F9 records, Ctrl+Shift+F10 cancels
  Preferences win_alt;
  win_alt.recording = "Win+Alt";
  struct Case {
    Preferences preferences;
    std::vector<std::optional<std::string>> shortcuts;
    std::string message;  // empty: accepted
  };
  const std::vector<Case> cases{
      {defaults, {std::nullopt, "Ctrl+Alt+M"}, ""},
      {defaults, {""}, "Use at least one modifier key."},
      {defaults, {"Win+Alt"}, std::string(kModeShortcutNeedsKey)},
      {defaults, {"Ctrl+Alt"}, "Modifier-only shortcuts must include Win and another modifier."},
      {defaults, {"Ctrl+Shift+F9"}, std::string(kModeShortcutNotUnique)},
      {defaults, {"Ctrl+Alt+M", "ctrl+alt+m"}, std::string(kModeShortcutNotUnique)},
      {win_alt, {"Win+Alt+M"}, std::string(kModeShortcutModifierConflict)},
      {win_alt, {"Win+Ctrl+M"}, ""},
  };
  for (const auto& c : cases) {
    auto bindings = validate_mode_shortcuts(modes_with(c.shortcuts), c.preferences);
    EXPECT_EQ(bindings ? "" : bindings.error(), c.message) << (c.shortcuts.back() ? *c.shortcuts.back() : "none");
  }
  auto two = validate_mode_shortcuts(modes_with({"Ctrl+Alt+M", std::nullopt, "Ctrl+Alt+J"}), defaults).value();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].profile_id, "mode-2");
}

TEST(ModeShortcutRulesTest, ARefusedRegistrationTakesBackWhatItRegistered) {
  platform::sim::SimDesktop desktop({}, {});
  auto bindings =
      validate_mode_shortcuts(modes_with({"Ctrl+Alt+M", "Ctrl+Alt+J", "Ctrl+Alt+K"}), Preferences{}).value();
  desktop.sim_shortcuts().hold_elsewhere(bindings[2].shortcut);
  auto refused = register_global_mode_shortcut(desktop, {}, bindings);
  EXPECT_EQ(refused.error(), kModeShortcutTaken);
  EXPECT_TRUE(desktop.sim_shortcuts().registered().empty());
  // What the old bindings already hold is not registered again; moving a shortcut registers nothing.
  bindings.pop_back();
  ASSERT_TRUE(register_global_mode_shortcut(desktop, {}, bindings));
  auto moved = bindings;
  std::swap(moved[0].profile_id, moved[1].profile_id);
  EXPECT_TRUE(register_global_mode_shortcut(desktop, bindings, moved).value().empty());
}

}  // namespace
}  // namespace quorin::desktop::testing
