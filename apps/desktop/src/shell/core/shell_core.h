#pragma once
// What the composition shares: the desktop, the pool, the data folders, the service's router and
// capture store, the recorder, the quit flag and the maintenance permit. Each area keeps its own
// state in a part of the composition that start-up makes (startup/shell.h), and its commands and
// its other work get a context of references to exactly what they use; so an area never includes
// another area above it, and adding one edits no shared header.
#include <atomic>
#include <filesystem>
#include <memory>

#include "lib/router.h"
#include "lib/sync.h"
#include "quorin/platform/desktop.h"
#include "quorin/platform/files.h"
#include "shell/core/async_runtime.h"
#include "shell/core/capture_store_port.h"
#include "shell/core/scheduler.h"
#include "shell/core/system_settings.h"
#include "shell/recorder/recorder.h"

namespace quorin::desktop {

struct ShellCore {
  ShellCore(platform::Desktop& d, AsyncRuntime& r) : desktop(d), runtime(r) {}
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  platform::Desktop& desktop;
  AsyncRuntime& runtime;
  std::filesystem::path data_root;
  std::filesystem::path data_dir;
  std::filesystem::path app_dir;  // the executable's folder; empty when it could not be found
  std::shared_ptr<const api::Router> router;
  std::shared_ptr<CaptureStorePort> captures;
  RecorderHandle recorder;
  platform::FileLock desktop_lock;
  SystemSettings system_settings;

  bool probe{false};
  bool hidden{false};
  bool autostart{false};

  std::atomic<bool> cleanup_reload{false};
  // Shared with the recorder thread, which refuses to start captures while a quit is under way.
  std::shared_ptr<std::atomic<bool>> quitting{std::make_shared<std::atomic<bool>>(false)};
  TrySemaphore maintenance{1};

 protected:
  ~ShellCore() = default;
};

}  // namespace quorin::desktop
