#include "fixture_target.h"

#include "lib/json.h"
#include "lib/store.h"

namespace quorin::desktop::testing {

void install_fixture_target(Shell& shell) {
  shell.delivery.probe_target = [&shell]() -> std::optional<platform::TargetWindow> {
    auto text = api::read_file(shell.data_root / "fixture-target.json");
    if (!text) return std::nullopt;
    auto value = json::parse_strict(*text);
    if (!value) return std::nullopt;
    json::ObjectReader r(*value, "fixture target", {"window", "pid"});
    auto window = r.u64("window");
    auto pid = r.u64("pid");
    if (!r.finish() || pid == 0 || pid > UINT32_MAX) return std::nullopt;
    auto* input = shell.desktop.input();
    auto pid32 = static_cast<std::uint32_t>(pid);
    // 0 when the process cannot be asked: such a target is copied to, never pasted into.
    auto started = input ? input->process_start_time(pid32) : std::nullopt;
    return platform::TargetWindow{window, pid32, started.value_or(0)};
  };
}

}  // namespace quorin::desktop::testing
