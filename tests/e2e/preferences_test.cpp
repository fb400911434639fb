// Preferences saved by the main page of the real program: a new recording shortcut works at once,
// the old one no longer does, and the new one is still there after a restart.
#include <signal.h>

#include <fstream>

#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

using PreferencesProgramTest = DesktopProgramTest;

// Runs in the main page: reads the preferences and saves them with a new recording shortcut, in
// toggle mode, through the page's bridge.
constexpr const char* kSaveNewShortcut = R"JS((async () => {
  const bridge = window.__QUORIN__;
  const current = await bridge.invoke('preferences_get');
  await bridge.invoke('preferences_save', { preferences: { ...current, recording: 'Ctrl+Shift+F7', toggle: true } });
})();)JS";

TEST_F(PreferencesProgramTest, ARecordingShortcutSavedByThePageWorksAtOnceAndAfterARestart) {
  const fs::path script = tmp / "save.js";
  std::ofstream(script) << kSaveNewShortcut;
  auto saved = [&] {
    return quorin::api::read_file(root / "State" / "preferences.json").value_or("").find("\"Ctrl+Shift+F7\"") !=
           std::string::npos;
  };
  {
    auto program = start({"QUORIN_E2E_MAIN_SCRIPT=" + script.string()}, QUORIN_PAGE_HOST);
    ASSERT_TRUE(program->running());
    ASSERT_TRUE(eventually(saved)) << quorin::api::read_file(tmp / "program.log").value_or("");
    auto id = tap_until_capturing("ctrl+shift+F7");
    ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
    ASSERT_TRUE(keys->tap("ctrl+shift+F7"));
    ASSERT_TRUE(eventually([&] { return stopped(*id); }, 20s)) << captures()[*id];
    // The old shortcut has been let go: pressing it starts nothing.
    ASSERT_TRUE(keys->tap("ctrl+shift+F9"));
    EXPECT_FALSE(eventually([&] { return capturing().has_value(); }, 3s));
    // Nothing else was captured (the tap's own capture may be gone: one with no audio is not kept).
    auto made = captures();
    made.erase(*id);
    EXPECT_TRUE(made.empty());
    program->signal(SIGTERM);
    ASSERT_EQ(program->wait(30s), 0);
  }
  auto program = start();
  ASSERT_TRUE(program->running());
  auto id = tap_until_capturing("ctrl+shift+F7");
  ASSERT_TRUE(id) << quorin::api::read_file(tmp / "program.log").value_or("");
  ASSERT_TRUE(keys->tap("ctrl+shift+F7"));
  EXPECT_TRUE(eventually([&] { return stopped(*id); }, 20s)) << captures()[*id];
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
