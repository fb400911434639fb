#pragma once
// The shell's central state: made by the setup hook, shared by every command and task until exit.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/json.h"
#include "lib/router.h"
#include "lib/sync.h"
#include "quorin/platform/desktop.h"
#include "quorin/platform/files.h"
#include "shell/async_runtime.h"
#include "shell/preferences/preferences_area.h"
#include "startup/capture_store_port.h"
#include "startup/neighbours.h"

namespace quorin::desktop {

// The keyboard observer's process-wide view of the shortcut capture dialog.
extern std::atomic<bool> shortcut_capture_mask;

struct Shell {
  Shell(platform::Desktop& d, AsyncRuntime& r) : desktop(d), runtime(r) {}

  platform::Desktop& desktop;
  AsyncRuntime& runtime;
  std::filesystem::path data_root;
  std::filesystem::path data_dir;
  std::shared_ptr<const api::Router> router;
  std::shared_ptr<CaptureStorePort> captures;
  std::shared_ptr<RecorderPort> recorder;
  platform::FileLock desktop_lock;
  std::shared_ptr<PreferencesArea> preferences;
  SystemSettings system_settings;

  bool reserved{false};
  bool probe{false};
  bool hidden{false};
  bool autostart{false};
  bool tray_installed{false};

  std::atomic<bool> shortcut_capture_active{false};
  std::atomic<bool> recording_chord_held{false};
  std::atomic<bool> cleanup_reload{false};
  std::atomic<bool> quitting{false};
  std::atomic<std::uint64_t> waiting_count{0};
  TrySemaphore maintenance{1};

  std::mutex session_mutex;
  std::optional<json::Value> last_session_message;
  std::optional<std::string> pending_start_session;
};

}  // namespace quorin::desktop
