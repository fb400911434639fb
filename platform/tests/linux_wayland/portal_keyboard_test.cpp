// The paste keystroke through the desktop portal's remote control: Debian's frontend on the test
// session's bus with the test backend behind it (version 1), or the backend alone serving the
// public interface at version 2. Skipped without a compositor at $WAYLAND_DISPLAY.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "portal.h"
#include "portal/portal_keyboard.h"
#include "test_support.h"

namespace quorin::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using KeyboardState = PortalKeyboard::State;
using testing::desktop::DesktopPortal;

// Runs the main context until `done` or 20 s.
bool iterate_until(const std::function<bool()>& done) {
  return quorin::testing::eventually(done, 20s, [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
}

class PortalKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs the Wayland test desktop's session bus";
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
  }
  void open(bool version_two = false) {
    auto started = version_two ? DesktopPortal::start_remote_desktop_v2() : DesktopPortal::start();
    ASSERT_TRUE(started) << started.error();
    portal_ = std::move(*started);
  }
  // A keyboard whose restore token is kept in `token_`, asked for its session.
  std::unique_ptr<PortalKeyboard> started_keyboard(std::chrono::milliseconds limit = 10s) {
    auto k = std::make_unique<PortalKeyboard>(bus_,
                                              PortalKeyboard::Tokens{[this] { return token_; },
                                                                     [this](const std::string& t) {
                                                                       token_ = t;
                                                                       ++saves_;
                                                                     }},
                                              nullptr, limit);
    k->start();
    return k;
  }
  // The paste from another thread, as delivery sends it, while this one runs the main context.
  bool paste(PortalKeyboard& k, bool terminal) {
    auto sent = std::async(std::launch::async, [&] { return k.paste(terminal); });
    iterate_until([&] { return sent.wait_for(0s) == std::future_status::ready; });
    return sent.get();
  }
  std::string remote(const std::string& prefix) { return portal_->answer("remote", prefix); }

  std::unique_ptr<DesktopPortal> portal_;
  GDBusConnection* bus_{nullptr};
  std::string token_;
  int saves_{0};
};

TEST(PortalPasteKeysTest, TheChordIsPressedAndReleasedInOrder) {
  using Keys = std::vector<std::pair<std::int32_t, bool>>;
  EXPECT_EQ(paste_keysyms(false), (Keys{{0xffe3, true}, {'v', true}, {'v', false}, {0xffe3, false}}));
  EXPECT_EQ(paste_keysyms(true),
            (Keys{{0xffe3, true}, {0xffe1, true}, {'v', true}, {'v', false}, {0xffe1, false}, {0xffe3, false}}));
}

// Version 1 (Debian's frontend): the keyboard alone, no persist mode nor token; a revoked session
// refuses the paste until the user asks again.
TEST_F(PortalKeyboardTest, AGrantedSessionPastesUntilRevokedAndAskingAgainRestoresIt) {
  open();
  auto k = started_keyboard();
  ASSERT_TRUE(iterate_until([&] { return k->state() == KeyboardState::granted; })) << static_cast<int>(k->state());
  EXPECT_EQ(k->version(), 1u);
  EXPECT_TRUE(paste(*k, false));
  EXPECT_TRUE(paste(*k, true));
  // The frontend answers each key at once and hands it to the backend after, so the backend may
  // record the last keys a moment after the paste has returned.
  const std::string typed = "keys +Control_L +v -v -Control_L +Control_L +Shift_L +v -v -Shift_L -Control_L";
  EXPECT_TRUE(iterate_until([&] { return remote("keys") == typed; })) << remote("keys");
  EXPECT_EQ(remote("asked"), "asked 1");
  EXPECT_EQ(saves_, 0);

  portal_->command("revoke");
  ASSERT_TRUE(iterate_until([&] { return k->state() == KeyboardState::refused; }));
  EXPECT_FALSE(paste(*k, false));
  EXPECT_EQ(remote("asked"), "asked 1");  // a refusal is not asked again by a paste

  k->ask_again();
  ASSERT_TRUE(iterate_until([&] { return k->state() == KeyboardState::granted; }));
  EXPECT_EQ(remote("asked"), "asked 2");
  EXPECT_TRUE(paste(*k, false));
  EXPECT_EQ(remote("sessions"), "sessions 1");
}

