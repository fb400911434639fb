// The main window's remembered place: the strict reading of "State/window.json", the fitting to
// the monitors of this start, the colours, and the one write after a burst of moves.
#include <gtest/gtest.h>

#include <thread>

#include "lib/store.h"
#include "shell/preferences/window_place.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

using namespace std::chrono_literals;
using platform::Monitor;
using platform::Rect;

TEST(WindowMemoryTest, ReadsStrictlyAndWritesItsKeysInOrder) {
  const WindowMemory m{Frame{-10, 20, 1000, 700}, true, "#08090b"};
  EXPECT_EQ(to_json_text(m),
            R"({"frame":{"x":-10,"y":20,"width":1000,"height":700},"maximized":true,"background":"#08090b"})");
  EXPECT_EQ(read_window_memory(to_json_text(m)), m);
  EXPECT_EQ(read_window_memory("{}"), WindowMemory{});
  EXPECT_EQ(read_window_memory(R"({"other":1,"frame":null})"), WindowMemory{});
  for (const char* bad :
       {R"({"frame":{"x":1,"y":2,"width":3}})", R"({"maximized":1})",
        R"({"frame":{"x":1,"y":2,"width":-3,"height":4}})", R"({"frame":{"x":3000000000,"y":2,"width":3,"height":4}})",
        R"({"maximized":true,"maximized":false})", "[]", "not json"})
    EXPECT_FALSE(read_window_memory(bad)) << bad;
}

TEST(WindowFitTest, KeepsAFrameOnAMonitorThatStillShowsIt) {
  const std::vector<Monitor> one{{Rect{0, 0, 1920, 1040}, 1.0}};
  // 20 px across is less than the 160 needed.
  EXPECT_FALSE(fit_frame_to_monitors(Frame{-980, 100, 1000, 700}, one));
  // The title bar above every work area.
  EXPECT_FALSE(fit_frame_to_monitors(Frame{100, -20, 1000, 700}, one));
  // A monitor that is gone.
  EXPECT_FALSE(fit_frame_to_monitors(Frame{3000, 100, 1000, 700}, one));
  auto big = fit_frame_to_monitors(Frame{100, 50, 3000, 2000}, one);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->frame, (Frame{0, 0, 1920, 1040}));
  // A frame as narrow as a tiling desktop's tile is kept; a smaller one grows to the minimum of
  // 480 x 400 logical pixels.
  EXPECT_EQ(fit_frame_to_monitors(Frame{640, 0, 480, 400}, one)->frame, (Frame{640, 0, 480, 400}));
  auto small = fit_frame_to_monitors(Frame{100, 50, 500, 300}, {{Rect{0, 0, 2880, 1560}, 1.5}});
  EXPECT_EQ(small->frame, (Frame{100, 50, 720, 600}));
  EXPECT_EQ(small->scale, 1.5);
  // Equal overlap on two monitors: the later one wins.
  auto tie =
      fit_frame_to_monitors(Frame{800, 0, 400, 300}, {{Rect{0, 0, 1000, 1000}, 1.0}, {Rect{1000, 0, 1000, 1000}, 2.0}});
  EXPECT_EQ(tie->scale, 2.0);
}

TEST(WindowFitTest, ParsesHexColours) {
  EXPECT_EQ(parse_hex_colour("#abc"), (platform::Rgb{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(parse_hex_colour("#aabbcc80"), (platform::Rgb{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(parse_hex_colour("#ABCD"), (platform::Rgb{0xaa, 0xbb, 0xcc}));
  for (const char* bad : {"#ab", "#abcde", "#gggggg", "abcdef"}) EXPECT_FALSE(parse_hex_colour(bad)) << bad;
}

TEST(WindowPlacementTest, AppliesTheRememberedFrameAndWritesOnceAfterMovesSettle) {
  ShellFixture f;
  const auto state = f.tmp.path() / "State";
  std::filesystem::create_directories(state);
  ASSERT_TRUE(api::write_store_text(
      state / "window.json",
      R"({"frame":{"x":200,"y":100,"width":900,"height":650},"maximized":false,"background":"#123456"})"));
  platform::WindowSpec spec;
  apply_window_placement(f.shell->window_place_context, spec);
  ASSERT_TRUE(spec.position);
  EXPECT_EQ(spec.position->x, 200);
  EXPECT_EQ(spec.size.width, 900);
  EXPECT_EQ(spec.min_size.width, 480);
  EXPECT_EQ(spec.min_size.height, 400);
  EXPECT_EQ(spec.background, (platform::Rgb{0x12, 0x34, 0x56}));

  auto main = f.window("main");
  for (int i = 0; i < 10; ++i) {
    main->move_to({300 + i, 120});
    capture_window_frame(f.shell->window_place_context, *main);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_NE(api::read_file(state / "window.json")->find("\"x\":200"), std::string::npos);
  // Written once the moves have settled; a loaded machine may run the write late.
  std::optional<WindowMemory> written;
  quorin::testing::eventually(
      [&] {
        written = read_window_memory(*api::read_file(state / "window.json"));
        return written && written->frame && written->frame->x != 200;
      },
      10s);
  ASSERT_TRUE(written && written->frame);
  EXPECT_EQ(written->frame->x, 309);
  EXPECT_EQ(written->background, "#123456");

  // Minimized: nothing changes.
  main->minimize();
  main->move_to({5, 5});
  capture_window_frame(f.shell->window_place_context, *main);
  EXPECT_EQ(f.shell->window_place.memory.frame->x, 309);
}

// The defaults apply either way; only a file read and found invalid is set aside. One that cannot
// be read (here a folder in its place) stays as it is.
TEST(WindowPlacementTest, AFileThatIsInvalidOrCannotBeReadGivesTheDefaults) {
  for (const bool readable : {true, false}) {
    ShellFixture f;
    const auto state = f.tmp.path() / "State";
    std::filesystem::create_directories(state);
    if (readable)
      ASSERT_TRUE(api::write_store_text(state / "window.json", R"({"frame":{"x":"left"}})"));
    else
      std::filesystem::create_directories(state / "window.json");
    platform::WindowSpec spec;
    apply_window_placement(f.shell->window_place_context, spec);
    EXPECT_FALSE(spec.position) << readable;
    EXPECT_EQ(spec.size.width, 1120) << readable;
    EXPECT_EQ(spec.size.height, 800) << readable;
    EXPECT_FALSE(spec.maximized) << readable;
    EXPECT_EQ(std::filesystem::exists(state / "window.json"), !readable) << readable;
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(state))
      aside += e.path().filename().string().starts_with("window.json.damaged-");
    EXPECT_EQ(aside, readable ? 1 : 0);
  }
}

}  // namespace
}  // namespace quorin::desktop::testing
