// The floating panel's recovery: the fault rules, the probe's verdict, and the passes on the
// simulated desktop that reload, destroy and recreate a panel that stays blank or silent.
#include <gtest/gtest.h>

#include "lib/store.h"
#include "shell/panel/panel_recovery.h"
#include "shell_fixture.h"

namespace quorin::desktop::testing {
namespace {

using namespace std::chrono_literals;
using platform::Rgb;
using platform::SurfaceProbe;

TEST(PanelFaultStepTest, ChallengesThenReloadsThenDestroys) {
  PanelRecoveryState r;
  auto step = [&](std::chrono::seconds at, bool show = true) { return panel_fault_step(r, at, show); };
  EXPECT_EQ(step(0s, false), (std::pair{PanelAction::none, std::uint64_t{0}}));
  EXPECT_EQ(step(2s), (std::pair{PanelAction::sync, std::uint64_t{1}}));
  EXPECT_EQ(step(4s), (std::pair{PanelAction::sync, std::uint64_t{1}}));
  EXPECT_EQ(step(8s), (std::pair{PanelAction::sync, std::uint64_t{1}}));
  EXPECT_EQ(step(10s), (std::pair{PanelAction::reload, std::uint64_t{1}}));
  EXPECT_EQ(step(12s), (std::pair{PanelAction::sync, std::uint64_t{2}}));
  for (auto at : {14s, 16s, 18s}) EXPECT_EQ(step(at).first, PanelAction::sync);
  EXPECT_EQ(step(20s).first, PanelAction::destroy);
  EXPECT_EQ(r.escalations, 2u);
  // A gap of more than 5 s (the computer slept) starts a new episode without escalating.
  EXPECT_EQ(step(22s), (std::pair{PanelAction::sync, std::uint64_t{3}}));
  EXPECT_EQ(step(28s), (std::pair{PanelAction::sync, std::uint64_t{4}}));
  EXPECT_EQ(r.escalations, 2u);
  // Not meant to be seen: the episode ends.
  EXPECT_EQ(step(30s, false).first, PanelAction::none);
  EXPECT_FALSE(r.episode_started_at);
}

TEST(PanelProbeTest, ColoursAndVerdicts) {
  EXPECT_EQ(parse_probe_colour("#abc"), (Rgb{0xaa, 0xbb, 0xcc}));
  EXPECT_EQ(parse_probe_colour("#08090B"), (Rgb{8, 9, 11}));
  EXPECT_EQ(parse_probe_colour("#08090bff"), (Rgb{8, 9, 11}));
  for (const char* bad : {"#08090b80", "#abcd", "08090b", "#0809xb", ""}) EXPECT_FALSE(parse_probe_colour(bad)) << bad;

  const Rgb white{255, 255, 255};
  auto probe = [](std::vector<std::optional<Rgb>> samples, bool shown = true, int size = 44) {
    return std::optional(SurfaceProbe{shown, platform::Rect{0, 0, size * 3, size}, true, std::move(samples)});
  };
  using enum PanelProbeVerdict;
  EXPECT_EQ(judge_panel_surface(probe({Rgb{250, 245, 255}, Rgb{0, 0, 0}}), white), painted);
  EXPECT_EQ(judge_panel_surface(probe({Rgb{240, 255, 255}, Rgb{0, 0, 0}}), white), blank);
  EXPECT_EQ(judge_panel_surface(probe({std::nullopt, std::nullopt, std::nullopt, Rgb{0, 0, 0}}), white), undecided);
  EXPECT_EQ(judge_panel_surface(probe({}, false), white), blank);
  EXPECT_EQ(judge_panel_surface(probe({}, true, 10), white), blank);
  EXPECT_EQ(judge_panel_surface(probe({Rgb{0, 0, 0}, Rgb{0, 0, 0}}), std::nullopt), undecided);
  EXPECT_EQ(judge_panel_surface(std::nullopt, white), undecided);
}

struct RecoveryFixture : ShellFixture {
  RecoveryFixture() {
    window("overlay")->set_document_url("quorin://localhost/desktop-overlay.html");
    // A dictation is listening: the panel is meant to be on screen.
    shell->session.last_message = json::Value{{"version", 1},  {"kind", "snapshot"},   {"epoch", "e"},
                                              {"revision", 1}, {"state", "capturing"}, {"session_id", "s"}};
  }
  std::string reason() {
    auto text = api::read_file(tmp.path() / "State" / "panel-recovery.json");
    return text ? std::string(json::Value::parse(*text)["reason"]) : "";
  }
  std::uint64_t last_nonce() {
    std::uint64_t nonce = 0;
    if (auto w = window("overlay"))
      for (const auto& e : w->emitted())
        if (e.event == "quorin-panel-sync") nonce = json::Value::parse(e.payload)["nonce"];
    return nonce;
  }
};

TEST(PanelRecoveryTest, AHealthyPanelIsOnlyChallenged) {
  RecoveryFixture f;
  std::filesystem::create_directories(f.tmp.path() / "State");
  auto panel = f.window("overlay");
  panel->show_no_activate(true);
  panel->set_surface(SurfaceProbe{true, platform::Rect{0, 0, 112, 44}, true, {}});
  for (int pass = 1; pass <= 6; ++pass) {
    panel_recovery_pass(f.shell->panel_context, std::chrono::seconds(2 * pass));
    EXPECT_EQ(f.last_nonce(), static_cast<std::uint64_t>(pass));
    // Every sample covered by another window: undecided counts as healthy.
    probe_panel_visibility(f.shell->panel_context, f.last_nonce());
  }
  EXPECT_EQ(panel->reloads(), 0);
  EXPECT_EQ(f.reason(), "");
}

TEST(PanelRecoveryTest, ABlankPanelIsReloadedThenRecreatedAndAHiddenOneShownAgain) {
  RecoveryFixture f;
  std::filesystem::create_directories(f.tmp.path() / "State");
  auto panel = f.window("overlay");
  // Hidden while it should be seen: shown again without taking the focus.
  panel_recovery_pass(f.shell->panel_context, 2s);
  EXPECT_TRUE(panel->visible());
  EXPECT_FALSE(panel->focused());
  EXPECT_EQ(f.reason(), "restore_visibility");

  // The page answers, but the screen shows another colour than the panel's fill.
  const Rgb grey{128, 128, 128};
  panel->set_surface(SurfaceProbe{true, platform::Rect{0, 0, 112, 44}, true, {grey, grey, grey, grey}});
  auto set_samples = [&] {
    if (auto p = f.window("overlay"))
      p->set_surface(SurfaceProbe{true, platform::Rect{0, 0, 112, 44}, true, {grey, grey, grey, grey}});
  };
  std::vector<std::string> reasons;
  for (int pass = 2; pass <= 14; ++pass) {
    auto note = [&] {
      if (reasons.empty() || reasons.back() != f.reason()) reasons.push_back(f.reason());
    };
    set_samples();
    panel_recovery_pass(f.shell->panel_context, std::chrono::seconds(2 * pass));
    note();
    if (f.window("overlay"))
      probe_panel_visibility(f.shell->panel_context, f.last_nonce());
    else
      recreate_overlay_panel(f.shell->panel_context);  // what the pass asked the UI thread to do
    note();
  }
  EXPECT_EQ(reasons, (std::vector<std::string>{"restore_visibility", "blank_surface_reload", "blank_surface_destroy",
                                               "missing_window_recreate", "restore_visibility"}));
  EXPECT_EQ(panel->reloads(), 1);
  ASSERT_TRUE(f.window("overlay"));
  EXPECT_NE(f.window("overlay"), panel);
}

TEST(PanelRecoveryTest, TheTrayRestoreDestroysThePanelForTheNextPassToRecreate) {
  RecoveryFixture f;
  std::filesystem::create_directories(f.tmp.path() / "State");
  restore_panel_manually(f.shell->panel_context);
  EXPECT_FALSE(f.window("overlay"));
  EXPECT_EQ(f.reason(), "manual_restore");
  panel_recovery_pass(f.shell->panel_context, 2s);
  recreate_overlay_panel(f.shell->panel_context);
  EXPECT_TRUE(f.window("overlay"));
  EXPECT_EQ(f.reason(), "missing_window_recreate");
  f.shell->quitting->store(true);
  restore_panel_manually(f.shell->panel_context);
  recreate_overlay_panel(f.shell->panel_context);
  EXPECT_FALSE(f.window("overlay"));
}

}  // namespace
}  // namespace quorin::desktop::testing
