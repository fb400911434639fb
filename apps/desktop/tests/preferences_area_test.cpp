// Changing the preferences while the shell runs: the page commands, the tray's panel switch, the
// panel's drags, and the shortcut registration that follows each save.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <set>

#include "lib/store.h"
#include "shell/preferences/preferences_area.h"
#include "shell/preferences/preferences_commands.h"
#include "shell/preferences/preferences_file.h"
#include "shell_fixture.h"
#include "startup/window_events.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using platform::KeyChord;

KeyChord chord(std::string_view text) { return *platform::parse_key_chord(text); }

// The global shortcut registration as the simulated desktop would answer it.
struct Registrar {
  std::vector<KeyChord> held_elsewhere;
  std::vector<KeyChord> registered;
  std::vector<std::string> log;
  std::vector<Preferences> observed;

  ShortcutSubscriber subscriber() {
    return {[this](const KeyChord& c, const Preferences&) {
              if (std::ranges::find(held_elsewhere, c) != held_elsewhere.end()) return false;
              registered.push_back(c);
              log.push_back("register");
              return true;
            },
            [this](const KeyChord& c) {
              std::erase(registered, c);
              log.push_back("unregister");
            },
            [this](const Preferences& p) { observed.push_back(p); }};
  }
};

struct PreferencesFixture : ShellFixture {
  explicit PreferencesFixture(Preferences initial = {}) {
    fs::create_directories(tmp.path() / "State");
    shell->preferences = std::make_shared<PreferencesArea>(tmp.path(), initial, desktop, shell->maintenance);
    connect_preferences(*shell->preferences, {}, shell->window_place_context);
    PreferencesNeighbours n;
    n.dictation_active = [this]() -> std::expected<bool, std::string> {
      ++activity_asked;
      return recording;
    };
    n.mode_owns_chord = [this](const KeyChord& c) { return std::ranges::find(mode_chords, c) != mode_chords.end(); };
    n.window_background = [this](const std::string& colour) { backgrounds.push_back(colour); };
    shell->preferences->set_neighbours(std::move(n));
    for (const auto* text : {&initial.recording, &initial.cancel})
      if (auto c = platform::parse_key_chord(*text)) registrar.registered.push_back(*c);
    shell->preferences->subscribe(registrar.subscriber());
  }

  platform::sim::SimAnswer save(const Preferences& p) {
    return call("main", "preferences_save", R"({"preferences":)" + to_json_text(p) + "}");
  }
  std::optional<std::string> stored() {
    auto text = api::read_file(preferences_path(tmp.path()));
    return text ? std::optional(*text) : std::nullopt;
  }
  std::vector<std::string> panel_events(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : window("overlay")->emitted())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }

  Registrar registrar;
  std::optional<TrySemaphore::Permit> held;
  bool recording{false};
  int activity_asked{0};
  std::vector<KeyChord> mode_chords;
  std::vector<std::string> backgrounds;
};

TEST(PreferencesAreaTest, GetAnswersTheCurrentRecord) {
  Preferences p;
  p.toggle = true;
  PreferencesFixture f(p);
  auto answer = f.call("main", "preferences_get");
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(read_preferences(*json::parse_strict(answer.value)), p);
  EXPECT_EQ(f.call("overlay", "preferences_get").value, "Untrusted document.");
}

TEST(PreferencesAreaTest, SavingAShortcutRegistersTheNewOneAndLetsTheOldGo) {
  PreferencesFixture f;
  Preferences next;
  next.recording = "Ctrl+Alt+R";
  auto answer = f.save(next);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(f.registrar.log, (std::vector<std::string>{"register", "unregister"}));
  EXPECT_EQ(f.registrar.registered, (std::vector{chord("Ctrl+Shift+F10"), chord("Ctrl+Alt+R")}));
  ASSERT_EQ(f.registrar.observed.size(), 1u);
  EXPECT_EQ(f.registrar.observed[0].recording, "Ctrl+Alt+R");
  EXPECT_EQ(f.shell->preferences->current().recording, "Ctrl+Alt+R");
  EXPECT_EQ(f.stored(), to_json_text(f.shell->preferences->current()));
  EXPECT_EQ(f.panel_events("quorin-preferences"), std::vector{to_json_text(f.shell->preferences->current())});
  // A restart reads what was saved.
  EXPECT_EQ(load_preferences(f.tmp.path()), f.shell->preferences->current());
}

