// Global shortcuts through the desktop portal: Debian's frontend on the test session's bus, the
// test backend behind it. Skipped without a compositor at $WAYLAND_DISPLAY, whose session bus
// the Wayland tests share one at a time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "gtk/window_host.h"
#include "mechanisms.h"
#include "portal.h"
#include "portal/portal_shortcuts.h"
#include "probe_options.h"
#include "quorin/platform/linux/linux_platform.h"
#include "test_support.h"

namespace quorin::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;
using State = PortalShortcutRegistrar::State;
using testing::desktop::DesktopPortal;

// Runs the main context until `done` or 20 s.
bool spin_until(const std::function<bool()>& done) {
  return quorin::testing::eventually(done, 20s, [] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  });
}

const KeyChord kRecording{KeyChord::ctrl | KeyChord::shift, kVkSpace};
const KeyChord kCancel{0, kVkEscape};
const KeyChord kNewRecording{KeyChord::super, kVkF1 + 8};

class PortalShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs the Wayland test desktop's session bus";
    auto started = DesktopPortal::start();
    ASSERT_TRUE(started) << started.error();
    portal_ = std::move(*started);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
  }
  void TearDown() override {
    if (bus_) g_object_unref(bus_);
  }
  std::unique_ptr<PortalShortcutRegistrar> registrar(std::chrono::milliseconds limit = 10s) {
    return std::make_unique<PortalShortcutRegistrar>(
        bus_, "Quorin", [this] { ++changes_; }, limit);
  }
  std::unique_ptr<DesktopPortal> portal_;
  GDBusConnection* bus_{nullptr};
  int changes_{0};
};

TEST(PortalTriggerTest, PreferredTriggersUseThePortalsKeyNames) {
  EXPECT_EQ(portal_trigger(kRecording), "CTRL+SHIFT+space");
  EXPECT_EQ(portal_trigger(kNewRecording), "LOGO+F9");
  EXPECT_EQ(portal_trigger({KeyChord::alt | KeyChord::ctrl, 'D'}), "CTRL+ALT+d");
}

TEST_F(PortalShortcutsTest, BoundShortcutsPressAndReleaseAndFollowTheDesktop) {
  auto r = registrar();
  std::vector<std::pair<KeyChord, ShortcutState>> events;
  r->set_handler([&](KeyChord chord, ShortcutState state) { events.emplace_back(chord, state); });
  // Added before the session is there: bound once it is.
  ASSERT_TRUE(r->add(kRecording));
  ASSERT_TRUE(r->add(kCancel));
  ASSERT_TRUE(spin_until([&] { return r->assigned().size() == 2; })) << "state " << static_cast<int>(r->state());
  EXPECT_EQ(r->state(), State::ready);
  EXPECT_EQ(portal_->answer("bound", "bound"), "bound CTRL+SHIFT+space=CTRL+SHIFT+space Escape=Escape");
  EXPECT_EQ(r->assigned()[0], (AssignedShortcut{kRecording, "CTRL+SHIFT+space"}));

  // Activated and Deactivated are the press and the release, for this session's shortcuts only.
  portal_->command("activate CTRL+SHIFT+space");
  portal_->command("activate Escape");
  portal_->command("deactivate Escape");
  portal_->command("deactivate CTRL+SHIFT+space");
  portal_->command("activate Unbound");
  ASSERT_TRUE(spin_until([&] { return events.size() >= 4; }));
  using enum ShortcutState;
  EXPECT_EQ(events, (std::vector<std::pair<KeyChord, ShortcutState>>{
                        {kRecording, pressed}, {kCancel, pressed}, {kCancel, released}, {kRecording, released}}));

  // The user gives the shortcut another trigger in the desktop's settings.
  portal_->command("assign CTRL+SHIFT+space LOGO+d");
  ASSERT_TRUE(spin_until([&] { return r->assigned()[0].trigger == "LOGO+d"; }));

  // A new recording shortcut replaces the old one in one bind.
  const int binds = std::stoi(portal_->answer("bound", "binds ").substr(6));
  ASSERT_TRUE(r->add(kNewRecording));
  r->remove(kRecording);
  EXPECT_TRUE(r->asking());
  ASSERT_TRUE(spin_until([&] { return r->assigned().size() == 2 && r->assigned()[1].chord == kNewRecording; }));
  EXPECT_FALSE(r->asking());
  EXPECT_EQ(portal_->answer("bound", "bound"), "bound Escape=Escape LOGO+F9=LOGO+F9");
  EXPECT_EQ(portal_->answer("bound", "binds "), "binds " + std::to_string(binds + 1));

  // Revoked by the desktop during a hold: no shortcuts any more, and the hold ends as its release.
  events.clear();
  portal_->command("activate LOGO+F9");
  ASSERT_TRUE(spin_until([&] { return events.size() == 1; }));
  portal_->command("close");
  ASSERT_TRUE(spin_until([&] { return r->state() == State::unavailable; }));
  EXPECT_TRUE(r->assigned().empty());
  EXPECT_EQ(r->refusal(), PortalShortcutRegistrar::Refusal::declined);
  EXPECT_EQ(events,
            (std::vector<std::pair<KeyChord, ShortcutState>>{{kNewRecording, pressed}, {kNewRecording, released}}));
}

