#include "shell/panel/panel_recovery.h"

#include <condition_variable>
#include <cstdlib>
#include <tuple>

#include "bridge/trust.h"
#include "lib/product.h"
#include "shell/periphery/page_request.h"
#include "shell/preferences/placement.h"
#include "shell/preferences/preferences_area.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"
#include "storage/atomic_json.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;

constexpr auto kPassPeriod = 2s;
constexpr auto kMaxGap = 5s;
constexpr std::int64_t kEscalateAfterSeconds = 8;
constexpr const char* kDefaultFill = "#08090b";
constexpr int kColourTolerance = 12;

void end_episode(PanelRecoveryState& r) {
  r.episode_started_at.reset();
  r.blank_surface = false;
}

std::shared_ptr<platform::Window> panel(PanelContext& area) {
  return area.session.desktop.windows().window(kOverlayLabel);
}

void save_panel_recovery(PanelContext& area, std::string_view reason, bool accepted) {
  using namespace std::chrono;
  const auto at =
      std::max<std::int64_t>(0, duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  (void)storage::write_json_atomic(area.data_root / "State" / "panel-recovery.json",
                                   json::Value{{"accepted", accepted}, {"at_ms", at}, {"reason", reason}});
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<platform::Rgb> expected_fill(PanelContext& area) {
  if (!area.session.preferences) return parse_probe_colour(kDefaultFill);
  const auto preferences = area.session.preferences->current();
  if (preferences.panel_colors) return parse_probe_colour(preferences.panel_colors->background);
  if (auto theme = area.session.preferences->theme()) return parse_probe_colour(theme->bg);
  return parse_probe_colour(kDefaultFill);
}

json::Value sync_payload(PanelContext& area, std::uint64_t nonce, const std::optional<json::Value>& snapshot) {
  const auto preferences = area.session.preferences ? area.session.preferences->current() : Preferences{};
  const auto theme = area.session.preferences ? area.session.preferences->theme() : std::nullopt;
  return {{"nonce", nonce},
          {"snapshot", snapshot ? *snapshot : json::Value()},
          {"preferences", json::Value::parse(to_json_text(preferences))},
          {"theme", theme ? json::Value::parse(to_json_text(*theme)) : json::Value()},
          {"waiting", area.session.state.waiting_count.load()}};
}

}  // namespace

std::pair<PanelAction, std::uint64_t> panel_fault_step(PanelRecoveryState& r, PanelClock now, bool should_show) {
  const auto previous = std::exchange(r.last_pass_at, now);
  if (!should_show) {
    end_episode(r);
    return {PanelAction::none, r.episode_nonce};
  }
  if (previous && now >= *previous && now - *previous > kMaxGap) end_episode(r);
  if (!r.episode_started_at) {
    r.episode_nonce = ++r.episode_count;
    r.episode_started_at = now;
    r.blank_surface = false;
    return {PanelAction::sync, r.episode_nonce};
  }
  if (now < *r.episode_started_at) return {PanelAction::sync, r.episode_nonce};
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *r.episode_started_at).count();
  if (elapsed < kEscalateAfterSeconds) return {PanelAction::sync, r.episode_nonce};
  if (r.escalations < UINT32_MAX) ++r.escalations;
  r.episode_started_at.reset();  // the blank mark stays for this pass's record
  return {r.escalations == 1 ? PanelAction::reload : PanelAction::destroy, r.episode_nonce};
}

std::optional<platform::Rgb> parse_probe_colour(std::string_view t) {
  if (t.empty() || t[0] != '#') return std::nullopt;
  t.remove_prefix(1);
  for (char c : t)
    if (hex(c) < 0) return std::nullopt;
  auto pair = [&](std::size_t i) { return static_cast<std::uint8_t>(hex(t[i]) * 16 + hex(t[i + 1])); };
  if (t.size() == 3) {
    auto twice = [&](std::size_t i) { return static_cast<std::uint8_t>(hex(t[i]) * 17); };
    return platform::Rgb{twice(0), twice(1), twice(2)};
  }
  if (t.size() == 8 && pair(6) != 0xff) return std::nullopt;
  if (t.size() == 6 || t.size() == 8) return platform::Rgb{pair(0), pair(2), pair(4)};
  return std::nullopt;
}

const std::vector<platform::PercentPoint>& panel_probe_points() {
  static const std::vector<platform::PercentPoint> points{{35, 18}, {65, 18}, {35, 82}, {65, 82}};
  return points;
}

