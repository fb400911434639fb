// Global shortcut grabs on the real desktop session.
#include <glib.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "desktop_tools.h"
#include "test_support.h"
#include "x11/shortcut_registrar.h"

namespace quorin::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

// The handler runs on the loop's thread, which is this one.
struct LoopThread {
  LoopThread() { g_main_context_acquire(g_main_context_default()); }
  ~LoopThread() { g_main_context_release(g_main_context_default()); }
};

void run_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// A shortcut change reads from the display, and so takes in the key events already on their way;
// a tap that arrives just then must still reach the handler, not wait for the next key.
TEST(ShortcutGrabTest, ATapThatArrivesWhileTheShortcutsChangeReachesTheHandler) {
  if (!quorin::testing::desktop::session())
    GTEST_SKIP() << "needs scripts/desktop-session (scripts/test runs this inside it)";
  LoopThread loop;
  // One core for this process, so the registrar's reader waits its turn as it does on a busy
  // machine, and the shortcut change is the first to read the tap.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  std::unique_ptr<Display, decltype(&XCloseDisplay)> keys(XOpenDisplay(nullptr), XCloseDisplay);
  ASSERT_TRUE(keys);
  std::vector<KeyCode> chord;
  for (KeySym sym : {XK_Control_L, XK_Shift_L, XK_F9}) chord.push_back(XKeysymToKeycode(keys.get(), sym));
  const auto held = parse_key_chord("Ctrl+Shift+F9"), changed = parse_key_chord("Ctrl+Shift+F10");
  ASSERT_TRUE(held && changed);
  LinuxShortcutRegistrar registrar;
  std::vector<std::pair<KeyChord, ShortcutState>> seen;
  registrar.set_handler([&](KeyChord chord, ShortcutState state) { seen.emplace_back(chord, state); });
  // The registrar's reader, started by its first shortcut from a thread of the idle class, takes
  // that class: it runs only when this thread waits.
  bool added = false;
  std::thread([&] {
    sched_param none{};
    if (sched_setscheduler(0, SCHED_IDLE, &none) == 0) added = registrar.add(*held).has_value();
  }).join();
  ASSERT_TRUE(added);
  for (std::size_t tap = 1; tap <= 20; ++tap) {
    // Sent without waiting, so the change below is under way as the events arrive.
    for (KeyCode code : chord) XTestFakeKeyEvent(keys.get(), code, True, CurrentTime);
    for (auto code = chord.rbegin(); code != chord.rend(); ++code)
      XTestFakeKeyEvent(keys.get(), *code, False, CurrentTime);
    XFlush(keys.get());
    ASSERT_TRUE(registrar.add(*changed));
    registrar.remove(*changed);
    ASSERT_TRUE(quorin::testing::eventually([&] { return seen.size() == 2 * tap; }, 3s, run_loop))
        << "tap " << tap << ": " << seen.size();
    EXPECT_EQ(seen[2 * tap - 2], std::pair(*held, ShortcutState::pressed));
    EXPECT_EQ(seen[2 * tap - 1], std::pair(*held, ShortcutState::released));
  }
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