// The portal's process ends during a hold: the hold ends as its release, nothing is served, and a
// portal that comes back gets a new session with the same shortcuts.
TEST(PortalShortcutsLostTest, APortalThatEndsLetsTheHoldGoAndOneThatComesBackBindsAgain) {
  if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs the Wayland test desktop's session bus";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  auto portal = DesktopPortal::start_public_shortcuts();
  ASSERT_TRUE(portal) << portal.error();
  PortalShortcutRegistrar r(
      bus, "Quorin", [] {}, 5s);
  std::vector<std::pair<KeyChord, ShortcutState>> events;
  r.set_handler([&](KeyChord chord, ShortcutState state) { events.emplace_back(chord, state); });
  ASSERT_TRUE(r.add_for(kRecording, {"recording", "Dictate"}));
  ASSERT_TRUE(spin_until([&] { return r.assigned().size() == 1; }));
  (*portal)->command("signal Activated (objectpath 'SESSION', 'recording', uint64 0, @a{sv} {})");
  ASSERT_TRUE(spin_until([&] { return events.size() == 1; }));

  portal->reset();
  ASSERT_TRUE(spin_until([&] { return r.state() == State::unavailable; }));
  EXPECT_TRUE(r.assigned().empty());
  EXPECT_EQ(events, (std::vector<std::pair<KeyChord, ShortcutState>>{{kRecording, ShortcutState::pressed},
                                                                     {kRecording, ShortcutState::released}}));

  auto back = DesktopPortal::start_public_shortcuts();
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(spin_until([&] { return r.state() == State::ready && r.assigned().size() == 1; }));
  g_object_unref(bus);
}

// Debian's frontend keeps the session when its backend ends, and says nothing: a hold then ends as
// its release, once a check of the session fails, and the session is asked for again until a
// backend answers, which binds the shortcuts anew.
TEST_F(PortalShortcutsTest, ABackendEndingBehindTheFrontendLetsTheHoldGoAndOneComingBackBindsAgain) {
  auto r = registrar();
  std::vector<std::pair<KeyChord, ShortcutState>> events;
  r->set_handler([&](KeyChord chord, ShortcutState state) { events.emplace_back(chord, state); });
  ASSERT_TRUE(r->add_for(kRecording, {"recording", "Dictate"}));
  ASSERT_TRUE(spin_until([&] { return r->assigned().size() == 1; }));
  portal_->command("activate recording");
  ASSERT_TRUE(spin_until([&] { return events.size() == 1; }));

  portal_->end_backend();
  ASSERT_TRUE(spin_until([&] { return r->state() == State::unavailable; }));
  EXPECT_EQ(r->refusal(), PortalShortcutRegistrar::Refusal::failed);
  EXPECT_FALSE(r->asking());
  EXPECT_TRUE(r->assigned().empty());
  EXPECT_EQ(events, (std::vector<std::pair<KeyChord, ShortcutState>>{{kRecording, ShortcutState::pressed},
                                                                     {kRecording, ShortcutState::released}}));

  ASSERT_TRUE(portal_->start_backend());
  ASSERT_TRUE(spin_until([&] { return r->state() == State::ready && r->assigned().size() == 1; }));
  EXPECT_EQ(portal_->answer("bound", "bound"), "bound recording=CTRL+SHIFT+space");
  events.clear();
  portal_->command("activate recording");
  ASSERT_TRUE(spin_until([&] { return events.size() == 1; }));
}

