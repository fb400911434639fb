// Recording shortcuts in the real program, on the desktop session that scripts/desktop-session
// starts. Run it inside the session: scripts/desktop-session -- build/release/bench/bench_shortcuts
//
// Press to capture start: the wall clock just before XTest presses the recording shortcut, against
// the capture's own "created_at_ms", which the recorder stamps when the page's `capture_start` has
// reached it and it opens the capture's files (after it has resolved the microphone). 100 presses,
// each capture cancelled with the cancel shortcut before the next; millisecond resolution on the
// recorder's side. Once for a modifier-only chord (the keyboard observer's path) and once for a key
// shortcut (the grabbed key's path).
//
// Command to capture start: the same, for `quorin --dictation toggle` run as a desktop's own key
// binding runs it (below).
//
// Keyboard observer CPU: the processor time of the observer's two threads ("quorin-keys", which
// reads the raw key events, and "quorin-chords", which acts on chords and checks an idle keyboard
// every 5 s) over 10 s with the keyboard idle, then over 10 s of typing 20 keys per second into
// another program's entry; the whole program's time beside them. Times from the kernel's
// per-thread scheduler statistics (nanoseconds).
//
// Main window idle: the processor time of the whole process tree (the program and its web
// processes) over 20 s while the main window shows the home page with nothing going on: on a fresh
// root, so the page shows the empty history's start card with its waving bars. Once with the main
// window in front (focused), once behind another program's window that has the focus.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "child.h"
#include "dictation.h"
#include "lib/store.h"
#include "percentile.h"
#include "program.h"
#include "test_support.h"
#include "timecode_microphone.h"
#include "tree_times.h"

namespace quorin::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using quorin::bench::percentile;
using quorin::bench::tree_times;

constexpr const char* kCancel = "ctrl+shift+F10";

void report_load(benchmark::State& state, const char* name) { state.counters[name] = quorin::bench::load1(); }

// The program on a fresh root with these preferences, once its setup is done.
struct Running {
  quorin::testing::TempDir tmp;
  fs::path root = tmp / "root";
  std::optional<Program> program;

  std::string start(const std::string& preferences) {
    if (auto made = prepare_root(root); !made) return made.error();
    write_private(root / "State" / "preferences.json", preferences);
    program.emplace(std::vector<std::string>{"--user-root", root.string()}, tmp / "program.log");
    if (!eventually([&] { return log_has(root, "setup complete") || !program->running(); }) || !program->running())
      return "the program did not start";
    return {};
  }
  ~Running() {
    if (program && program->running()) {
      program->signal(SIGTERM);
      program->wait(30s);
    }
  }
};

// Keys to press and the program started with `preferences` on the desktop session; none when
// either is missing (the benchmark is then skipped with the reason).
std::optional<quorin::testing::desktop::Desktop> start_on_desktop(benchmark::State& state, Running& run,
                                                                  const std::string& preferences) {
  if (!quorin::testing::desktop::session()) {
    state.SkipWithError("needs scripts/desktop-session");
    return std::nullopt;
  }
  auto keys = quorin::testing::desktop::Desktop::open();
  if (!keys) {
    state.SkipWithError(keys.error().c_str());
    return std::nullopt;
  }
  report_load(state, "load1_before");
  if (auto failed = run.start(preferences); !failed.empty()) {
    state.SkipWithError(failed.c_str());
    return std::nullopt;
  }
  return std::move(*keys);
}

// "created_at_ms" of a capture folder's metadata, once it is there.
std::optional<double> created_at(const fs::path& root, const std::string& id) {
  auto text = api::read_file(root / "Data" / "native-recordings" / id / "recording.json");
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc["created_at_ms"].is_number()) return std::nullopt;
  return doc["created_at_ms"].get<double>();
}

void BM_PressToCaptureStart(benchmark::State& state, std::string recording, std::string chord) {
  Running run;
  auto keys =
      start_on_desktop(state, run, R"({"recording":")" + recording + R"(","cancel":"Ctrl+Shift+F10","toggle":true})");
  if (!keys) return;
  std::set<std::string> seen;
  std::vector<double> samples;
  int retries = 0;
  for (auto _ : state) {
    // A press the page cannot take yet (it still loads, or still ends the last capture) starts
    // nothing: pressed again, and only the press that started the capture is timed.
    auto start = tap_until_new_capture(*keys, run.root, chord, seen);
    if (!start) return state.SkipWithError("no capture started");
    const auto& id = start->id;
    const double pressed = start->tapped_ms;
    retries += start->untaken;
    seen.insert(id);
    std::optional<double> created;
    eventually([&] { return (created = created_at(run.root, id)).has_value(); }, 3s);
    if (!created) return state.SkipWithError("no capture metadata");
    const double ms = *created - pressed;
    samples.push_back(ms);
    state.SetIterationTime(std::max(ms, 0.0) / 1000);
    // Cancelled, and the page back at rest, before the next press.
    if (!keys->tap(kCancel)) return state.SkipWithError("no keys");
    eventually([&] { return capture_states(run.root)[id] != "capturing"; }, 10s);
    std::this_thread::sleep_for(300ms);
  }
  state.counters["press_to_capture_p50_ms"] = percentile(samples, 0.5);
  state.counters["press_to_capture_p99_ms"] = percentile(samples, 0.99);
  state.counters["presses_not_taken"] = retries;
  report_load(state, "load1_after");
}

