#pragma once
// Keeps the floating panel alive while it is meant to be seen. Every 2 s a pass challenges the
// panel page with a numbered sync; the page answers after two frames, and the answer runs a
// probe of what the screen really shows. A panel that stays silent or blank is reloaded, then
// destroyed and created again; a hidden one is shown again. The last step is kept in
// "State/panel-recovery.json".
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "quorin/platform/desktop.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

using PanelClock = std::chrono::steady_clock::duration;  // since the recovery task began

struct PanelRecoveryState {
  std::optional<PanelClock> last_pass_at;
  std::uint64_t episode_nonce{0};
  std::optional<PanelClock> episode_started_at;
  std::uint64_t episode_count{0};
  std::uint32_t escalations{0};
  bool blank_surface{false};
};

enum class PanelAction { none, sync, reload, destroy };
enum class PanelProbeVerdict { painted, blank, undecided };

struct PanelRecovery {
  std::mutex m;
  PanelRecoveryState state;
  std::jthread task;  // last: stopped before the state it uses goes
};

// What the recovery reaches, bound by the composition root (startup/shell.h): the session it
// follows (its snapshot, preferences and desktop), its own record and the folder its last step
// is kept in.
struct PanelContext {
  SessionContext& session;
  PanelRecovery& recovery;
  const std::filesystem::path& data_root;
};

// One step of the fault rules: what this pass does and the open episode's nonce after it.
std::pair<PanelAction, std::uint64_t> panel_fault_step(PanelRecoveryState& record, PanelClock now, bool should_show);

// "#rgb", "#rrggbb" or "#rrggbbff"; anything else (a translucent alpha too) gives none.
std::optional<platform::Rgb> parse_probe_colour(std::string_view text);
// The four sample points, in hundredths of the panel's width and height.
const std::vector<platform::PercentPoint>& panel_probe_points();
// The verdict on what the desktop shows of the panel; uncertainty is never "blank".
PanelProbeVerdict judge_panel_surface(const std::optional<platform::SurfaceProbe>& probe,
                                      std::optional<platform::Rgb> expected);

// Builds the panel window "overlay", hidden.
std::expected<std::shared_ptr<platform::Window>, std::string> create_overlay_panel(platform::Desktop& desktop);

// Starts the 2-second passes (setup, once the windows exist).
void start_panel_recovery(PanelContext& area);
// One pass at `now` on the task's clock.
void panel_recovery_pass(PanelContext& area, PanelClock now);
// The page answered challenge `nonce`: the probe runs on the UI thread.
void on_panel_alive(PanelContext& area, std::uint64_t nonce);
void probe_panel_visibility(PanelContext& area, std::uint64_t nonce);
// Creates the panel again when it is missing (UI thread).
void recreate_overlay_panel(PanelContext& area);
// The tray's "restore-panel": the window is destroyed and made afresh by the next pass that shows it.
void restore_panel_manually(PanelContext& area);

}  // namespace quorin::desktop
