#pragma once
// The program's entry: command line, data root, service configuration, runtime check, the desktop
// and its event loop. Every stage goes to the start-up log; a failed start is shown and ends the
// program with status 1 (status 2 in a probe run, which reports it in "probe.json").
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorin/platform/desktop.h"
#include "shell/periphery/page_assets.h"
#include "shell/periphery/probe.h"

namespace quorin::desktop {

inline constexpr const char* kCannotProtectStorage =
    "Cannot protect private storage; use an owned directory without links or junctions.";
inline constexpr const char* kCannotOpenDataDir = "Cannot open private data directory.";
inline constexpr const char* kCannotInitializeShell = "Could not initialize the desktop shell.";

struct StartupOptions {
  std::optional<std::filesystem::path> app_dir;  // the executable's folder unless given
  bool manifest_required{false};                 // packaged builds refuse a missing manifest
  std::span<const EmbeddedAsset> assets;
  ProbeTiming probe_timing;
  // Set only by the whole-program tests' own build of the program, never by the one users run:
  // the script a probe run hands to the main page instead of the built-in harness, and a step run
  // on the loop's thread once the shell is set up.
  std::string probe_script;
  std::function<void(platform::Desktop&)> after_setup;
};

int desktop_main(const std::vector<std::string>& args, platform::Platform& platform, const StartupOptions& options);

// Logs "failed: <message>" and reports the failure: "probe.json" and status 2 for a probe run,
// else the message box and status 1.
int fail_startup(const std::vector<std::string>& args, platform::Platform& platform, const std::string& message);

}  // namespace quorin::desktop