// A frontend that takes the portal's name anew knows nothing of the one before: whether the
// session was still asked for (the backend had not answered) or bound, a new one is asked for and
// bound.
TEST_F(PortalShortcutsTest, AFrontendTakingTheNameAnewGetsANewSession) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "bound" : "asked");
    portal_->command(std::string("answer CreateSession ") + (answered ? "0" : "hang"));
    // Past the test's wait: only a new session can answer in time.
    auto r = registrar(60s);
    ASSERT_TRUE(r->add_for(kRecording, {"recording", "Dictate"}));
    if (answered)
      ASSERT_TRUE(spin_until([&] { return r->assigned().size() == 1; }));
    else
      ASSERT_TRUE(spin_until([&] { return portal_->answer("bound", "pending ") == "pending 1"; }));
    const int binds = std::stoi(portal_->answer("bound", "binds ").substr(6));
    portal_->command("answer CreateSession 0");
    ASSERT_TRUE(portal_->restart_frontend());
    ASSERT_TRUE(spin_until([&] {
      return r->state() == State::ready && !r->asking() &&
             portal_->answer("bound", "binds ") == "binds " + std::to_string(binds + 1);
    })) << "state "
        << static_cast<int>(r->state());
    EXPECT_EQ(r->assigned().size(), 1u);
  }
}

// Named for their actions, the shortcuts keep their ids when the program's keys change: the keys
// the user gave them in the desktop stay, and they do what they did.
TEST_F(PortalShortcutsTest, ShortcutsKeepTheirActionsIdsAcrossAChangeOfKeys) {
  auto r = registrar();
  std::vector<std::pair<KeyChord, ShortcutState>> events;
  r->set_handler([&](KeyChord chord, ShortcutState state) { events.emplace_back(chord, state); });
  ASSERT_TRUE(r->add_for(kRecording, {"recording", "Dictate"}));
  ASSERT_TRUE(r->add_for(kCancel, {"cancel", "Discard the dictation"}));
  ASSERT_TRUE(spin_until([&] { return r->assigned().size() == 2; }));
  EXPECT_EQ(portal_->answer("bound", "bound"), "bound recording=CTRL+SHIFT+space cancel=Escape");
  EXPECT_EQ(portal_->answer("bound", "described"), "described recording=Dictate; cancel=Discard the dictation;");
  portal_->command("assign recording LOGO+d");
  ASSERT_TRUE(spin_until([&] { return r->assigned()[0].trigger == "LOGO+d"; }));

  // A new recording shortcut: added before the old one goes, it takes the id at once.
  ASSERT_TRUE(r->add_for(kNewRecording, {"recording", "Dictate"}));
  r->remove(kRecording);
  const std::vector<AssignedShortcut> changed{{kCancel, "Escape"}, {kNewRecording, "LOGO+d"}};
  ASSERT_TRUE(spin_until([&] { return !r->asking() && r->assigned() == changed; }));
  EXPECT_EQ(portal_->answer("bound", "bound"), "bound cancel=Escape recording=LOGO+F9");
  portal_->command("activate recording");
  ASSERT_TRUE(spin_until([&] { return !events.empty(); }));
  EXPECT_EQ(events[0], std::pair(kNewRecording, ShortcutState::pressed));
}

