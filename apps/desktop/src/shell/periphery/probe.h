#pragma once
// Probe runs: a test script injected into the main page drives the program and reports its
// checks through `probe_result`, which writes "probe.json" and ends the process.
#include <chrono>
#include <string>
#include <thread>

#include "bridge/command_table.h"
#include "quorin/platform/desktop.h"
#include "shell/periphery/periphery_context.h"

namespace quorin::desktop {

struct ProbeTiming {
  std::chrono::milliseconds before_harness{2000};
  std::chrono::milliseconds result_deadline{40000};
};

std::span<const AreaCommand<PeripheryContext>> probe_commands();

// The script run in the main page.
const std::string& probe_harness_script();

// After `before_harness` hands the script to the main window; ends the process with status 2
// when no result came `result_deadline` later. Stops early when destroyed.
class ProbeHarness {
 public:
  ProbeHarness(platform::Desktop& desktop, ProbeTiming timing, std::string script);

 private:
  std::jthread thread_;
};

}  // namespace quorin::desktop