PanelProbeVerdict judge_panel_surface(const std::optional<platform::SurfaceProbe>& probe,
                                      std::optional<platform::Rgb> expected) {
  using enum PanelProbeVerdict;
  if (!probe) return undecided;
  if (!probe->content_shown) return blank;
  if (!expected) return undecided;
  if (!probe->frame) return undecided;
  if (probe->frame->width < 16 || probe->frame->height < 16) return blank;
  if (!probe->screen_readable) return undecided;
  int counted = 0;
  for (const auto& pixel : probe->samples) {
    if (!pixel) continue;
    ++counted;
    if (std::abs(pixel->red - expected->red) <= kColourTolerance &&
        std::abs(pixel->green - expected->green) <= kColourTolerance &&
        std::abs(pixel->blue - expected->blue) <= kColourTolerance)
      return painted;
  }
  return counted >= 2 ? blank : undecided;
}

std::expected<std::shared_ptr<platform::Window>, std::string> create_overlay_panel(platform::Desktop& desktop) {
  platform::WindowSpec spec;
  spec.label = kOverlayLabel;
  spec.page = "desktop-overlay.html";
  spec.title = with_product_name<"{product} recording">;
  spec.size = {112, 44};
  spec.decorations = false;
  spec.resizable = false;
  spec.always_on_top = true;
  spec.skip_taskbar = true;
  spec.focusable = false;
  spec.transparent = true;
  spec.allow_navigation = overlay_navigation_allowed;
  return desktop.windows().create_window(spec);
}

void start_panel_recovery(PanelContext& area) {
  area.recovery.task = std::jthread([&area](std::stop_token stop) {
    const auto began = std::chrono::steady_clock::now();
    std::mutex m;
    std::condition_variable_any cv;
    while (true) {
      std::unique_lock lock(m);
      if (cv.wait_for(lock, stop, kPassPeriod, [] { return false; }) || stop.stop_requested()) return;
      if (area.session.quitting->load()) return;
      panel_recovery_pass(area, std::chrono::steady_clock::now() - began);
    }
  });
}

void panel_recovery_pass(PanelContext& area, PanelClock now) {
  if (area.session.quitting->load()) return;
  const auto snapshot = area.session.state.message();
  const bool should_show = snapshot && should_show_panel(area.session, *snapshot);
  PanelAction action;
  std::uint64_t nonce;
  bool blank;
  {
    std::lock_guard lock(area.recovery.m);
    std::tie(action, nonce) = panel_fault_step(area.recovery.state, now, should_show);
    blank = area.recovery.state.blank_surface;
  }
  if (!should_show) return;
  auto window = panel(area);
  if (!window) return area.session.desktop.post([&area] { recreate_overlay_panel(area); });
  if (!window->visible() || window->is_minimized().value_or(false)) {
    place_overlay_window(area.session.desktop,
                         area.session.preferences ? area.session.preferences->current() : Preferences{});
    window->set_always_on_top(true);
    window->show_no_activate(true);
    area.session.state.relay_wake->notify_one();
    save_panel_recovery(area, "restore_visibility", true);
  }
  switch (action) {
    case PanelAction::none:
      break;
    case PanelAction::sync:
      window->emit("quorin-panel-sync", sync_payload(area, nonce, snapshot).dump());
      break;
    case PanelAction::reload:
      save_panel_recovery(area, blank ? "blank_surface_reload" : "unresponsive_reload", window->reload());
      break;
    case PanelAction::destroy:
      save_panel_recovery(area, blank ? "blank_surface_destroy" : "unresponsive_destroy",
                          area.session.desktop.windows().destroy_window(kOverlayLabel));
      break;
  }
}

void on_panel_alive(PanelContext& area, std::uint64_t nonce) {
  area.session.desktop.post([&area, nonce] { probe_panel_visibility(area, nonce); });
}

void probe_panel_visibility(PanelContext& area, std::uint64_t nonce) {
  auto window = panel(area);
  const auto probe = window ? window->probe_surface(panel_probe_points()) : std::nullopt;
  const auto verdict = judge_panel_surface(probe, expected_fill(area));
  std::lock_guard lock(area.recovery.m);
  auto& r = area.recovery.state;
  if (!r.episode_started_at || r.episode_nonce != nonce) return;
  r.blank_surface = verdict == PanelProbeVerdict::blank;
  if (verdict != PanelProbeVerdict::blank) {
    r.episode_started_at.reset();
    r.escalations = 0;
  }
}

void recreate_overlay_panel(PanelContext& area) {
  if (area.session.quitting->load() || panel(area)) return;
  save_panel_recovery(area, "missing_window_recreate", create_overlay_panel(area.session.desktop).has_value());
}

void restore_panel_manually(PanelContext& area) {
  if (!panel(area)) return;
  save_panel_recovery(area, "manual_restore", area.session.desktop.windows().destroy_window(kOverlayLabel));
}

}  // namespace quorin::desktop
