// Dictation on a Wayland desktop whose portal gives the global shortcuts (as GNOME's and KDE
// Plasma's do): the portal's Activated and Deactivated hold the recording shortcut down and let it
// go, and the text lands in a native Wayland GTK entry; a shortcut changed in the running program
// is bound again; a portal that answers late is taken, one that never answers leaves the command
// line. Runs on the Wayland test desktop.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cloud_fake.h"
#include "compositor.h"
#include "dictation.h"
#include "lib/store.h"
#include "portal.h"
#include "program.h"

namespace quorin::e2e {
namespace {

using quorin::testing::desktop::Compositor;
using quorin::testing::desktop::DesktopPortal;

constexpr const char* kBefore = "Dear team, ";
constexpr const char* kSaid = "The meeting moves to Thursday.";
// The recording shortcut's id at the portal: its preferred trigger.
constexpr const char* kTrigger = "CTRL+SHIFT+F9";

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

class PortalDictationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Compositor::open();
    if (!opened) GTEST_SKIP() << opened.error();
    compositor.emplace(std::move(*opened));
    ASSERT_TRUE(quorin::testing::desktop::session()) << "needs scripts/desktop-session";
    auto started = DesktopPortal::start();
    ASSERT_TRUE(started) << started.error();
    portal = std::move(*started);
    ASSERT_TRUE(prepare_root(root));
    write_private(root / "State" / "preferences.json",
                  R"({"recording":"Ctrl+Shift+F9","toggle":false,"preserve_clipboard":true})");
  }
  std::string log() const {
    return api::read_file(tmp / "program.log").value_or("") +
           api::read_file(root / "State" / "startup.log").value_or("") + api::read_file(pages).value_or("");
  }
  // The program with `body` run in its main page once it is set up (see logged_main_script).
  void start_with_script(const std::string& body) {
    std::ofstream(tmp / "main.js") << logged_main_script(std::string(kReadDesktop) + body);
    program.emplace(std::vector<std::string>{}, tmp / "program.log",
                    std::vector<std::string>{"GDK_BACKEND=wayland", "XDG_DATA_HOME=" + xdg.string(),
                                             "QUORIN_E2E_PAGE_LOG=" + pages.string(),
                                             "QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string()},
                    QUORIN_PAGE_HOST);
  }
  // What the main page logged with this event, once it has.
  std::optional<quorin::json::Value> logged(const std::string& event) {
    std::optional<quorin::json::Value> found;
    eventually([&] {
      for (auto& [window, body] : read_page_log(pages))
        if (window == "main" && body.value("event", "") == event) found = body;
      return found.has_value() || !program->running();
    });
    return found;
  }
  // The capture being recorded.
  std::optional<std::string> capturing() const {
    for (const auto& [name, state] : capture_states(root))
      if (state == "capturing") return name;
    return std::nullopt;
  }
  // Holds the portal's shortcut `id` until a capture runs (the page may still be loading: a press
  // it did not take is let go and made again); the capture's id.
  std::optional<std::string> activate_until_capturing(const std::string& id) {
    std::optional<std::string> capture;
    for (int i = 0; i < 30 && !capture; ++i) {
      portal->command("activate " + id);
      eventually([&] { return (capture = capturing()).has_value(); }, 2s);
      if (!capture) portal->command("deactivate " + id);
    }
    return capture;
  }
  void stop_program() {
    program->signal(SIGTERM);
    EXPECT_EQ(program->wait(30s), 0) << log();
  }

  std::optional<Compositor> compositor;
  quorin::testing::TempDir tmp;
  std::unique_ptr<DesktopPortal> portal;
  // The default root, where the program is the user's single copy that commands reach.
  const fs::path xdg = tmp / "xdg";
  const fs::path root = xdg / "VarnexQuorin";
  const fs::path pages = tmp / "pages.log";
  std::optional<Program> program;
};

TEST_F(PortalDictationTest, HoldToTalkThroughThePortalIsPastedIntoANativeEntry) {
  ASSERT_TRUE(configure_cloud(root));
  const auto speech = tmp / "speech.wav";
  ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
  fakes::CloudFake cloud;
  cloud.set_transcript(kSaid);
  program.emplace(std::vector<std::string>{}, tmp / "program.log",
                  std::vector<std::string>{"GDK_BACKEND=wayland", "XDG_DATA_HOME=" + xdg.string(),
                                           "QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
  ASSERT_TRUE(program->running()) << log();
  // The recording and cancel shortcuts of the preferences, bound as the desktop's preferred triggers.
  ASSERT_TRUE(eventually([&] { return portal->answer("bound", "bound").find(kTrigger) != std::string::npos; }))
      << portal->answer("bound", "bound");
  EXPECT_TRUE(eventually([&] {
    return log().find(" shortcuts=org.freedesktop.portal.GlobalShortcuts ") != std::string::npos;
  })) << log();

  // GTK takes the compositor over XWayland where both are there: a native Wayland window.
  TargetApp target(kBefore, "Portal target");
  ASSERT_TRUE(eventually([&] {
    auto focused = compositor->focused();
    return focused && focused->title == "Portal target";
  }));

  auto capture = activate_until_capturing(kTrigger);
  ASSERT_TRUE(capture) << log();
  auto fed = quorin::testing::desktop::feed_microphone(speech, *quorin::testing::desktop::session());
  ASSERT_TRUE(fed) << fed.error();
  portal->command(std::string("deactivate ") + kTrigger);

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
// it, the settings show the key the desktop gave it, and the desktop's new shortcut dictates.
TEST_F(PortalDictationTest, ANewRecordingShortcutIsBoundAgainThroughThePortal) {
  constexpr const char* kNewTrigger = "CTRL+SHIFT+F7";
  // The desktop gives the new shortcut a key of its own choosing.
  portal->command(std::string("assign ") + kNewTrigger + " Meta+F7");
  start_with_script(R"JS(
    await desktop((d) => d.assigned?.recording === 'CTRL+SHIFT+F9', 'the first bind');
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
    result.shown = await until('the key the desktop gave', () => settings.innerText.includes('dictation Meta+F7'), 30000);
)JS");
  auto result = logged("result");
  ASSERT_TRUE(result) << log();
  ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
  EXPECT_EQ((*result)["assigned"], "Meta+F7");
  EXPECT_EQ((*result)["answer"], "");
  EXPECT_EQ((*result)["shown"], true);
  // One bind more, with the new shortcut as preferred trigger in place of the old one.
  const auto bound = portal->answer("bound", "bound");
  EXPECT_NE(bound.find(std::string(kNewTrigger) + "=" + kNewTrigger), std::string::npos) << bound;
  EXPECT_EQ(bound.find(kTrigger), std::string::npos) << bound;
  EXPECT_EQ(portal->answer("bound", "binds "), "binds 2");

  auto capture = activate_until_capturing(kNewTrigger);
  ASSERT_TRUE(capture) << log();
  portal->command(std::string("deactivate ") + kNewTrigger);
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
    }
    auto result = logged("result");
    ASSERT_TRUE(result) << log();
    ASSERT_FALSE(result->contains("exception")) << result->dump() << log();
    EXPECT_EQ((*result)["own"], answers);
    EXPECT_EQ((*result)["answer"], answers ? "" : "silent");
    if (answers) {
      EXPECT_EQ((*result)["shortcuts"], "org.freedesktop.portal.GlobalShortcuts");
      ASSERT_TRUE(eventually([&] { return portal->answer("bound", "bound").find(kTrigger) != std::string::npos; }));
      auto capture = activate_until_capturing(kTrigger);
      EXPECT_TRUE(capture) << log();
      portal->command(std::string("deactivate ") + kTrigger);
    } else {
      EXPECT_NE(log().find("the desktop portal did not answer for global shortcuts"), std::string::npos) << log();
      EXPECT_EQ((*result)["saved"], "Ctrl+Shift+F7");
      EXPECT_TRUE(log_has(root, "recording shortcuts through the desktop's own bindings of the dictation commands"));
      // The command line serves.
      Program command({"--dictation", "start"}, tmp / "command.log", {"GDK_BACKEND=wayland"});
      EXPECT_EQ(command.wait(60s), 0) << api::read_file(tmp / "command.log").value_or("");
      EXPECT_TRUE(eventually([&] { return capturing().has_value(); }, 60s)) << log();
    }
    stop_program();
    program.reset();
  }
}

}  // namespace
}  // namespace quorin::e2e
