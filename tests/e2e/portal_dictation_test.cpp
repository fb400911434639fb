// Dictation on a Wayland desktop whose portal gives the global shortcuts (as GNOME's and KDE
// Plasma's do): the portal's Activated and Deactivated hold the recording shortcut down and let it
// go, and the text lands in a native Wayland GTK entry; a shortcut changed in the running program
// is bound again; a portal that answers late is taken, one that never answers leaves the command
// line; a backend or a frontend that ends and comes back gives the shortcuts again. Runs on the
// Wayland test desktop.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "cloud_fake.h"
#include "dictation_commands.h"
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
  // The program set up, transcribing what `speech` says through `cloud`.
  void start_transcribing(fakes::CloudFake& cloud) {
    ASSERT_TRUE(configure_cloud(root));
    ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
    cloud.set_transcript(kSaid);
    start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
    ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
    ASSERT_TRUE(program->running()) << log();
  }
  // What `target` holds after a dictation through the portal's recording shortcut, held while the
  // speech plays and then ended by `let_go`.
  std::string dictated(TargetApp& target, const std::function<void()>& let_go) {
    if (!activate_until_capturing(kPortalId)) return "no recording";
    auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
    if (!fed) return fed.error();
    let_go();
    std::string text;
    eventually(
        [&] {
          text = target.state()["first"];
          return text != kBefore;
        },
        60s);
    return text;
  }
  // A hold of the recording shortcut records, and its release ends the recording.
  void hold_and_release() {
    auto capture = activate_until_capturing(kPortalId);
    ASSERT_TRUE(capture) << log();
    portal->command(std::string("deactivate ") + kPortalId);
    EXPECT_TRUE(eventually([&] { return capture_states(root)[*capture] != "capturing"; }, 30s)) << log();
  }
  // What the main page logged with this event, once it has.
  std::optional<quorin::json::Value> logged(const std::string& event) {
    std::optional<quorin::json::Value> found;
    eventually([&] { return (found = page_event(event)).has_value() || !program->running(); });
    return found;
  }

  const fs::path speech = tmp / "speech.wav";
};

// Behind the portal too, the launcher says what the program did with each command: a script's
// stop then start act in its order, and a command the program, frozen, did not take in time is
// told as not taken and never runs.
TEST_F(PortalDictationTest, TheLauncherSaysWhatTheProgramDidWithEachCommand) {
  start_program({});
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); })) << log();
  const std::vector<std::string> env{"XDG_DATA_HOME=" + xdg.string()};
  expect_commands_told_truly(*program, root, env, log_file);
}

TEST_F(PortalDictationTest, HoldToTalkThroughThePortalIsPastedIntoANativeEntry) {
  fakes::CloudFake cloud;
  ASSERT_NO_FATAL_FAILURE(start_transcribing(cloud));
  // The recording and cancel shortcuts of the preferences, bound as the desktop's preferred triggers.
  ASSERT_TRUE(bound()) << portal->answer("bound", "bound");
  EXPECT_TRUE(eventually([&] {
    return log().find(" shortcuts=org.freedesktop.portal.GlobalShortcuts ") != std::string::npos;
  })) << log();
  // The desktop's dialogs belong to the program's window, as the compositor exported it.
  EXPECT_TRUE(portal->answer("bound", "parent").starts_with("parent wayland:")) << portal->answer("bound", "parent");

  // GTK takes the compositor over XWayland where both are there: a native Wayland window.
  TargetApp target(kBefore, "Portal target");
  ASSERT_TRUE(focused("Portal target"));

  EXPECT_EQ(dictated(target, [&] { portal->command(std::string("deactivate ") + kPortalId); }),
            std::string(kBefore) + kSaid)
      << log();
  EXPECT_EQ(cloud.count(fakes::Endpoint::openai_transcription), 1u);
  stop_program();
}

// The portal's backend ends during a hold behind Debian's frontend, which keeps the session and
// says nothing: the hold ends as its release would (transcribed and pasted), the desktop's own
// bindings of the commands are said to serve, and a backend that comes back binds the shortcut
// again, which dictates.
TEST_F(PortalDictationTest, ABackendEndingDuringAHoldEndsItAndOneComingBackBindsAgain) {
  fakes::CloudFake cloud;
  ASSERT_NO_FATAL_FAILURE(start_transcribing(cloud));
  ASSERT_TRUE(bound()) << portal->answer("bound", "bound") << log();
  TargetApp target(kBefore, "Portal backend target");
  ASSERT_TRUE(focused("Portal backend target"));

  EXPECT_EQ(dictated(target, [&] { portal->end_backend(); }), std::string(kBefore) + kSaid) << log();
  EXPECT_NE(log().find("no global shortcuts from the desktop portal: dictation through the command line"),
            std::string::npos)
      << log();
  EXPECT_TRUE(log_has(root, "recording shortcuts through the desktop's own bindings of the dictation commands"));

  ASSERT_TRUE(portal->start_backend());
  ASSERT_TRUE(bound()) << portal->answer("bound", "bound") << log();
  hold_and_release();
  stop_program();
}

// Started at login, hidden: the program's window is not going to show, and the shortcuts are bound
// at once without it, never once a wait for it has run out; they dictate.
TEST_F(PortalDictationTest, AHiddenStartBindsTheShortcutsWithoutWaitingForTheWindow) {
  start_program({}, "", {"--autostart", "--hidden"});
  ASSERT_TRUE(bound()) << portal->answer("bound", "bound") << log();
  EXPECT_EQ(log().find("the program's window did not show in time"), std::string::npos) << log();
  EXPECT_EQ(portal->answer("bound", "parent"), "parent ");
  hold_and_release();
  stop_program();
}

