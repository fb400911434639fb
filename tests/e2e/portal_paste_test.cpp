// The paste keystroke through the desktop portal's remote control, as on GNOME and KDE Plasma,
// whose compositors offer no virtual keyboard: the test desktop hides sway's from the program,
// the portal's consent is the test backend's answer, and the backend types the keys it is sent
// on sway's virtual keyboard, so the text lands in a native Wayland GTK entry. Runs on the
// Wayland test desktop.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "cloud_fake.h"
#include "portal_program.h"

namespace quorin::e2e {
namespace {

constexpr const char* kPasteBefore = "Dear team, ";
constexpr const char* kPasteSaid = "The meeting moves to Thursday.";

class PortalPasteTest : public PortalProgramTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_desktop(false));
    if (IsSkipped()) return;
    ASSERT_TRUE(configure_cloud(root));
    ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
    cloud.set_transcript(kPasteSaid);
  }

  std::string remote(const std::string& prefix) { return portal->answer("remote", prefix); }

  // The program with sway's virtual keyboard hidden from it, as on a desktop without one, once it
  // is set up and has the portal's remote control.
  void start_pasting_program(const std::string& page_script = "") {
    std::error_code ignored;
    fs::remove(root / "State" / "startup.log", ignored);
    start_program({"QUORIN_OPENAI_BASE_URL=" + cloud.origin(),
                   "QUORIN_TEST_HIDDEN_WAYLAND_GLOBALS=zwp_virtual_keyboard_manager_v1"},
                  page_script);
    ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
    ASSERT_TRUE(program->running()) << log();
    // The portal's answer on remote control comes after start-up, which does not wait for it.
    EXPECT_TRUE(eventually([&] {
      return log().find(" paste=org.freedesktop.portal.RemoteDesktop ") != std::string::npos;
    })) << log();
  }

  // Holds the recording shortcut through the portal while the speech plays, then lets it go.
  void dictate() {
    dictate([&] { portal->command(std::string("activate ") + kPortalId); },
            [&] { portal->command(std::string("deactivate ") + kPortalId); });
  }
  // Starts the dictation by `press`, plays the speech and stops it by `release`.
  void dictate(const std::function<void()>& press, const std::function<void()>& release) {
    ASSERT_TRUE(press_until_capturing(press, release)) << log();
    auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
    ASSERT_TRUE(fed) << fed.error();
    release();
  }

  std::string delivery() { return api::read_file(root / "State" / "last-delivery.json").value_or(""); }

  const fs::path speech = tmp / "speech.wav";
  fakes::CloudFake cloud;
};

// The dictation commands a user binds in the desktop's settings; the page may still be loading.
void send_dictation(const std::string& action) {
  auto said = run_launcher({"--dictation", action});
  EXPECT_TRUE(said.status == 0 || said.text == kBusySaid) << action << ": " << said.text;
}

TEST_F(PortalPasteTest, HoldToTalkIsPastedByThePortalKeystroke) {
  open_portal();
  start_pasting_program();
  ASSERT_TRUE(bound()) << log() << portal->answer("bound", "bound");
  // The session is asked for at start, with the keyboard alone, the desktop's dialog belonging to
  // the program's window.
  EXPECT_TRUE(eventually([&] { return remote("asked") == "asked 1"; })) << remote("asked");
  EXPECT_TRUE(remote("parent").starts_with("parent wayland:")) << remote("parent");
  TargetApp target(kPasteBefore, "Portal paste target");
  ASSERT_TRUE(focused("Portal paste target"));
  dictate();
  std::string text;
  EXPECT_TRUE(eventually(
      [&] {
        text = target.state()["first"];
        return text != kPasteBefore;
      },
      60s))
      << log() << delivery();
  EXPECT_EQ(text, std::string(kPasteBefore) + kPasteSaid);
  EXPECT_EQ(remote("keys"), "keys +Control_L +v -v -Control_L");
  // One consent for the program's run.
  EXPECT_EQ(remote("asked"), "asked 1");
}