// A session the portal no longer knows is asked for anew: the frontend restarted (Debian's, whose
// new one asks the user again), or a key was refused for it (version 2, whose token lets the new
// one in without asking).
TEST_F(PortalKeyboardTest, ASessionThePortalNoLongerKnowsIsAskedForAnew) {
  for (const bool version_two : {false, true}) {
    SCOPED_TRACE(version_two ? "key refused" : "frontend restarted");
    open(version_two);
    auto k = started_keyboard();
    ASSERT_TRUE(iterate_until([&] { return k->state() == KeyboardState::granted; }));
    if (version_two) {
      portal_->command("forget");
      EXPECT_FALSE(paste(*k, false));
    } else {
      ASSERT_TRUE(portal_->restart_frontend());
    }
    ASSERT_TRUE(iterate_until([&] {
      return remote(version_two ? "restored" : "asked") == (version_two ? "restored 1" : "asked 2");
    })) << remote("asked");
    ASSERT_TRUE(iterate_until([&] { return k->state() == KeyboardState::granted; }));
    EXPECT_TRUE(paste(*k, false));
    EXPECT_TRUE(iterate_until([&] { return remote("keys") == "keys +Control_L +v -v -Control_L"; })) << remote("keys");
  }
}

// Only a refusal (1) is a refusal; a step that failed (2) leaves the paste to the user all the same.
TEST_F(PortalKeyboardTest, ARefusedOrFailedStepRefusesThePaste) {
  open();
  for (const char* step : {"CreateSession", "SelectDevices", "Start"})
    for (const auto& [code, state] : {std::pair{"1", KeyboardState::refused}, std::pair{"2", KeyboardState::failed}}) {
      portal_->command(std::string("remote-answer ") + step + " " + code);
      auto k = started_keyboard();
      EXPECT_TRUE(iterate_until([&] {
        return k->state() == KeyboardState::refused || k->state() == KeyboardState::failed;
      })) << step
          << " " << code;
      EXPECT_EQ(k->state(), state) << step << " " << code;
      EXPECT_FALSE(paste(*k, false)) << step;
      portal_->command(std::string("remote-answer ") + step + " 0");
    }
  EXPECT_EQ(remote("keys"), "keys");
  EXPECT_EQ(remote("sessions"), "sessions 0");
}

// The desktop's dialog waits for the user past every limit, and says it waits; a paste that gave up
// waiting meanwhile is not typed into whatever has the focus once the user allows it.
TEST_F(PortalKeyboardTest, TheConsentIsAwaitedAndAPasteThatGaveUpIsNeverSent) {
  for (const bool version_two : {false, true}) {
    open(version_two);
    portal_->command("remote-answer Start wait");
    auto k = started_keyboard(1s);
    ASSERT_TRUE(iterate_until([&] { return remote("waiting") == "waiting 1"; })) << remote("waiting");
    EXPECT_FALSE(paste(*k, false)) << version_two;
    EXPECT_EQ(k->state(), KeyboardState::asking) << version_two;

    portal_->command("remote-consent 0");
    ASSERT_TRUE(iterate_until([&] { return k->state() == KeyboardState::granted; })) << version_two;
    EXPECT_TRUE(paste(*k, false));
    // Keys go in order on one connection: a late chord would have come before this one.
    EXPECT_TRUE(iterate_until([&] { return remote("keys") == "keys +Control_L +v -v -Control_L"; }))
        << version_two << " " << remote("keys");
    EXPECT_EQ(remote("asked"), "asked 1");
  }
}

// Version 2: the consent is asked once; each start spends its token and keeps the new one.
TEST_F(PortalKeyboardTest, ARestoreTokenLetsTheNextRunInWithoutAskingAndIsReplaced) {
  open(true);
  auto first = started_keyboard();
  ASSERT_TRUE(iterate_until([&] { return first->state() == KeyboardState::granted; }));
  EXPECT_EQ(first->version(), 2u);
  ASSERT_FALSE(token_.empty());
  const std::string spent = token_;
  first.reset();

  auto second = started_keyboard();
  ASSERT_TRUE(iterate_until([&] { return second->state() == KeyboardState::granted; }));
  EXPECT_EQ(remote("asked"), "asked 1");
  EXPECT_EQ(remote("restored"), "restored 1");
  EXPECT_NE(token_, spent);
  EXPECT_EQ(saves_, 2);
  EXPECT_TRUE(paste(*second, false));
  second.reset();

  // A spent token lets nobody in: the user is asked, and refusing leaves no token behind.
  token_ = spent;
  portal_->command("remote-answer Start 1");
  auto third = started_keyboard();
  ASSERT_TRUE(iterate_until([&] { return third->state() == KeyboardState::refused; }));
  EXPECT_EQ(remote("asked"), "asked 2");
  EXPECT_EQ(token_, "");
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
