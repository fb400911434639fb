#include "shell/periphery/probe.h"

#include <condition_variable>
#include <mutex>

#include "bridge/trust.h"
#include "lib/store.h"
#include "shell/core/capture_store_port.h"

namespace quorin::desktop {

namespace {

constexpr std::size_t kMaxProbeEntries = 16;

CommandResult probe_result(CommandCall<PeripheryContext>& c) {
  const auto& result = c.args.value("result");
  if (!c.area.probe || result.size() > kMaxProbeEntries) return std::unexpected("Probe disabled.");
  // Keys are written in ascending byte order (the object keeps them sorted).
  if (!api::write_store_text(c.area.data_root / "probe.json",
                             result.dump(-1, ' ', false, json::Value::error_handler_t::replace)))
    return std::unexpected(kCaptureStorageFailed);
  bool all_true = true;
  for (const auto& [key, value] : result.items()) all_true = all_true && value.is_boolean() && value.get<bool>();
  c.area.desktop.exit(all_true ? 0 : 1);
  return json::Value();
}

CommandResult dictation_probe_command(CommandCall<PeripheryContext>&) {
  return std::unexpected("Replay probe disabled.");
}
CommandResult dictation_probe_receipt(CommandCall<PeripheryContext>&) {
  return std::unexpected("Replay probe disabled.");
}

}  // namespace

std::span<const AreaCommand<PeripheryContext>> probe_commands() {
  using enum ArgType;
  static const std::vector<AreaCommand<PeripheryContext>> commands{
      {"dictation_probe_receipt",
       kMainLabel,
       Runs::loop,
       {opt("elapsedMs", number), opt("visibleMs", number)},
       dictation_probe_receipt,
       {}},
      {"dictation_probe_command", kMainLabel, Runs::loop, {req("action", text)}, dictation_probe_command, {}},
      {"probe_result", kMainLabel, Runs::loop, {req("result", object)}, probe_result, {}},
  };
  return commands;
}

ProbeHarness::ProbeHarness(platform::Desktop& desktop, ProbeTiming timing, std::string script)
    : thread_([&desktop, timing, script = std::move(script)](std::stop_token stop) {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        if (cv.wait_for(lock, stop, timing.before_harness, [] { return false; }) || stop.stop_requested()) return;
        if (auto main = desktop.windows().window(kMainLabel)) main->evaluate_script(script);
        if (cv.wait_for(lock, stop, timing.result_deadline, [] { return false; }) || stop.stop_requested()) return;
        desktop.exit(2);
      }) {}

}  // namespace quorin::desktop