// Runs in the main page as the user does: Settings, Shortcuts & pasting, and the Pasting row's
// "Ask again" pressed until the desktop grants keyboard access (the test refuses it at first).
const std::string kAskAgain = logged_main_script(R"JS(
  (await until('the settings button', () => {
    const b = document.querySelector('button[aria-label="Settings"]');
    return b && !b.disabled && b;
  })).click();
  (await until('the shortcuts section', () =>
    [...document.querySelectorAll('.settings-nav-item')].find((b) => b.textContent.includes('Shortcuts & pasting')))).click();
  const ask = () => document.querySelector('button[aria-label="Ask again for keyboard access"]');
  const said = (text) => document.querySelector('.settings-dialog').textContent.includes(text);
  await until('the refusal', () => ask() && said('Your desktop refused keyboard access'));
  await bridge.invoke('e2e_log', { event: 'refused' });
  // The test's dictation is told what the desktop said at its paste: asking again before the
  // test has seen it refused would put a question in place of the refusal.
  while (await bridge.invoke('e2e_reply') < 1) await sleep(50);
  result.asks = 0;
  await until('keyboard access', () => {
    if (said('through the desktop’s remote control service.')) return true;
    const button = ask();
    if (button && !button.disabled) {
      button.click();
      ++result.asks;
    }
    return false;
  }, 120000);
  result.granted = !ask();
)JS");

TEST_F(PortalPasteTest, ARefusedConsentLeavesTheTextOnTheClipboardNotPastedUntilAskedAgain) {
  open_portal();
  portal->command("remote-answer Start 1");
  start_pasting_program(kAskAgain);
  ASSERT_TRUE(bound()) << log() << portal->answer("bound", "bound");
  EXPECT_TRUE(eventually([&] { return remote("asked") == "asked 1"; })) << remote("asked");
  TargetApp target(kPasteBefore, "Portal refused target");
  ASSERT_TRUE(focused("Portal refused target"));
  dictate();
  ASSERT_TRUE(eventually([&] { return delivery().find("\"pasted\"") != std::string::npos; }, 60s)) << log();
  EXPECT_NE(delivery().find("\"pasted\":false"), std::string::npos) << delivery();
  // The user is told that the desktop refused, not that the application blocked the paste.
  EXPECT_NE(delivery().find("Your desktop refused keyboard access"), std::string::npos) << delivery();
  EXPECT_EQ(compositor->clipboard().value_or(""), kPasteSaid);
  EXPECT_EQ(target.state()["first"], kPasteBefore);
  EXPECT_EQ(remote("keys"), "keys");
  // The settings say so, with the way to ask again.
  ASSERT_TRUE(eventually([&] { return page_event("refused").has_value(); })) << api::read_file(pages).value_or("");

  // Asked again and granted: the next dictation is pasted.
  portal->command("remote-answer Start 0");
  reply_to_pages(pages);
  ASSERT_TRUE(eventually([&] { return page_event("result").has_value(); }, 60s)) << api::read_file(pages).value_or("");
  EXPECT_EQ(page_event("result")->value("granted", false), true) << page_event("result")->dump();
  EXPECT_GE(page_event("result")->value("asks", 0), 1);
  dictate();
  EXPECT_TRUE(eventually([&] { return target.state()["first"] != kPasteBefore; }, 60s)) << log() << delivery();
  EXPECT_EQ(target.state()["first"], std::string(kPasteBefore) + kPasteSaid);
  EXPECT_EQ(remote("keys"), "keys +Control_L +v -v -Control_L");
}

