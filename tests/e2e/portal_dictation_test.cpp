// A dictation on a Wayland desktop whose portal gives the global shortcuts (as GNOME's and KDE
// Plasma's do): the portal's Activated and Deactivated hold the recording shortcut down and let it
// go, and the text lands in a native Wayland GTK entry. Runs on the Wayland test desktop.
#include <gtest/gtest.h>
#include <signal.h>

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

TEST(PortalDictationTest, HoldToTalkThroughThePortalIsPastedIntoANativeEntry) {
  auto compositor = Compositor::open();
  if (!compositor) GTEST_SKIP() << compositor.error();
  auto session = quorin::testing::desktop::session();
  ASSERT_TRUE(session) << "needs scripts/desktop-session";
  quorin::testing::TempDir tmp;
  auto portal = DesktopPortal::start();
  ASSERT_TRUE(portal) << portal.error();

  const auto root = tmp / "root";
  ASSERT_TRUE(prepare_root(root));
  write_private(root / "State" / "preferences.json",
                R"({"recording":"Ctrl+Shift+F9","toggle":false,"preserve_clipboard":true})");
  ASSERT_TRUE(configure_cloud(root));
  const auto speech = tmp / "speech.wav";
  ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
  fakes::CloudFake cloud;
  cloud.set_transcript(kSaid);
  const auto log_file = tmp / "program.log";
  auto log = [&] {
    return api::read_file(log_file).value_or("") + api::read_file(root / "State" / "startup.log").value_or("");
  };
  std::optional<Program> program;
  program.emplace(std::vector<std::string>{"--user-root", root.string()}, log_file,
                  std::vector<std::string>{"GDK_BACKEND=wayland", "QUORIN_OPENAI_BASE_URL=" + cloud.origin()});
  ASSERT_TRUE(eventually([&] { return log_has(root, "setup complete") || !program->running(); }));
  ASSERT_TRUE(program->running()) << log();
  EXPECT_NE(log().find(" shortcuts=org.freedesktop.portal.GlobalShortcuts "), std::string::npos) << log();
  // The recording and cancel shortcuts of the preferences, bound as the desktop's preferred triggers.
  ASSERT_TRUE(eventually([&] { return (*portal)->answer("bound", "bound").find(kTrigger) != std::string::npos; }))
      << (*portal)->answer("bound", "bound");

  // GTK takes the compositor over XWayland where both are there: a native Wayland window.
  TargetApp target(kBefore, "Portal target");
  ASSERT_TRUE(eventually([&] {
    auto focused = compositor->focused();
    return focused && focused->title == "Portal target";
  }));

  // Held down through the portal until the capture runs (the page may still be loading: a press it
  // did not take is let go and made again), the speech, then let go.
  std::optional<std::string> capture;
  for (int i = 0; i < 30 && !capture; ++i) {
    (*portal)->command(std::string("activate ") + kTrigger);
    eventually(
        [&] {
          for (const auto& [id, state] : capture_states(root))
            if (state == "capturing") capture = id;
          return capture.has_value();
        },
        2s);
    if (!capture) (*portal)->command(std::string("deactivate ") + kTrigger);
  }
  ASSERT_TRUE(capture) << log();
  auto fed = quorin::testing::desktop::feed_microphone(speech, *session);
  ASSERT_TRUE(fed) << fed.error();
  (*portal)->command(std::string("deactivate ") + kTrigger);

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
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0) << log();
}

}  // namespace
}  // namespace quorin::e2e
