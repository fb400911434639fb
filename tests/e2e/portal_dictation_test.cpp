// Dictation on a Wayland desktop whose portal gives the global shortcuts (as GNOME's and KDE
// Plasma's do): the portal's Activated and Deactivated hold the recording shortcut down and let it
// go, and the text lands in a native Wayland GTK entry; a shortcut changed in the running program
// is bound again; a portal that answers late is taken, one that never answers leaves the command
// line. Runs on the Wayland test desktop.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud_fake.h"
#include "portal_program.h"

namespace quorin::e2e {
namespace {

constexpr const char* kBefore = "Dear team, ";
constexpr const char* kSaid = "The meeting moves to Thursday.";

// Main-page script lines: `desktop(test, what)` reads the shortcuts' state as the settings do until
// TEST holds.
constexpr const char* kReadDesktop = R"JS(
  const desktop = async (test, what) => {
    const end = Date.now() + 120000;
    for (;;) {
      const d = await bridge.invoke('shortcut_desktop_get');
      if (test(d)) return d;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what + ': ' + JSON.stringify(d));
      await sleep(100);
    }
  };
)JS";

class PortalDictationTest : public PortalProgramTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_desktop(true));
    if (IsSkipped()) return;
    open_portal();
  }
  // The program with `body` run in its main page once it is set up.
  void start_with_script(const std::string& body) {
    start_program({}, logged_main_script(std::string(kReadDesktop) + body));
  }
  // What the main page logged with this event, once it has.
  std::optional<quorin::json::Value> logged(const std::string& event) {
    std::optional<quorin::json::Value> found;
    eventually([&] { return (found = page_event(event)).has_value() || !program->running(); });
    return found;
  }
};

TEST_F(PortalDictationTest, HoldToTalkThroughThePortalIsPastedIntoANativeEntry) {
  ASSERT_TRUE(configure_cloud(root));
  const auto speech = tmp / "speech.wav";
  ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
  fakes::CloudFake cloud;
  cloud.set_transcript(kSaid);
  start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
  ASSERT_TRUE(program->running()) << log();
  // The recording and cancel shortcuts of the preferences, bound as the desktop's preferred triggers.
  ASSERT_TRUE(bound()) << portal->answer("bound", "bound");
  EXPECT_TRUE(eventually([&] {
    return log().find(" shortcuts=org.freedesktop.portal.GlobalShortcuts ") != std::string::npos;
  })) << log();

  // GTK takes the compositor over XWayland where both are there: a native Wayland window.
  TargetApp target(kBefore, "Portal target");
  ASSERT_TRUE(focused("Portal target"));

  auto capture = activate_until_capturing(kPortalId);
  ASSERT_TRUE(capture) << log();
  auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
  ASSERT_TRUE(fed) << fed.error();
  portal->command(std::string("deactivate ") + kPortalId);

  std::string text;
  EXPECT_TRUE(eventually(
      [&] {
        text = target.state()["first"];
        return text != kBefore;
      },
      60s))
      << log();
  EXPECT_EQ(text, std::string(kBefore) + kSaid);
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u);
  stop_program();
}

// The user saves a new recording shortcut as the settings page does: the portal is asked to bind
// it under the same id, so the key the user gave it in the desktop stays, the settings show that
// key, and it dictates.
TEST_F(PortalDictationTest, ANewRecordingShortcutIsBoundAgainThroughThePortal) {
  constexpr const char* kNewTrigger = "CTRL+SHIFT+F7";
  // The user chose a key of their own for the program's dictation in the desktop's settings.
  portal->command(std::string("assign ") + kPortalId + " Meta+F7");
  start_with_script(R"JS(
    await desktop((d) => d.assigned?.recording === 'Meta+F7', 'the first bind');
    const current = await bridge.invoke('preferences_get');
    await bridge.invoke('preferences_save', { preferences: { ...current, recording: 'Ctrl+Shift+F7' } });
    const after = await desktop((d) => d.shortcuts_answer !== 'asking' && d.assigned?.recording, 'the new bind');
    result.assigned = after.assigned.recording;
    result.answer = after.shortcuts_answer;
    // The settings' shortcuts section, opened as Ctrl+, and a click do, says which key it got.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true }));
    const settings = await until('the settings', () => document.querySelector('[role=dialog][aria-label=Settings]'));
    (await until('its shortcuts section', () =>
      [...settings.querySelectorAll('button')].find((b) => b.textContent.startsWith('Shortcuts & pasting')))).click();
    result.shown = await until('the key the desktop gave', () => settings.innerText.includes('dictation Super+F7'), 30000);
    // The Recording row shows it too, as the settings show keys, and so does the window's notice
    // of the shortcuts that work here.
    result.row = settings.querySelector('[data-section=shortcuts]:not([hidden]) .key-caps')?.getAttribute('aria-label');
    result.notice = document.querySelector('[aria-label="Shortcuts on this desktop"]')?.innerText ?? '';
)JS");
  auto result = logged("result");
  ASSERT_TRUE(result) << portal->answer("bound", "bound") << log();
  ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
  EXPECT_EQ((*result)["assigned"], "Meta+F7");
  EXPECT_EQ((*result)["answer"], "");
  EXPECT_EQ((*result)["shown"], true);
  EXPECT_EQ((*result)["row"], "Super+F7");
  EXPECT_NE(
      (*result)["notice"].get<std::string>().find("These shortcuts work everywhere on the desktop: dictation Super+F7"),
      std::string::npos)
      << (*result)["notice"];
  // One bind more, with the new shortcut as preferred trigger of the same id.
  const auto bound = portal->answer("bound", "bound");
  EXPECT_NE(bound.find(std::string(kPortalId) + "=" + kNewTrigger), std::string::npos) << bound;
  EXPECT_EQ(bound.find(kPortalTrigger), std::string::npos) << bound;
  EXPECT_EQ(portal->answer("bound", "binds "), "binds 2");

  auto capture = activate_until_capturing(kPortalId);
  ASSERT_TRUE(capture) << log();
  portal->command(std::string("deactivate ") + kPortalId);
  EXPECT_TRUE(eventually([&] { return capture_states(root)[*capture] != "capturing"; }, 30s)) << log();
  stop_program();
}