// A user who takes long over the desktop's question: the program keeps waiting for the answer
// and says so, and the paste that could not wait is never typed once the user allows it.
TEST_F(PortalPasteTest, AConsentTakingLongIsAwaitedAndThePasteThatGaveUpIsNotSentLate) {
  open_portal();
  portal->command("remote-answer Start wait");
  start_pasting_program();
  ASSERT_TRUE(bound()) << log() << portal->answer("bound", "bound");
  ASSERT_TRUE(eventually([&] { return remote("waiting") == "waiting 1"; })) << remote("waiting");
  TargetApp target(kPasteBefore, "Portal consent target");
  ASSERT_TRUE(focused("Portal consent target"));
  dictate();
  // The paste waits past the portal's call limit, then leaves the text to the user.
  ASSERT_TRUE(eventually([&] { return delivery().find("\"pasted\"") != std::string::npos; }, 90s)) << log();
  EXPECT_NE(delivery().find("\"pasted\":false"), std::string::npos) << delivery();
  EXPECT_NE(delivery().find("Your desktop is still asking whether to allow keyboard access"), std::string::npos)
      << delivery();
  EXPECT_EQ(log().find("gives no keyboard for the paste"), std::string::npos) << log();
  EXPECT_EQ(compositor->clipboard().value_or(""), kPasteSaid);

  portal->command("remote-consent 0");
  dictate();
  EXPECT_TRUE(eventually([&] { return target.state()["first"] != kPasteBefore; }, 60s)) << log() << delivery();
  EXPECT_EQ(target.state()["first"], std::string(kPasteBefore) + kPasteSaid);
  EXPECT_EQ(remote("keys"), "keys +Control_L +v -v -Control_L");
  EXPECT_EQ(remote("asked"), "asked 1");
}

// The desktop restarts the portal's frontend, and the new one knows nothing of the keyboard
// session: a new one is asked for (Debian's asks the user again), and the next dictation is pasted.
TEST_F(PortalPasteTest, AFrontendRestartedGivesANewKeyboardSessionAndTheNextPasteGoesThrough) {
  open_portal();
  start_pasting_program();
  ASSERT_TRUE(eventually([&] { return remote("asked") == "asked 1"; })) << remote("asked");
  ASSERT_TRUE(portal->restart_frontend());
  EXPECT_TRUE(eventually([&] { return remote("asked") == "asked 2"; })) << remote("asked") << log();
  TargetApp target(kPasteBefore, "Portal restarted target");
  ASSERT_TRUE(focused("Portal restarted target"));
  dictate([] { send_dictation("start"); }, [] { send_dictation("stop"); });
  EXPECT_TRUE(eventually([&] { return target.state()["first"] != kPasteBefore; }, 60s)) << log() << delivery();
  EXPECT_EQ(target.state()["first"], std::string(kPasteBefore) + kPasteSaid);
  EXPECT_EQ(remote("keys"), "keys +Control_L +v -v -Control_L");
}

// A portal of the interface's version 2 remembers the consent: the restore token of one run lets
// the next start its session without asking, and is replaced. Debian's frontend speaks version 1,
// so the test backend serves the public interface itself here, in the frontend's place.
TEST_F(PortalPasteTest, TheConsentIsAskedOnceOverTwoStarts) {
  auto started = quorin::testing::desktop::DesktopPortal::start_remote_desktop_v2();
  ASSERT_TRUE(started) << started.error();
  portal = std::move(*started);
  const auto token_file = root / "State" / "desktop-portal-token";
  start_pasting_program();
  ASSERT_TRUE(eventually([&] { return fs::exists(token_file); })) << log() << remote("asked");
  EXPECT_EQ(remote("asked"), "asked 1");
  const auto first = api::read_file(token_file).value_or("");
  stop_program();

  start_pasting_program();
  ASSERT_TRUE(eventually([&] { return remote("restored") == "restored 1"; })) << log() << remote("restored");
  EXPECT_EQ(remote("asked"), "asked 1");
  // The token was spent and a new one kept, sealed: never as the portal gave it.
  ASSERT_TRUE(eventually([&] { return api::read_file(token_file).value_or(first) != first; }));
  const auto given = remote("given");
  ASSERT_TRUE(given.starts_with("given ")) << given;
  EXPECT_EQ(api::read_file(token_file).value_or("").find(given.substr(6)), std::string::npos);

  // And the session pastes.
  TargetApp target(kPasteBefore, "Portal restored target");
  ASSERT_TRUE(focused("Portal restored target"));
  dictate([] { send_dictation("start"); }, [] { send_dictation("stop"); });
  EXPECT_TRUE(eventually([&] { return target.state()["first"] != kPasteBefore; }, 60s)) << log() << delivery();
  EXPECT_EQ(target.state()["first"], std::string(kPasteBefore) + kPasteSaid);
}

}  // namespace
}  // namespace quorin::e2e