// The program's command line as a desktop's own key binding runs it: the wall clock just before
// `quorin --dictation toggle` starts, against the capture's "created_at_ms"; each capture is
// cancelled with `--dictation cancel` before the next. The program runs on the default root (of a
// private XDG_DATA_HOME), where it takes commands. Beside it, the command's own run, from its start
// to its exit once the running copy has taken it.
void BM_CommandToCaptureStart(benchmark::State& state) {
  if (!quorin::testing::desktop::session()) return state.SkipWithError("needs scripts/desktop-session");
  quorin::testing::TempDir tmp;
  const fs::path xdg = tmp / "xdg", root = xdg / "VarnexQuorin";
  if (auto made = prepare_root(root); !made) return state.SkipWithError(made.error().c_str());
  write_private(root / "State" / "preferences.json", R"({"toggle":true})");
  report_load(state, "load1_before");
  Program program({}, tmp / "program.log", {"XDG_DATA_HOME=" + xdg.string()});
  if (!eventually([&] { return log_has(root, "setup complete") || !program.running(); }) || !program.running())
    return state.SkipWithError("the program did not start");
  std::vector<double> samples, runs;
  // The launcher's status: 0 taken, 1 not taken (the page still loading), else a failure.
  auto command = [&](const char* action) {
    const auto t0 = Clock::now();
    quorin::testing::desktop::Child child({QUORIN_PROGRAM, "--dictation", action});
    const int status = child.wait().value_or(-1);
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    return status;
  };
  std::set<std::string> seen;
  int untaken = 0;
  for (auto _ : state) {
    // A press the page cannot take yet starts nothing: sent again, and only the one that started
    // the capture is timed.
    std::optional<std::string> id;
    double sent = 0;
    for (int attempt = 0; attempt < 50 && !id; ++attempt, ++untaken) {
      sent = quorin::testing::desktop::wall_ms();
      const int status = command("toggle");
      if (status != 0 && status != 1) return state.SkipWithError("the command failed");
      if (status == 1) continue;
      eventually(
          [&] {
            for (const auto& [capture, s] : capture_states(root))
              if (s == "capturing" && !seen.contains(capture)) id = capture;
            return id.has_value();
          },
          2s);
    }
    --untaken;
    if (!id) return state.SkipWithError("no capture started");
    seen.insert(*id);
    std::optional<double> created;
    eventually([&] { return (created = created_at(root, *id)).has_value(); }, 3s);
    if (!created) return state.SkipWithError("no capture metadata");
    samples.push_back(*created - sent);
    state.SetIterationTime(std::max(*created - sent, 0.0) / 1000);
    if (command("cancel") != 0) return state.SkipWithError("the command failed");
    eventually([&] { return capture_states(root)[*id] != "capturing"; }, 10s);
    std::this_thread::sleep_for(300ms);
  }
  state.counters["command_to_capture_p50_ms"] = percentile(samples, 0.5);
  state.counters["command_to_capture_p99_ms"] = percentile(samples, 0.99);
  state.counters["command_run_p50_ms"] = percentile(runs, 0.5);
  state.counters["commands_not_taken"] = untaken;
  report_load(state, "load1_after");
  program.signal(SIGTERM);
  program.wait(30s);
}

// Processor time of the program's threads, in nanoseconds: the named ones and all of them.
struct ThreadTimes {
  std::uint64_t observer{0};
  std::uint64_t program{0};
  int observer_threads{0};
};

ThreadTimes thread_times(pid_t pid) {
  ThreadTimes out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::string name;
    std::uint64_t ns = 0;
    std::ifstream(task.path() / "comm") >> name;
    std::ifstream(task.path() / "schedstat") >> ns;
    out.program += ns;
    if (name == "quorin-keys" || name == "quorin-chords") {
      out.observer += ns;
      ++out.observer_threads;
    }
  }
  return out;
}