TEST(PreferencesAreaTest, SaveRefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void(PreferencesFixture&, Preferences&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"invalid record", [](auto&, auto& p) { p.cancel = "Shift+Ctrl+F9"; }, std::string(kInvalidPreferences)},
      {"shortcut message", [](auto&, auto& p) { p.recording = "Ctrl+F12"; },
       "Use a letter, digit, function key (except F12), Space, Escape or Backspace."},
      {"maintenance busy",
       [](auto& f, auto& p) {
         f.held = f.shell->maintenance.try_acquire();
         p.scale = 2.0;
       },
       std::string(kMaintenanceBusy)},
      {"shortcut change while recording",
       [](auto& f, auto& p) {
         f.recording = true;
         p.recording = "Ctrl+Alt+R";
       },
       std::string(kFinishRecordingFirst)},
      {"shortcut of a mode",
       [](auto& f, auto& p) {
         f.mode_chords.push_back(chord("Ctrl+Alt+M"));
         p.recording = "Ctrl+Alt+M";
       },
       std::string(kShortcutOfMode)},
      {"shortcut held by another application",
       [](auto& f, auto& p) {
         f.registrar.held_elsewhere.push_back(chord("Ctrl+Alt+2"));
         p.recording = "Ctrl+Alt+1";
         p.cancel = "Ctrl+Alt+2";
       },
       std::string(kShortcutInUse)},
      {"file cannot be written",
       [](auto& f, auto& p) {
         fs::remove_all(f.tmp.path() / "State");
         p.recording = "Ctrl+Alt+1";
       },
       std::string(kCouldNotSavePreferences)},
  };
  for (const auto& c : cases) {
    PreferencesFixture f;
    const auto before = f.registrar.registered;
    Preferences next;
    c.arrange(f, next);
    EXPECT_EQ(f.save(next).value, c.message) << c.name;
    EXPECT_EQ(f.shell->preferences->current(), Preferences{}) << c.name;
    EXPECT_EQ(f.stored(), std::nullopt) << c.name;
    EXPECT_EQ(f.registrar.registered, before) << c.name;  // whatever was registered on the way is let go
    EXPECT_TRUE(f.registrar.observed.empty()) << c.name;
    EXPECT_TRUE(f.panel_events("quorin-preferences").empty()) << c.name;
  }
}

TEST(PreferencesAreaTest, ChangesWithoutNewShortcutsTouchNoRegistration) {
  PreferencesFixture f;
  f.recording = true;  // the recorder is not asked when the texts stay
  Preferences next;
  next.visibility = "always";
  ASSERT_TRUE(f.save(next).ok);
  EXPECT_EQ(f.activity_asked, 0);
  EXPECT_TRUE(f.registrar.log.empty());
  EXPECT_TRUE(f.registrar.observed.empty());
  EXPECT_EQ(f.panel_events("quorin-preferences").size(), 1u);

  // Swapping the two shortcuts: both forms are registered already.
  f.recording = false;
  next.recording = "Ctrl+Shift+F10";
  next.cancel = "Ctrl+Shift+F9";
  ASSERT_TRUE(f.save(next).ok);
  EXPECT_TRUE(f.registrar.log.empty());
  EXPECT_EQ(f.registrar.observed.size(), 1u);
}

TEST(PreferencesAreaTest, ModifierOnlyShortcutsAreObservedNotRegistered) {
  PreferencesFixture f;
  Preferences next;
  next.recording = "Win+Alt";
  ASSERT_TRUE(f.save(next).ok);
  EXPECT_EQ(f.registrar.log, std::vector<std::string>{"unregister"});
  ASSERT_EQ(f.registrar.observed.size(), 1u);
  EXPECT_EQ(f.registrar.observed[0].recording, "Win+Alt");
}

TEST(PreferencesAreaTest, AMissingPositionNeverClearsTheRememberedOne) {
  PreferencesFixture f;
  f.window("overlay")->move_to({300, 400});
  Preferences next;
  next.placement = "remembered";
  ASSERT_TRUE(f.save(next).ok);
  EXPECT_EQ(f.shell->preferences->current().position, (PanelPosition{300, 400}));  // the panel's own place

  next.position = PanelPosition{10, 20};
  ASSERT_TRUE(f.save(next).ok);
  next.position.reset();
  next.scale = 1.5;
  ASSERT_TRUE(f.save(next).ok);
  EXPECT_EQ(f.shell->preferences->current().position, (PanelPosition{10, 20}));
}

TEST(PreferencesAreaTest, PanelDragsAreRememberedOnlyForRememberedPlacement) {
  PreferencesFixture f;
  auto overlay = f.window("overlay");
  overlay->move_to({50, 60});
  on_window_event(*f.shell, *overlay, platform::WindowEvent::moved);
  EXPECT_EQ(f.shell->preferences->current().position, std::nullopt);
  EXPECT_EQ(f.stored(), std::nullopt);

  Preferences next;
  next.placement = "remembered";
  next.position = PanelPosition{1, 2};
  ASSERT_TRUE(f.save(next).ok);
  overlay->move_to({70, 80});
  on_window_event(*f.shell, *overlay, platform::WindowEvent::moved);
  EXPECT_EQ(f.shell->preferences->current().position, (PanelPosition{70, 80}));
  // Written once the drag has settled.
  quorin::testing::eventually([&] { return load_preferences(f.tmp.path())->position == PanelPosition{70, 80}; });
  EXPECT_EQ(load_preferences(f.tmp.path())->position, (PanelPosition{70, 80}));
  EXPECT_EQ(f.panel_events("quorin-preferences").size(), 1u);  // a drag sends no event
}