// At login the portal is often restarting: a frontend that ends before its backend answered the
// session, and the one that takes its place, leave the program with the portal's shortcuts.
TEST_F(PortalDictationTest, AFrontendRestartingBeforeTheSessionIsAnsweredGivesTheShortcuts) {
  portal->command("answer CreateSession hang");
  start_program({});
  ASSERT_TRUE(eventually([&] { return portal->answer("bound", "pending ") == "pending 1" || !program->running(); }));
  ASSERT_TRUE(program->running()) << log();
  portal->command("answer CreateSession 0");
  ASSERT_TRUE(portal->restart_frontend());
  ASSERT_TRUE(bound()) << portal->answer("bound", "bound") << log();
  EXPECT_TRUE(eventually([&] {
    return log().find(" shortcuts=org.freedesktop.portal.GlobalShortcuts ") != std::string::npos;
  })) << log();
  hold_and_release();
  EXPECT_FALSE(log_has(root, "recording shortcuts through the desktop's own bindings of the dictation commands"));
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

  hold_and_release();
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

// The desktop asks the user to confirm the shortcuts, who answers after 30 s, and the portal
// answers the bind as granted but then lists none of them: nothing was bound. Neither the settings
// nor the window's notice say that a key works, and the settings say the shortcuts must be asked
// for again.
TEST_F(PortalDictationTest, ABindThePortalDoesNotListIsNeverSaidToWork) {
  portal->command("delay 30000 BindShortcuts");
  portal->command("list none");
  start_with_script(R"JS(
    const settled = await desktop((d) => d.own_shortcuts && d.shortcuts_answer !== 'asking', 'the bind');
    result.answer = settled.shortcuts_answer;
    result.assigned = settled.assigned?.recording ?? '';
    result.notice = (await until('the notice', () =>
      document.querySelector('[aria-label="Shortcuts on this desktop"]')?.innerText)) ?? '';
    window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true }));
    const settings = await until('the settings', () => document.querySelector('[role=dialog][aria-label=Settings]'));
    (await until('its shortcuts section', () =>
      [...settings.querySelectorAll('button')].find((b) => b.textContent.startsWith('Shortcuts & pasting')))).click();
    const row = await until('the shortcuts row', () =>
      [...settings.querySelectorAll('[data-section=shortcuts]:not([hidden]) .setting-row')].find(
        (r) => r.querySelector('strong')?.textContent === 'Shortcuts'));
    result.row = row.innerText;
)JS");
  auto result = logged("result");
  ASSERT_TRUE(result) << log();
  ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
  EXPECT_EQ(portal->answer("bound", "binds "), "binds 1");
  EXPECT_EQ((*result)["answer"], "failed");
  EXPECT_EQ((*result)["assigned"], "");
  EXPECT_EQ((*result)["notice"].get<std::string>().find("work everywhere"), std::string::npos) << (*result)["notice"];
  const auto row = (*result)["row"].get<std::string>();
  EXPECT_NE(row.find("Your desktop has not confirmed the shortcuts, so they do not work yet."), std::string::npos)
      << row;
  EXPECT_EQ(row.find("Works"), std::string::npos) << row;
  stop_program();
}

// The desktop asks the user to confirm the shortcuts, who answers only after a while, past the
// limits of any call of the portal's: meanwhile the settings say the desktop is asking and the
// window's notice claims no shortcut that works; once confirmed, the settings and the notice name
// the key, and it dictates.
TEST_F(PortalDictationTest, AConsentGivenLateBindsAndNothingClaimsTheKeysBefore) {
  portal->command("answer BindShortcuts hang");
  start_with_script(R"JS(
    await desktop((d) => d.own_shortcuts && d.shortcuts_answer === 'asking', 'the desktop asking');
    await bridge.invoke('e2e_log', { event: 'asking' });
    // What the window says while the desktop asks, read as often as it may change.
    result.claimed = '';
    const settled = await desktop((d) => {
      const notice = document.querySelector('[aria-label="Shortcuts on this desktop"]')?.innerText ?? '';
      if (d.shortcuts_answer === 'asking' && notice.includes('work everywhere')) result.claimed = notice;
      return d.shortcuts_answer !== 'asking';
    }, 'the consent');
    result.answer = settled.shortcuts_answer;
    result.assigned = settled.assigned?.recording ?? '';
    result.notice = (await until('the notice', () =>
      document.querySelector('[aria-label="Shortcuts on this desktop"]')?.innerText))
      ?? '';
)JS");
  ASSERT_TRUE(logged("asking")) << log();
  EXPECT_EQ(portal->answer("bound", "pending "), "pending 1");
  // The user answers the desktop's dialog long after it came up.
  portal->command("release 40000");
  auto result = logged("result");
  ASSERT_TRUE(result) << log();
  ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
  EXPECT_EQ((*result)["claimed"], "");
  EXPECT_EQ((*result)["answer"], "");
  EXPECT_EQ((*result)["assigned"], kPortalTrigger);
  EXPECT_NE((*result)["notice"].get<std::string>().find("These shortcuts work everywhere on the desktop: dictation " +
                                                        std::string(kPortalShortcut)),
            std::string::npos)
      << (*result)["notice"];
  auto capture = activate_until_capturing(kPortalId);
  ASSERT_TRUE(capture) << log() << portal->answer("bound", "bound");
  portal->command(std::string("deactivate ") + kPortalId);
  EXPECT_TRUE(eventually([&] { return capture_states(root)[*capture] != "capturing"; }, 30s)) << log();
  stop_program();
}

}  // namespace
}  // namespace quorin::e2e
