#pragma once
// The setup hook: runs once when the event loop starts. It takes the data lease, builds the
// shell's state, settles saved work and creates the windows, tray and key observation.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "lib/router.h"
#include "quorin/platform/desktop.h"
#include "shell/core/async_runtime.h"
#include "shell/core/capture_store_port.h"
#include "shell/periphery/probe.h"
#include "startup/paths.h"
#include "startup/shell.h"

namespace quorin::desktop {

struct StartupValues {
  DataPaths paths;
  std::filesystem::path app_dir;
  std::shared_ptr<const api::Router> router;
  std::shared_ptr<CaptureStorePort> captures;
  RecorderHandle recorder;
  std::shared_ptr<std::atomic<bool>> quitting;
  bool probe{false};
  bool hidden{false};
  bool autostart{false};
  std::vector<std::string> args;  // the command line, for a restart into an installed update
  std::string version;
  std::optional<std::filesystem::path> user_root;  // "--user-root", which the commands shown carry
};

// What lives from setup to exit. Members end in reverse order: the probe thread, then the
// runtime's tasks, then the shell they used.
struct Application {
  explicit Application(platform::Desktop& d) : desktop(d) {}
  platform::Desktop& desktop;
  std::unique_ptr<Shell> shell;
  AsyncRuntime runtime;
  ProbeTiming probe_timing;
  std::string probe_script;  // empty: the built-in harness
  std::optional<ProbeHarness> probe_harness;
};

// Registers the bridge and the page, window and exit handlers on the desktop.
void register_handlers(Application& app);

std::expected<void, std::string> setup_shell(Application& app, StartupValues values);

}  // namespace quorin::desktop
