// Overhead of a paste delivery on a real X display: from the finished text to Ctrl+V sent and to
// the user's clipboard put back, with a GTK entry of another program as the target. The fixed
// wait after the target read the text (the read grace) is reported apart and left out of the
// restore figure.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "child.h"
#include "desktop_tools.h"
#include "percentile.h"
#include "shell/delivery/paste.h"
#include "x11/x11_clipboard.h"
#include "x11/x11_input.h"

namespace quorin::desktop {
namespace {

using quorin::bench::percentile;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using quorin::testing::desktop::Child;
using quorin::testing::desktop::kReadyLimit;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::optional<platform::TargetWindow> wait_for_focus(platform::SyntheticInput& input, std::uint64_t window) {
  for (int i = 0; i < 250; ++i) {
    if (auto f = input.focused_window(); f && f->window == window) return f;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void BM_PasteDelivery(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs an X display");
    return;
  }
  auto clipboard = platform::linux_desktop::make_x11_clipboard();
  auto input = platform::linux_desktop::make_x11_input();
  if (!clipboard || !input) {
    state.SkipWithError("no X clipboard or XTest");
    return;
  }
  // The focus is the window manager's: start one when the display has none.
  std::unique_ptr<Child> window_manager;
  Child target({quorin::testing::desktop::desktop_tool(), "target", "--no-a11y"});
  auto ready = target.read_line(kReadyLimit);
  auto id_at = ready ? ready->find("\"window\":") : std::string::npos;
  if (id_at == std::string::npos) {
    state.SkipWithError("the target window did not start");
    return;
  }
  auto window = std::strtoull(ready->c_str() + id_at + 9, nullptr, 10);
  auto focused = wait_for_focus(*input, window);
  if (!focused) {
    window_manager = std::make_unique<Child>(std::vector<std::string>{"openbox"});
    for (int i = 0; i < 40 && !focused; ++i) {
      std::this_thread::sleep_for(250ms);
      target.send("focus first");  // once the window manager runs, it hands the focus over
      if (auto f = input->focused_window(); f && f->window == window) focused = f;
    }
  }
  if (!focused) {
    state.SkipWithError("the target window never had the focus");
    return;
  }
  Child owner({quorin::testing::desktop::desktop_tool(), "clip-put", "--text", "the user's own copy"});
  owner.read_line(kReadyLimit);

  PasteTiming timing;
  Clock::time_point sent;
  PasteCallbacks callbacks{
      .delivery_still_current = [] { return true; },
      .newer_session_started = [] { return false; },
      .other_session_active = [] { return false; },
      .show_release_keys_hint = [] {},
      .context_still_valid = [] { return true; },
      .mark_delivery_stage =
          [&](PasteStage stage) {
            if (stage == PasteStage::paste_sent) sent = Clock::now();
          },
  };
  PasteLocks locks;
  PasteDesktop desktop{*clipboard, locks, input.get(), static_cast<std::uint32_t>(::getpid())};
  std::vector<double> to_sent, to_restored;
  int failures = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto outcome = paste_transcript(desktop, focused, "a", true, false, callbacks, timing);
    auto end = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (!outcome || !outcome->pasted) {
      ++failures;
      continue;
    }
    to_sent.push_back(ms(sent - start));
    to_restored.push_back(ms(end - start) - ms(timing.read_grace));
  }
  if (to_sent.empty()) {
    state.SkipWithError("no paste was sent");
    return;
  }
  state.counters["to_paste_sent_p50_ms"] = percentile(to_sent, 0.5);
  state.counters["to_paste_sent_p99_ms"] = percentile(to_sent, 0.99);
  state.counters["to_restored_p50_ms"] = percentile(to_restored, 0.5);
  state.counters["to_restored_p99_ms"] = percentile(to_restored, 0.99);
  state.counters["fixed_read_grace_ms"] = ms(timing.read_grace);
  state.counters["failed"] = failures;
  target.send("quit");
}
BENCHMARK(BM_PasteDelivery)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::desktop

BENCHMARK_MAIN();