TEST(PreferencesAreaTest, TrayPanelSwitch) {
  struct Case {
    const char* from;
    const char* to;
  };
  for (auto [from, to] : {Case{"always", "off"}, Case{"recording", "off"}, Case{"off", "recording"}}) {
    Preferences p;
    p.visibility = from;
    PreferencesFixture f(p);
    f.held = f.shell->maintenance.try_acquire();  // the switch takes no maintenance permit
    ASSERT_TRUE(f.shell->preferences->toggle_overlay_visibility());
    EXPECT_EQ(f.shell->preferences->current().visibility, to);
    EXPECT_EQ(load_preferences(f.tmp.path())->visibility, to);
    EXPECT_EQ(f.panel_events("quorin-preferences").size(), 1u);
    EXPECT_EQ(f.window("overlay")->visible(), false);
  }
  PreferencesFixture f;
  fs::remove_all(f.tmp.path() / "State");
  EXPECT_EQ(f.shell->preferences->toggle_overlay_visibility(), std::unexpected(std::string(kCouldNotSavePreferences)));
  EXPECT_EQ(f.shell->preferences->current().visibility, "recording");
}

TEST(PreferencesAreaTest, Theme) {
  PreferencesFixture f;
  const std::string theme = R"({"kind":"light","bg":"#fff","border":"#ddd","text":"#111","text_muted":"#666",)"
                            R"("accent":"#0af","accent_text":"#fff","surface":"#f8f8f8","danger":"#c00"})";
  EXPECT_EQ(f.shell->preferences->theme(), std::nullopt);
  ASSERT_TRUE(f.call("main", "preferences_theme", R"({"theme":)" + theme + "}").ok);
  EXPECT_TRUE(f.backgrounds.empty());  // no window colour: the main window is left alone
  EXPECT_EQ(f.panel_events("quorin-theme"), std::vector{theme});
  EXPECT_EQ(f.shell->preferences->theme()->kind, "light");

  std::string with_window = theme;
  with_window.insert(with_window.size() - 1, R"(,"window":"#202020")");
  ASSERT_TRUE(f.call("main", "preferences_theme", R"({"theme":)" + with_window + "}").ok);
  EXPECT_EQ(f.backgrounds, std::vector<std::string>{"#202020"});

  std::string extra = theme;
  extra.insert(extra.size() - 1, R"(,"glow":"#fff")");
  auto refused = f.call("main", "preferences_theme", R"({"theme":)" + extra + "}");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.find("preferences_theme"), std::string::npos) << refused.value;
  std::string dark = theme;
  dark.replace(dark.find("light"), 5, "Dark");
  EXPECT_EQ(f.call("main", "preferences_theme", R"({"theme":)" + dark + "}").value, kInvalidTheme);
  EXPECT_EQ(f.shell->preferences->theme()->window, "#202020");  // refusals keep the current theme
  EXPECT_FALSE(fs::exists(f.tmp.path() / "State" / "theme.json"));
}

TEST(PreferencesAreaTest, StartUpSetsAnInvalidFileAsideOnce) {
  quorin::testing::TempDir tmp;
  fs::create_directories(tmp.path() / "State");
  std::ofstream(preferences_path(tmp.path())) << R"({"recording":"Ctrl+F12"})";
  auto first = load_start_preferences(tmp.path(), 1'700'000'000'123);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->preferences, Preferences{});
  ASSERT_TRUE(first->notice);
  EXPECT_NE(first->notice->find("preferences.json.damaged-1700000000123"), std::string::npos);
  EXPECT_EQ(api::read_file(tmp.path() / "State" / "preferences.json.damaged-1700000000123"),
            R"({"recording":"Ctrl+F12"})");
  auto second = load_start_preferences(tmp.path(), 1'700'000'000'999);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->notice, std::nullopt);

  // Older files that fail the checks are left alone; the defaults apply with a notice.
  std::ofstream(tmp.path() / "State" / "overlay.json") << R"({"CompletionHoldMs":100})";
  auto legacy = load_start_preferences(tmp.path(), 1'700'000'001'000);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->preferences, Preferences{});
  EXPECT_TRUE(legacy->notice);
  EXPECT_EQ(api::read_file(tmp.path() / "State" / "overlay.json"), R"({"CompletionHoldMs":100})");
}

TEST(PreferencesAreaTest, StartUpStopsOnAFileThatCannotBeReadAndLeavesItInPlace) {
  quorin::testing::TempDir tmp;
  // Reading a folder fails the way a failing disk does: the read itself, not the content.
  const auto path = preferences_path(tmp.path());
  fs::create_directories(path / "inside");
  // Older files that would otherwise stand in for it are not read either.
  std::ofstream(tmp.path() / "State" / "shortcuts.json") << R"({"Recording":"Ctrl+F12"})";
  auto loaded = load_start_preferences(tmp.path(), 1'700'000'000'123);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Cannot read desktop preferences.");
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_FALSE(fs::exists(tmp.path() / "State" / "preferences.json.damaged-1700000000123"));
}

}  // namespace
}  // namespace quorin::desktop::testing
