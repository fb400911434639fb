#pragma once
// The shell's side of the dictation session. The main page owns the session: the shell follows
// the session messages the page hands back (`session_event`), relays them to the floating panel
// and decides whether the panel is on screen; the commands it sends the page, on behalf of the
// shortcuts, the tray and the panel, are the dictation's (dictation.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "lib/json.h"
#include "lib/sync.h"
#include "quorin/platform/desktop.h"
#include "shell/core/async_runtime.h"
#include "shell/core/ports/latency_marks.h"
#include "shell/core/scheduler.h"
#include "shell/core/system_settings.h"
#include "shell/recorder/recorder.h"
#include "shell/session/ducking.h"
#include "shell/session/session.h"
#include "shell/session/session_clock.h"

namespace quorin::desktop {

class PreferencesArea;
struct SessionContext;

inline constexpr std::string_view kInvalidSessionEvent = "Invalid session event.";
inline constexpr std::string_view kInvalidAction = "Invalid action.";

// A short notice in the panel; `ms` 0 lasts until the next session message. A notice of a
// session is shown only while the panel follows that session.
void show_notice(SessionContext& area, std::optional<std::string> session_id, std::string_view title,
                 std::string_view detail, std::uint64_t ms, std::optional<std::string_view> tone = std::nullopt);

// Sends `event` to the window `label`, when it is open.
void emit_to(platform::Desktop& desktop, std::string_view label, std::string_view event, const std::string& payload);

bool should_show_panel(SessionContext& area, const json::Value& message);
// The end of timed notice `sequence`: unless a later one was shown, the panel follows the session again.
void apply_panel_visibility(SessionContext& area, std::uint64_t sequence);
// A shown panel moves to the monitor in use; false when it is hidden.
bool refresh_overlay_for_status(SessionContext& area);
bool overlay_needs_monitor_change(SessionContext& area);

// The cues: a short high tone when a recording starts, a lower one when it ends.
inline constexpr int kStartCueHz = 880;
inline constexpr int kStopCueHz = 660;
inline constexpr std::chrono::milliseconds kCueLength{45};

// Recording started or ended: ducking (with the duck_audio setting), the cue sound (when asked and
// the sounds setting is on, played without waiting) and the tray mark follow.
void set_recording_cues(SessionContext& area, bool recording, bool play_cue);

// Neighbouring areas' steps that the session follows (unset ones do nothing), and the ducking
// worker beside the cue sound.
struct SessionLinks {
  std::function<void(bool recording, bool play_cue)> recording_cues;
  std::function<void()> tray_refresh;
  std::function<void(std::uint64_t nonce)> panel_alive;
  // Ends session `id`'s capture, while it records, without waiting (the capture area's stop).
  std::function<void(const Uuid& id)> stop_capture;
  std::unique_ptr<DuckingWorker> ducking;
};

// What the session's commands and the helpers above reach, bound by the composition root
// (startup/shell.h).
struct SessionContext {
  platform::Desktop& desktop;
  AsyncRuntime& runtime;
  Scheduler& scheduler;
  SessionClock& clock;  // the dictation's timing (dictation.h)
  TrySemaphore& maintenance;
  const std::atomic<bool>& cleanup_reload;
  const std::shared_ptr<std::atomic<bool>>& quitting;  // start-up may put the recorder's flag in its place
  const bool& probe;
  const SystemSettings& system_settings;
  RecorderHandle& recorder;  // listens ahead of the captures the page starts
  SessionState& state;
  SessionLinks& links;
  std::shared_ptr<PreferencesArea>& preferences;
  const LatencyMarks& latency;
};

// session_event, session_refused, session_waiting, overlay_action.
std::span<const AreaCommand<SessionContext>> session_commands();

// Brings the main window to the front: unminimise, show, focus.
void show_main_window(platform::Desktop& desktop);

}  // namespace quorin::desktop
