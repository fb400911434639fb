#pragma once
// The shell's central state: made by the setup hook, shared by every command and task until exit.
// Each area keeps its own part.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/router.h"
#include "lib/sync.h"
#include "quorin/platform/desktop.h"
#include "quorin/platform/files.h"
#include "shell/async_runtime.h"
#include "shell/capture_area.h"
#include "shell/delivery/delivery_area.h"
#include "shell/ducking.h"
#include "shell/panel_recovery.h"
#include "shell/preferences/preferences_area.h"
#include "shell/quit.h"
#include "shell/recorder.h"
#include "shell/scheduler.h"
#include "shell/session.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "shell/window_place/window_place.h"
#include "startup/capture_store_port.h"
#include "startup/system_settings.h"

namespace quorin::desktop {

struct Shell {
  Shell(platform::Desktop& d, AsyncRuntime& r) : desktop(d), runtime(r) {}
  ~Shell() { shortcuts.stop(); }  // before the members its handlers use go

  platform::Desktop& desktop;
  AsyncRuntime& runtime;
  std::filesystem::path data_root;
  std::filesystem::path data_dir;
  std::filesystem::path app_dir;  // the executable's folder; empty when it could not be found
  std::shared_ptr<const api::Router> router;
  std::shared_ptr<CaptureStorePort> captures;
  RecorderHandle recorder;
  platform::FileLock desktop_lock;
  std::shared_ptr<PreferencesArea> preferences;
  SystemSettings system_settings;

  bool reserved{false};
  bool probe{false};
  bool hidden{false};
  bool autostart{false};

  std::atomic<bool> cleanup_reload{false};
  // Shared with the recorder thread, which refuses to start captures while a quit is under way.
  std::shared_ptr<std::atomic<bool>> quitting{std::make_shared<std::atomic<bool>>(false)};
  TrySemaphore maintenance{1};
  QuitState quit;
  std::atomic<std::uint64_t> panel_moves{0};  // the last drag step, so only its write runs

  SessionState session;
  CaptureArea capture;
  DeliveryArea delivery;
  ShortcutState shortcuts;
  TrayState tray;
  PanelRecovery panel_recovery;
  WindowPlacement window_place;

  // Neighbouring areas' steps that the session follows; unset ones do nothing.
  std::function<void(bool recording, bool play_cue)> recording_cues;  // beside ducking and the cue sound
  std::function<void()> tray_refresh;
  std::function<void(std::uint64_t nonce)> panel_alive;
  std::unique_ptr<DuckingWorker> ducking;

  Scheduler scheduler;  // its pending work uses the members above
  std::vector<std::jthread> relays;  // last: stopped before anything they use goes
};

}  // namespace quorin::desktop