// The desktop's confirmation belongs to the program's window: each bind names it, as the
// compositor exported it, and never the floating panel. The window draws its own title bar, and
// the first bind goes as it is still on its way: the bind waits for it.
TEST_F(PortalShortcutsTest, ABindNamesTheProgramsWindowAsTheParentOfTheDesktopsDialogs) {
  g_setenv("GDK_BACKEND", "wayland", TRUE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  quorin::testing::TempDir tmp;
  const auto options = probe_options(tmp, "Parent probe", "org.example.ParentProbe");
  LinuxWindowHost host(options);
  auto r = registrar();
  r->set_parent_window([&](auto done) { host.portal_parent(std::move(done), 10s); });
  ASSERT_TRUE(r->add(kRecording));
  auto blank = RequestHook{
      [](std::string_view) { return true; },
      [](PageRequest) {
        return std::optional<PageResponse>(PageResponse{200, {{"Content-Type", "text/html"}}, "<body></body>"});
      }};
  WindowSpec panel, main;
  panel.label = "a-panel";  // listed first
  panel.decorations = panel.focusable = false;
  panel.skip_taskbar = true;
  main.label = "main";
  main.decorations = false;
  for (WindowSpec* spec : {&panel, &main}) {
    spec->page = "index.html";
    spec->size = {300, 200};
    spec->request_hook = blank;
  }
  for (const auto& spec : {panel, main}) {
    auto made = host.create_window(spec);
    ASSERT_TRUE(made) << made.error();
    (*made)->show(false);
  }
  ASSERT_TRUE(spin_until([&] { return r->assigned().size() == 1; }));
  std::string named;
  host.portal_parent([&](std::string name) { named = std::move(name); }, 10s);
  ASSERT_TRUE(spin_until([&] { return !named.empty(); }));
  EXPECT_TRUE(named.starts_with("wayland:")) << named;
  EXPECT_EQ(portal_->answer("bound", "parent"), "parent " + named);
  // Hidden and shown again, the window has a new surface, exported anew: the next bind names it.
  auto shown = host.window("main");
  shown->hide();
  ASSERT_TRUE(spin_until([&] { return !shown->visible(); }));
  shown->show(false);
  ASSERT_TRUE(r->add(kCancel));
  ASSERT_TRUE(spin_until([&] { return !r->asking() && r->assigned().size() == 2; }));
  std::string renamed;
  host.portal_parent([&](std::string name) { renamed = std::move(name); }, 10s);
  ASSERT_TRUE(spin_until([&] { return !renamed.empty(); }));
  EXPECT_NE(renamed, named);
  EXPECT_EQ(portal_->answer("bound", "parent"), "parent " + renamed);
  shown.reset();
  // Without a window that shows, the bind goes within the bound, without a parent.
  ASSERT_TRUE(host.destroy_window("main"));
  auto alone = registrar();
  alone->set_parent_window([&](auto done) { host.portal_parent(std::move(done), 500ms); });
  ASSERT_TRUE(alone->add(kCancel));
  ASSERT_TRUE(spin_until([&] { return alone->assigned().size() == 1; }));
  EXPECT_EQ(portal_->answer("bound", "parent"), "parent ");
  g_main_context_release(g_main_context_default());
}

TEST_F(PortalShortcutsTest, ARefusedOrSilentPortalLeavesNoShortcuts) {
  using enum PortalShortcutRegistrar::Refusal;
  struct Case {
    const char* answer;
    std::chrono::milliseconds limit;
    PortalShortcutRegistrar::Refusal refusal;
  };
  for (const Case& c : {Case{"1", 10s, declined}, Case{"2", 10s, failed}, Case{"hang", 1s, silent}}) {
    SCOPED_TRACE(c.answer);
    portal_->command(std::string("answer CreateSession ") + c.answer);
    auto r = registrar(c.limit);
    EXPECT_TRUE(r->asking());
    ASSERT_TRUE(spin_until([&] { return r->state() != State::starting; }));
    EXPECT_EQ(r->state(), State::unavailable);
    EXPECT_FALSE(r->asking());
    EXPECT_EQ(r->refusal(), c.refusal);
    EXPECT_TRUE(r->add(kRecording));
    EXPECT_TRUE(r->assigned().empty());
    // A request left unanswered is closed, and with it the backend's dialog.
    EXPECT_TRUE(spin_until([&] { return portal_->answer("bound", "pending ") == "pending 0"; }));
  }
  // The session is there, and the user turns the shortcuts down when the desktop asks, or the
  // desktop fails to bind them: none are bound, and the portal serves none.
  portal_->command("answer CreateSession 0");
  for (const auto& [answer, refusal] : {std::pair{"1", declined}, std::pair{"2", failed}}) {
    SCOPED_TRACE(answer);
    portal_->command(std::string("answer BindShortcuts ") + answer);
    auto r = registrar();
    ASSERT_TRUE(r->add(kRecording));
    ASSERT_TRUE(spin_until([&] { return r->state() != State::starting && !r->asking(); }));
    EXPECT_EQ(r->state(), State::unavailable);
    EXPECT_EQ(r->refusal(), refusal);
    EXPECT_TRUE(r->assigned().empty());
  }
}

// What portals send differs from what Debian's frontend does: the session handle as an object path
// or a string, a request answered on a handle other than the one predicted, signals of a type of
// their own. What fits is followed, what does not is dropped.
TEST(PortalShortcutsOtherPortalTest, TakesEitherHandleAndDropsSignalsOfAnotherType) {
  if (!std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "needs the Wayland test desktop's session bus";
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  for (const char* handle : {"string", "path"}) {
    for (const char* requests : {"predicted", "elsewhere"}) {
      SCOPED_TRACE(std::string(handle) + " " + requests);
      auto portal = DesktopPortal::start_public_shortcuts();
      ASSERT_TRUE(portal) << portal.error();
      (*portal)->command(std::string("handle ") + handle);
      (*portal)->command(std::string("requests ") + requests);
      PortalShortcutRegistrar r(
          bus, "Quorin", [] {}, 5s);
      std::vector<std::pair<KeyChord, ShortcutState>> events;
      r.set_handler([&](KeyChord chord, ShortcutState state) { events.emplace_back(chord, state); });
      ASSERT_TRUE(r.add(kRecording));
      ASSERT_TRUE(spin_until([&] { return r.assigned().size() == 1; })) << "state " << static_cast<int>(r.state());
      const std::string id = "'" + portal_trigger(kRecording) + "'";
      for (const std::string& bad : std::vector<std::string>{
               "Activated ('SESSION', " + id + ", uint64 0, @a{sv} {})",  // the session as a string
               "Activated (objectpath 'SESSION', 7, uint64 0, @a{sv} {})",
               "Deactivated (objectpath 'SESSION',)",
               "Activated ()",
               "Activated (5, " + id + ")",
               "ShortcutsChanged (objectpath 'SESSION', 'CTRL')",
               "ShortcutsChanged ('SESSION', @a(sa{sv}) [])",
           })
        EXPECT_EQ((*portal)->command("signal " + bad), std::vector<std::string>{}) << bad;
      (*portal)->command("signal Activated (objectpath 'SESSION', " + id + ", uint64 0, @a{sv} {})");
      ASSERT_TRUE(spin_until([&] { return !events.empty(); }));
      EXPECT_EQ(events, (std::vector<std::pair<KeyChord, ShortcutState>>{{kRecording, ShortcutState::pressed}}));
    }
  }
  g_object_unref(bus);
}

// The portal answers only after start-up: setup does not wait, the shortcuts registered meanwhile
// are bound once it answers, and the desktop says so.
TEST_F(PortalShortcutsTest, TheDesktopStartsAtOnceAndTakesThePortalsLateAnswer) {
  g_setenv("GDK_BACKEND", "wayland", TRUE);
  portal_->command("answer CreateSession hang");
  quorin::testing::TempDir tmp;
  const auto options = probe_options(tmp, "Portal probe", "org.example.PortalProbe");
  auto desktop = make_platform()->create_desktop(options);
  ASSERT_TRUE(desktop) << desktop.error();
  auto& d = **desktop;
  std::vector<DesktopMechanisms> told;
  auto result = d.run([&]() -> std::expected<void, std::string> {
    EXPECT_EQ(d.mechanisms().shortcuts, Mechanism::none);
    EXPECT_EQ(d.mechanisms().shortcuts_answer, ShortcutsAnswer::asking);
    if (!d.shortcuts()) return std::unexpected("no registrar while the portal is asked");
    EXPECT_TRUE(d.shortcuts()->add(kRecording));
    d.set_mechanisms_handler([&] {
      told.push_back(d.mechanisms());
      if (!d.assigned_shortcuts().empty()) d.exit(0);
    });
    portal_->command("answer CreateSession 0");
    portal_->command("release");
    return {};
  });
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back().shortcuts, Mechanism::portal_shortcuts);
  EXPECT_EQ(told.back().shortcuts_answer, ShortcutsAnswer::none);
  EXPECT_EQ(d.assigned_shortcuts(), (std::vector<AssignedShortcut>{{kRecording, "CTRL+SHIFT+space"}}));
  EXPECT_EQ(portal_->answer("bound", "bound"), "bound CTRL+SHIFT+space=CTRL+SHIFT+space");
}

}  // namespace
}  // namespace quorin::platform::linux_desktop
