// The main window as narrow as its pages reflow to, on the X11 desktop: the window manager gives
// it the size it is asked for, down to 480 x 400, and the page, its history rows and its window
// controls lie within it. (The Wayland test desktop's tiles are in wayland_test.cpp.)
#include <signal.h>

#include <fstream>
#include <thread>

#include "cloud_fake.h"
#include "dictation.h"
#include "lib/store.h"
#include "program.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;

class WindowFitTest : public DesktopProgramTest {};

TEST_F(WindowFitTest, TheWindowManagerResizesItDownToWhatThePagesReflowTo) {
  auto session = desk::session();
  ASSERT_TRUE(session);
  ASSERT_TRUE(prepare_root(root));
  fakes::CloudFake cloud;
  cloud.set_transcript("The meeting moves to Thursday.");
  ASSERT_TRUE(configure_cloud(root));
  const auto speech = tmp / "speech.wav";
  ASSERT_TRUE(speak(speech, "Please move the meeting to Thursday."));
  const auto pages = tmp / "pages.log";
  std::ofstream(tmp / "main.js") << window_fit_script();
  auto program =
      start({"QUORIN_OPENAI_BASE_URL=" + cloud.origin(), "QUORIN_E2E_MAIN_SCRIPT=" + (tmp / "main.js").string(),
             "QUORIN_E2E_PAGE_LOG=" + pages.string()},
            QUORIN_PAGE_HOST);
  auto log = [&] { return api::read_file(tmp / "program.log").value_or("") + api::read_file(pages).value_or(""); };
  // The page's one dictation hears speech whenever it records.
  std::jthread speaking([&](std::stop_token stop) {
    while (!stop.stop_requested()) (void)desk::feed_microphone(speech, *session, [&] { return stop.stop_requested(); });
  });

  std::optional<desk::WindowInfo> main;
  ASSERT_TRUE(eventually([&] {
    auto active = keys->active_window();
    if (active && active->pid == program->pid() && active->title == "Velloran Dictate") main = active;
    return main.has_value();
  })) << log();
  struct Step {
    int width, height;  // asked for
    int given_width, given_height;
  };
  int step = 0;
  // Down to the minimum, and no smaller.
  for (const Step& s : {Step{640, 600, 640, 600}, Step{480, 400, 480, 400}, Step{320, 300, 480, 400}}) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    ASSERT_TRUE(keys->resize(main->id, s.width, s.height));
    std::optional<desk::WindowInfo> now;
    EXPECT_TRUE(eventually(
        [&] {
          now = keys->window(main->id);
          return now && now->width == s.given_width && now->height == s.given_height;
        },
        10s))
        << (now ? std::to_string(now->width) + " x " + std::to_string(now->height) : "no window");
    expect_window_fit(pages, ++step, s.given_width, s.given_height);
  }
  program->signal(SIGTERM);
  EXPECT_EQ(program->wait(30s), 0);
}

}  // namespace
}  // namespace quorin::e2e
