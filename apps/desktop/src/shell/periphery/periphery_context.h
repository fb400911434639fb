#pragma once
// What the periphery's commands reach (the folders, notices, onboarding, model import and the
// probe), bound by the composition root (startup/shell.h).
#include <filesystem>

#include "quorin/platform/desktop.h"
#include "shell/core/ports/local_engine_port.h"
#include "shell/recorder/recorder.h"

namespace quorin::desktop {

struct PeripheryContext {
  platform::Desktop& desktop;
  const std::filesystem::path& data_root;
  const std::filesystem::path& app_dir;  // the executable's folder; empty when it could not be found
  const RecorderHandle& recorder;
  const bool& probe;
  const LocalEnginePort& local_engine;  // where an imported model goes
};

}  // namespace quorin::desktop
