#pragma once
// The shell's part of capture beyond the recorder: where the writing modes come from, and the
// live previews of the capture being recorded.
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "lib/sync.h"
#include "lib/uuid.h"
#include "quorin/platform/desktop.h"
#include "shell/core/async_runtime.h"
#include "shell/core/ports/service_ports.h"
#include "shell/core/scheduler.h"
#include "shell/delivery/delivery_area.h"
#include "shell/recorder/recorder.h"
#include "shell/session/session.h"

namespace quorin::desktop {

// Work that never refuses for maintenance waits its turn for the permit instead.
TrySemaphore::Permit wait_for_permit(TrySemaphore& permits);

struct CaptureArea {
  Locked<std::set<Uuid>> live_preview_ids;  // the captures whose preview loop runs
  // The options of the current capture's live preview, kept past its stop for the final pass.
  Locked<std::map<Uuid, api::TranscriptionOptions>> preview_options;
  // The last capture whose stop has been followed up; held while it is, so a second stop waits.
  Locked<std::optional<Uuid>> last_stopped;
};

// What the capture commands reach, bound by the composition root (startup/shell.h).
struct CaptureContext {
  platform::Desktop& desktop;
  AsyncRuntime& runtime;
  Scheduler& scheduler;
  RecorderHandle& recorder;
  TrySemaphore& maintenance;
  std::atomic<bool>& cleanup_reload;
  const bool& probe;
  const std::shared_ptr<std::atomic<bool>>& quitting;  // start-up may put the recorder's flag in its place
  CaptureArea& capture;
  SessionState& session;
  DeliveryArea& delivery;
  // The service's saved jobs and recordings, the modes the captures take and the local provider.
  const PortSource<JobsReader>& jobs;
  const PortSource<RecordingsPort>& recordings;
  const PortSource<ModeSettingsPort>& mode_settings;
  const PortSource<CapturedModesPort>& captured_modes;
  const PortSource<LocalSpeechPort>& local_speech;
  const LatencyMarks& latency;
};

}  // namespace quorin::desktop
