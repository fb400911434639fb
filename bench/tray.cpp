// The shell's share of opening the tray menu and of moving the panel to a new state, on the
// simulated desktop: from the icon's right click to the menu payload sent to the page, then the
// page's measured size to the window shown; and from the main page's snapshot to the event the
// panel draws from. The pages' own drawing is not included (a real web view is needed for it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "bridge/dispatch.h"
#include "percentile.h"
#include "quorin/platform/sim/sim_desktop.h"
#include "shell/tray/tray_area.h"
#include "shell/tray/tray_mark.h"
#include "startup/shell.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

using quorin::bench::percentile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Bench {
  Bench() : desktop(platform::DesktopOptions{}, {}), shell(std::make_unique<Shell>(desktop, runtime)) {
    shell->data_root = tmp.path();
    for (auto [label, page] :
         {std::pair{"main", "index.html"}, {"overlay", "desktop-overlay.html"}, {"tray-menu", "desktop-tray.html"}}) {
      platform::WindowSpec spec;
      spec.label = label;
      spec.page = page;
      (void)desktop.windows().create_window(spec);
    }
    desktop.windows().set_invoke_handler(
        [this](platform::PageCall call) { guard_invoke(shell->commands, shell->runtime, std::move(call)); });
    (void)install_tray(shell->tray_context);
  }
  ~Bench() { runtime.join(); }
  std::size_t menus() {
    std::size_t n = 0;
    for (const auto& e : desktop.sim_window("tray-menu")->emitted()) n += e.event == "quorin-tray-menu";
    return n;
  }
  quorin::testing::TempDir tmp;
  // The service's folders, where the menu's engine choices and last dictation are read.
  quorin::testing::ScopedEnv data{"QUORIN_DATA_DIR", (tmp.path() / "Data").string()};
  quorin::testing::ScopedEnv state{"QUORIN_STATE_DIR", (tmp.path() / "State").string()};
  quorin::testing::ScopedEnv models{"QUORIN_MODELS_DIR", (tmp.path() / "Models").string()};
  platform::sim::SimDesktop desktop;
  AsyncRuntime runtime;
  std::unique_ptr<Shell> shell;
};

void TrayMenuOpen(benchmark::State& state) {
  Bench b;
  std::vector<double> emit_ms, shown_ms;
  for (auto _ : state) {
    b.desktop.sim_window("tray-menu")->hide();
    const auto before = b.menus();
    const auto t0 = Clock::now();
    b.desktop.sim_tray().click({platform::TrayClick::Button::right, true, false, {1800, 1000}});
    while (b.menus() == before) std::this_thread::yield();
    const auto t1 = Clock::now();
    auto answer = b.desktop.sim_windows().invoke("tray-menu", "tray_menu_measured", R"({"width":316,"height":430})");
    answer.wait();
    const auto t2 = Clock::now();
    emit_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    shown_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  state.counters["click_to_payload_p50_ms"] = percentile(emit_ms, 0.5);
  state.counters["click_to_shown_p50_ms"] = percentile(shown_ms, 0.5);
  state.counters["click_to_shown_p95_ms"] = percentile(shown_ms, 0.95);
}
BENCHMARK(TrayMenuOpen)->Iterations(50)->Unit(benchmark::kMillisecond);

void PanelStateRelay(benchmark::State& state) {
  Bench b;
  b.desktop.sim_window("main")->set_document_url("quorin://localhost/index.html");
  std::uint64_t revision = 0;
  std::vector<double> relay_ms;
  const char* states[] = {"requesting", "capturing", "saving", "transcribing", "success"};
  for (auto _ : state) {
    ++revision;
    const json::Value snapshot{{"version", 1},
                               {"kind", "snapshot"},
                               {"epoch", "1b4e28ba-2fa1-41d2-883f-0016d3cca427"},
                               {"revision", revision},
                               {"state", states[revision % 5]},
                               {"session_id", "2b4e28ba-2fa1-41d2-883f-0016d3cca427"}};
    const auto t0 = Clock::now();
    auto answer = b.desktop.sim_windows().invoke("main", "session_event", json::Value{{"message", snapshot}}.dump());
    answer.wait();
    relay_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  state.counters["snapshot_to_panel_event_p50_ms"] = percentile(relay_ms, 0.5);
}
BENCHMARK(PanelStateRelay)->Iterations(200)->Unit(benchmark::kMillisecond);

void TrayMarkDraw(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(render_tray_mark(static_cast<std::uint32_t>(state.range(0)), 1));
}
BENCHMARK(TrayMarkDraw)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::desktop

BENCHMARK_MAIN();