// The portal's session is asked at start and answers late, or never: the program is up and its
// settings say it waits meanwhile; the late answer gives the portal's shortcuts, no answer leaves
// the dictation commands, with a word in the log and the settings.
TEST_F(PortalDictationTest, APortalAnsweringLateOrNeverLeavesTheProgramWorking) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "late" : "never");
    std::filesystem::remove(pages);
    portal->command("answer CreateSession hang");
    start_with_script(R"JS(
    const first = await bridge.invoke('shortcut_desktop_get');
    await bridge.invoke('e2e_log', { event: 'up', answer: first.shortcuts_answer, own: first.own_shortcuts });
    const settled = await desktop((d) => d.shortcuts_answer !== 'asking', 'the portal');
    result.shortcuts = settled.shortcuts;
    result.answer = settled.shortcuts_answer;
    result.own = settled.own_shortcuts;
    // Without the portal a new recording shortcut is still saved: nothing holds it.
    if (settled.shortcuts_answer === 'silent') {
      const current = await bridge.invoke('preferences_get');
      await bridge.invoke('preferences_save', { preferences: { ...current, recording: 'Ctrl+Shift+F7' } });
      result.saved = (await bridge.invoke('preferences_get')).recording;
      // The window owes the notice of the commands until the desktop runs one.
      await bridge.invoke('e2e_log', { event: 'silent', notice: settled.notice });
      result.after = (await desktop((d) => d.notice === '', 'the notice to go once a command came')).notice;
    }
)JS");
    // Set up and showing its pages while the portal has not answered.
    auto up = logged("up");
    ASSERT_TRUE(up) << log();
    EXPECT_EQ((*up)["answer"], "asking");
    EXPECT_EQ((*up)["own"], false);
    EXPECT_EQ(portal->answer("bound", "pending "), "pending 1");
    if (answers) {
      portal->command("answer CreateSession 0");
      portal->command("release");
    } else {
      auto silent = logged("silent");
      ASSERT_TRUE(silent) << log();
      EXPECT_EQ((*silent)["notice"], "commands");
      // The command line serves.
      Program command({"--dictation", "start"}, tmp / "command.log", {"GDK_BACKEND=wayland"});
      EXPECT_EQ(command.wait(60s), 0) << api::read_file(tmp / "command.log").value_or("");
      EXPECT_TRUE(eventually([&] { return capturing().has_value(); }, 60s)) << log();
    }
    auto result = logged("result");
    ASSERT_TRUE(result) << log();
    ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
    EXPECT_EQ((*result)["own"], answers);
    EXPECT_EQ((*result)["answer"], answers ? "" : "silent");
    if (answers) {
      EXPECT_EQ((*result)["shortcuts"], "org.freedesktop.portal.GlobalShortcuts");
      ASSERT_TRUE(bound()) << portal->answer("bound", "bound") << log();
      auto capture = activate_until_capturing(kPortalId);
      EXPECT_TRUE(capture) << log();
      portal->command(std::string("deactivate ") + kPortalId);
    } else {
      EXPECT_NE(log().find("the desktop portal did not answer for global shortcuts"), std::string::npos) << log();
      EXPECT_EQ((*result)["saved"], "Ctrl+Shift+F7");
      EXPECT_TRUE(log_has(root, "recording shortcuts through the desktop's own bindings of the dictation commands"));
      EXPECT_EQ((*result)["after"], "");
    }
    stop_program();
  }
}

}  // namespace
}  // namespace quorin::e2e