void BM_KeyboardObserverCpu(benchmark::State& state) {
  Running run;
  auto keys = start_on_desktop(state, run, R"({"recording":"Win+Ctrl","toggle":true})");
  if (!keys) return;
  TargetApp target("", "typing");
  if (!eventually(
          [&] {
            auto a = keys->active_window();
            return a && a->id == target.window();
          },
          20s))
    return state.SkipWithError("no target window");
  // The pages load and settle first.
  std::this_thread::sleep_for(10s);
  const pid_t pid = run.program->pid();
  if (thread_times(pid).observer_threads != 2) return state.SkipWithError("the observer's threads are not there");

  constexpr auto kSpan = 10s;
  auto share = [](std::uint64_t ns, Clock::duration wall) {
    return 100.0 * static_cast<double>(ns) / static_cast<double>(std::chrono::nanoseconds(wall).count());
  };
  for (auto _ : state) {
    auto t0 = thread_times(pid);
    auto w0 = Clock::now();
    std::this_thread::sleep_for(kSpan);
    auto t1 = thread_times(pid);
    auto w1 = Clock::now();
    // 20 keys a second: one tap (press and release) every 50 ms, on a steady schedule.
    int typed = 0;
    for (auto next = w1; Clock::now() - w1 < kSpan; next += 50ms) {
      std::this_thread::sleep_until(next);
      if (!keys->tap("a")) return state.SkipWithError("no keys");
      ++typed;
    }
    auto t2 = thread_times(pid);
    auto w2 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(w2 - w0).count());
    state.counters["idle_observer_cpu_pct"] = share(t1.observer - t0.observer, w1 - w0);
    state.counters["idle_observer_ns"] = static_cast<double>(t1.observer - t0.observer);
    state.counters["idle_program_cpu_pct"] = share(t1.program - t0.program, w1 - w0);
    state.counters["typing_observer_cpu_pct"] = share(t2.observer - t1.observer, w2 - w1);
    state.counters["typing_observer_us_per_key"] = static_cast<double>(t2.observer - t1.observer) / 1000.0 / typed;
    state.counters["typing_program_cpu_pct"] = share(t2.program - t1.program, w2 - w1);
    state.counters["keys_typed"] = typed;
  }
  report_load(state, "load1_after");
}

enum class MainWindow { front, behind };

void BM_MainWindowIdleCpu(benchmark::State& state, MainWindow where) {
  Running run;
  auto keys = start_on_desktop(state, run, R"({"recording":"Win+Ctrl","toggle":true})");
  if (!keys) return;
  const pid_t pid = run.program->pid();
  auto active_is = [&](auto&& wanted) {
    return eventually(
        [&] {
          auto a = keys->active_window();
          return a && wanted(*a);
        },
        20s);
  };
  if (!active_is([&](const auto& a) { return a.pid == pid; }))
    return state.SkipWithError("the main window is not shown");
  std::optional<TargetApp> other;
  if (where == MainWindow::behind) {
    other.emplace("", "in front");
    if (!active_is([&](const auto& a) { return a.id == other->window(); }))
      return state.SkipWithError("the other window did not take the focus");
  }
  // The pages load and settle first.
  std::this_thread::sleep_for(10s);
  // The share over the whole span, and the p50 and p99 of its seconds (a loop that wakes now and
  // then shows in the p99).
  constexpr int kSeconds = 20;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  auto share = [&](std::uint64_t from, std::uint64_t to, double seconds) {
    return 100.0 * static_cast<double>(to - from) / ticks / seconds;
  };
  report_load(state, "load1_before");
  for (auto _ : state) {
    std::vector<double> seconds;
    auto t0 = tree_times(pid);
    auto last = t0;
    auto next = Clock::now();
    for (int i = 0; i < kSeconds; ++i) {
      std::this_thread::sleep_until(next += 1s);
      auto t = tree_times(pid);
      seconds.push_back(share(last.all, t.all, 1));
      last = t;
    }
    state.SetIterationTime(kSeconds);
    state.counters["tree_cpu_pct"] = share(t0.all, last.all, kSeconds);
    state.counters["web_cpu_pct"] = share(t0.web, last.web, kSeconds);
    state.counters["tree_cpu_p50_pct"] = percentile(seconds, 0.5);
    state.counters["tree_cpu_p99_pct"] = percentile(seconds, 0.99);
  }
  report_load(state, "load1_after");
}

BENCHMARK_CAPTURE(BM_PressToCaptureStart, chord_win_ctrl, std::string("Win+Ctrl"), std::string("super+ctrl"))
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PressToCaptureStart, key_ctrl_shift_f9, std::string("Ctrl+Shift+F9"), std::string("ctrl+shift+F9"))
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandToCaptureStart)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyboardObserverCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MainWindowIdleCpu, front, MainWindow::front)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MainWindowIdleCpu, behind, MainWindow::behind)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::e2e

BENCHMARK_MAIN();
