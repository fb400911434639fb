// The preferences record: its reading rules, checks and JSON form; the shortcut texts; the theme.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "shell/preferences/preferences.h"
#include "shell/preferences/preferences_file.h"
#include "shell/preferences/shortcut_text.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

struct StateFolder {
  StateFolder() { fs::create_directories(tmp.path() / "State"); }
  void write(const std::string& name, std::string_view text) {
    std::ofstream(tmp.path() / "State" / name, std::ios::binary) << text;
  }
  std::expected<Preferences, std::string> load() const { return load_preferences(tmp.path()); }
  quorin::testing::TempDir tmp;
};

Preferences with(const std::function<void(Preferences&)>& change) {
  Preferences p;
  change(p);
  return p;
}

// Every rule a stored or submitted record is read by: the file, the older files, the checks.
TEST(PreferencesRecordTest, ReadingRules) {
  const std::string invalid(kInvalidPreferences);
  struct Case {
    const char* name;
    std::optional<std::string> file;       // State/preferences.json
    std::optional<std::string> shortcuts;  // State/shortcuts.json
    std::optional<std::string> overlay;    // State/overlay.json
    std::expected<Preferences, std::string> expected;
  };
  const Case cases[] = {
      {"no files: the defaults", {}, {}, {}, Preferences{}},
      {"empty object: the defaults", "{}", {}, {}, Preferences{}},
      {"the file wins over older files", "{}", R"({"Recording":"Ctrl+Alt+R"})", "{}", Preferences{}},
      {"compact false", R"({"compact":false})", {}, {}, with([](auto& p) { p.scale = 1.2; })},
      {"compact true", R"({"compact":true})", {}, {}, Preferences{}},
      {"compact beside scale", R"({"compact":false,"scale":2.0})", {}, {}, with([](auto& p) { p.scale = 2.0; })},
      {"overlay_enabled false", R"({"overlay_enabled":false})", {}, {}, with([](auto& p) { p.visibility = "off"; })},
      {"overlay_enabled beside visibility",
       R"({"overlay_enabled":false,"visibility":"always"})",
       {},
       {},
       with([](auto& p) { p.visibility = "always"; })},
      {"unknown key", R"({"theme":"dark"})", {}, {}, std::unexpected(invalid)},
      {"not JSON", "{", {}, {}, std::unexpected(invalid)},
      {"duplicate key", R"({"toggle":true,"toggle":false})", {}, {}, std::unexpected(invalid)},
      {"not an object", "[]", {}, {}, std::unexpected(invalid)},
      {"wrong type", R"({"toggle":"yes"})", {}, {}, std::unexpected(invalid)},
      {"null for a plain field", R"({"scale":null})", {}, {}, std::unexpected(invalid)},
      {"integer scale", R"({"scale":2})", {}, {}, with([](auto& p) { p.scale = 2.0; })},
      {"fractional hold", R"({"completion_hold_ms":1200.0})", {}, {}, std::unexpected(invalid)},
      {"negative hold", R"({"completion_hold_ms":-1})", {}, {}, std::unexpected(invalid)},
      {"position", R"({"position":[-5,7]})", {}, {}, with([](auto& p) {
         p.position = PanelPosition{-5, 7};
       })},
      {"position null", R"({"position":null})", {}, {}, Preferences{}},
      {"position of one", R"({"position":[1]})", {}, {}, std::unexpected(invalid)},
      {"position past 32 bits", R"({"position":[2147483648,0]})", {}, {}, std::unexpected(invalid)},
      {"panel colours mixed case",
       R"({"panel_colors":{"background":"#A0b1C2","wave":"#ffffff"}})",
       {},
       {},
       with([](auto& p) {
         p.panel_colors = PanelColors{"#A0b1C2", "#ffffff"};
       })},
      {"panel colours null", R"({"panel_colors":null})", {}, {}, Preferences{}},
      {"panel colours short",
       R"({"panel_colors":{"background":"#abc","wave":"#ffffff"}})",
       {},
       {},
       std::unexpected(invalid)},
      {"panel colours without #",
       R"({"panel_colors":{"background":"a0b1c2f","wave":"#ffffff"}})",
       {},
       {},
       std::unexpected(invalid)},
      {"panel colours six bytes",
       R"({"panel_colors":{"background":"#a0b1c","wave":"#ffffff"}})",
       {},
       {},
       std::unexpected(invalid)},
      {"panel colours one key", R"({"panel_colors":{"background":"#a0b1c2"}})", {}, {}, std::unexpected(invalid)},
      {"panel colours extra key",
       R"({"panel_colors":{"background":"#a0b1c2","wave":"#ffffff","x":1}})",
       {},
       {},
       std::unexpected(invalid)},
      {"same chord in another order", R"({"cancel":"Shift+Ctrl+F9"})", {}, {}, std::unexpected(invalid)},
      {"same chord in another case", R"({"cancel":" ctrl + shift + f9 "})", {}, {}, std::unexpected(invalid)},
      {"bad shortcut text", R"({"recording":"Ctrl+F12"})", {}, {}, std::unexpected(std::string(kBadKey))},
      {"bad cancel text", R"({"cancel":"Ctrl+Alt"})", {}, {}, std::unexpected(std::string(kModifierOnlyNeedsWin))},
      {"paste_into case", R"({"paste_into":"Start"})", {}, {}, std::unexpected(invalid)},
      {"placement", R"({"placement":"remembered"})", {}, {}, with([](auto& p) { p.placement = "remembered"; })},
      {"bad placement", R"({"placement":"left"})", {}, {}, std::unexpected(invalid)},
      {"bad visibility", R"({"visibility":"never"})", {}, {}, std::unexpected(invalid)},
      {"scale 0.75", R"({"scale":0.75})", {}, {}, with([](auto& p) { p.scale = 0.75; })},
      {"scale 2.5", R"({"scale":2.5})", {}, {}, with([](auto& p) { p.scale = 2.5; })},
      {"scale 0.74", R"({"scale":0.74})", {}, {}, std::unexpected(invalid)},
      {"scale 2.51", R"({"scale":2.51})", {}, {}, std::unexpected(invalid)},
      {"hold 300", R"({"completion_hold_ms":300})", {}, {}, with([](auto& p) { p.completion_hold_ms = 300; })},
      {"hold 60000", R"({"completion_hold_ms":60000})", {}, {}, with([](auto& p) { p.completion_hold_ms = 60000; })},
      {"hold 299", R"({"completion_hold_ms":299})", {}, {}, std::unexpected(invalid)},
      {"hold 60001", R"({"completion_hold_ms":60001})", {}, {}, std::unexpected(invalid)},
      // The older files, read only while the preferences file does not exist.
      {"older shortcuts", {}, R"({"Recording":"Alt+Win","Cancel":"Ctrl+Alt+X","Mode":"Toggle"})", {}, with([](auto& p) {
         p.recording = "Alt+Win";
         p.cancel = "Ctrl+Alt+X";
         p.toggle = true;
       })},
      {"older mode in lower case", {}, R"({"Mode":"toggle"})", {}, Preferences{}},
      {"older shortcuts of other types", {}, R"({"Recording":5,"Mode":true})", {}, Preferences{}},
      {"older shortcuts not JSON", {}, "{", {}, Preferences{}},
      {"older overlay, Enabled only", {}, {}, R"({"Enabled":true})", with([](auto& p) {
         p.scale = 1.2;
         p.completion_hold_ms = 1800;
       })},
      {"older overlay, every field",
       {},
       {},
       R"({"Enabled":false,"Size":"Compact","Motion":"Reduced","Placement":"TopCenter","CompletionHoldMs":5000,"AutoDismissCompleted":false})",
       with([](auto& p) {
         p.visibility = "off";
         p.reduced_motion = true;
         p.placement = "top";
         p.completion_hold_ms = 5000;
         p.auto_dismiss = false;
       })},
      {"older overlay, values of other types",
       {},
       {},
       R"({"Enabled":0,"CompletionHoldMs":"5000","AutoDismissCompleted":1})",
       with([](auto& p) {
         p.scale = 1.2;
         p.completion_hold_ms = 1800;
       })},
      {"older overlay not JSON", {}, {}, "not json", Preferences{}},
      {"older overlay failing a check", {}, {}, R"({"CompletionHoldMs":100})", std::unexpected(invalid)},
      {"older shortcuts failing a check", {}, R"({"Recording":"Ctrl+Shift+F10"})", {}, std::unexpected(invalid)},
  };
  for (const auto& c : cases) {
    StateFolder state;
    if (c.file) state.write("preferences.json", *c.file);
    if (c.shortcuts) state.write("shortcuts.json", *c.shortcuts);
    if (c.overlay) state.write("overlay.json", *c.overlay);
    EXPECT_EQ(state.load(), c.expected) << c.name;
    // Loading never writes: no preferences file appears, the older files stay as they were.
    EXPECT_EQ(fs::exists(preferences_path(state.tmp.path())), c.file.has_value()) << c.name;
  }
}

TEST(PreferencesRecordTest, UnreadableFileIsReportedAsSuch) {
  StateFolder state;
  fs::create_directories(preferences_path(state.tmp.path()));  // exists, cannot be read as a file
  EXPECT_EQ(state.load(), std::unexpected(std::string(kCannotReadPreferences)));
}

TEST(PreferencesRecordTest, JsonFormRoundTrips) {
  EXPECT_EQ(to_json_text(Preferences{}),
            R"({"recording":"Ctrl+Shift+F9","cancel":"Ctrl+Shift+F10","toggle":false,"paste_into":"stop",)"
            R"("preserve_clipboard":false,"private_clipboard":false,"visibility":"recording","placement":"bottom",)"
            R"("position":null,"scale":1.0,"reduced_motion":false,"completion_hold_ms":1200,"auto_dismiss":true,)"
            R"("panel_colors":null})");
  Preferences full = with([](auto& p) {
    p.position = PanelPosition{-1920, 40};
    p.scale = 1.25;
    p.panel_colors = PanelColors{"#102030", "#ABCDEF"};
  });
  auto parsed = json::parse_strict(to_json_text(full));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(read_preferences(*parsed), full);
}

TEST(PreferencesRecordTest, ShortcutTexts) {
  using Codes = std::expected<KeyCodes, std::string>;
  auto fail = [](std::string_view m) { return Codes(std::unexpected(std::string(m))); };
  struct Case {
    std::string text;
    Codes codes;
  };
  const Case cases[] = {
      {"Ctrl+Shift+F9", KeyCodes{17, 16, 120}},
      {"ctrl+shift+f9", KeyCodes{17, 16, 120}},
      {" CTRL + SHIFT + F9 ", KeyCodes{17, 16, 120}},
      {"Shift+Ctrl+A", KeyCodes{16, 17, 65}},
      {"Control+Alt+7", KeyCodes{17, 18, 55}},
      {"Win+Alt", KeyCodes{91, 18}},
      {"Alt+Win", KeyCodes{18, 91}},
      {"Meta+Shift", KeyCodes{91, 16}},
      {"Ctrl+Alt", fail(kModifierOnlyNeedsWin)},
      {"Win", fail(kNeedModifier)},
      {"A", fail(kNeedModifier)},
      {"", fail(kNeedModifier)},
      {"Win+Win", fail(kDuplicateModifier)},
      {"Ctrl+Control+A", fail(kDuplicateModifier)},
      {"Win+Super", fail(kDuplicateModifier)},
      {"Ctrl+A+Shift", fail(kBadModifier)},
      {"Ctrl++A", fail(kBadModifier)},
      {"Ctrl+", fail(kBadKey)},         // an empty key part
      {"Ctrl+A+", fail(kBadModifier)},  // A stands among the modifiers
      {"Ctrl+F12", fail(kBadKey)},
      {"Ctrl+Alt+F7", fail(kConsoleSwitchKey)},
      {"Win+Alt+Ctrl+F1", fail(kConsoleSwitchKey)},
      {"Ctrl+Alt+Shift+F7", KeyCodes{17, 18, 16, 118}},  // Shift takes the key off the console switch
      {"Ctrl+Alt+F13", KeyCodes{17, 18, 124}},
      {"Ctrl+F24", KeyCodes{17, 135}},
      {"Ctrl+F25", fail(kBadKey)},
      {"Ctrl+F0", fail(kBadKey)},
      {"Ctrl+F05", KeyCodes{17, 116}},
      {"Ctrl+Esc", fail(kBadKey)},
      {"Ctrl+Escape", KeyCodes{17, 27}},
      {"Ctrl+Space", KeyCodes{17, 32}},
      {"Alt+Backspace", KeyCodes{18, 8}},
      {"Ctrl+" + std::string(74, ' ') + "A", KeyCodes{17, 65}},        // 80 bytes
      {"Ctrl+" + std::string(75, ' ') + "A", fail(kInvalidShortcut)},  // 81 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(parse_modifier_only_shortcut(c.text), c.codes) << '"' << c.text << '"';
}

TEST(PreferencesRecordTest, RegisteredFormOfShortcutTexts) {
  using platform::KeyChord;
  using Answer = std::expected<std::optional<KeyChord>, std::string>;
  struct Case {
    const char* text;
    Answer answer;
  };
  const Case cases[] = {
      {"Ctrl+Shift+F9", KeyChord{KeyChord::ctrl | KeyChord::shift, 120}},
      {"Win+Shift+A", KeyChord{KeyChord::super | KeyChord::shift, 'A'}},  // renamed Super
      {"win+Shift+A", std::unexpected(std::string(kInvalidShortcut))},    // only "Win" is renamed
      {"Meta+Shift+A", std::unexpected(std::string(kInvalidShortcut))},
      {"Win+Ctrl", std::nullopt},  // modifier-only: watched, never registered
      {"Ctrl+Alt", std::unexpected(std::string(kModifierOnlyNeedsWin))},
      {"Ctrl+F12", std::unexpected(std::string(kBadKey))},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shortcut(c.text), c.answer) << c.text;
  EXPECT_TRUE(is_modifier_only_shortcut("Ctrl"));
  EXPECT_FALSE(is_modifier_only_shortcut("Ctrl+"));
  EXPECT_FALSE(is_modifier_only_shortcut(""));
}

TEST(PreferencesRecordTest, ThemeRules) {
  const char* good = R"({"kind":"dark","bg":"#abc","border":"#abcd","text":"#aabbcc","text_muted":"#aabbccdd",)"
                     R"("accent":"#000","accent_text":"#FFF","surface":"#123456","danger":"#f00"})";
  auto theme = read_overlay_theme(*json::parse_strict(good));
  ASSERT_TRUE(theme) << theme.error();
  EXPECT_TRUE(validate_theme(*theme));
  EXPECT_EQ(to_json_text(*theme), good);

  struct Case {
    const char* name;
    std::function<void(OverlayTheme&)> change;
    std::expected<void, std::string> expected;
  };
  const Case cases[] = {
      {"window", [](auto& t) { t.window = "#202020"; }, {}},
      {"kind in capitals", [](auto& t) { t.kind = "Dark"; }, std::unexpected(std::string(kInvalidTheme))},
      {"five digits", [](auto& t) { t.bg = "#abcde"; }, std::unexpected(std::string(kInvalidThemeColour))},
      {"empty", [](auto& t) { t.danger = ""; }, std::unexpected(std::string(kInvalidThemeColour))},
      {"no #", [](auto& t) { t.surface = "aabbcc"; }, std::unexpected(std::string(kInvalidThemeColour))},
      {"not hex", [](auto& t) { t.text = "#gggggg"; }, std::unexpected(std::string(kInvalidThemeColour))},
      {"bad window", [](auto& t) { t.window = "#12"; }, std::unexpected(std::string(kInvalidThemeColour))},
  };
  for (const auto& c : cases) {
    OverlayTheme t = *theme;
    c.change(t);
    EXPECT_EQ(validate_theme(t), c.expected) << c.name;
  }

  auto with_key = [&](std::string_view extra) {
    std::string text = good;
    text.insert(text.size() - 1, extra);
    return read_overlay_theme(*json::parse_strict(text));
  };
  EXPECT_TRUE(with_key(R"(,"window":null)"));
  EXPECT_FALSE(with_key(R"(,"shadow":"#000")"));
  EXPECT_FALSE(with_key(R"(,"window":5)"));
  EXPECT_FALSE(read_overlay_theme(*json::parse_strict(R"({"kind":"dark"})")));
}

}  // namespace
}  // namespace quorin::desktop
