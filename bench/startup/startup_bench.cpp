// Time from process entry to "setup complete" in the start-up log, on the simulated desktop and
// (with a display) for the real program, plus the real program's memory once idle: its own, and
// that of its whole process tree (the web processes included): the sum of the Pss of every
// process in the tree once start-up has settled, over 5 starts; and the same for a bare WebKitGTK
// window, the least any program drawing with WebKitGTK holds on this machine.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "child.h"
#include "percentile.h"
#include "quorin/platform/sim/sim_desktop.h"
#include "service/service.h"
#include "startup/desktop_main.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quorin::testing::desktop::process_tree;
using Clock = std::chrono::steady_clock;

void BM_StartupToSetupCompleteSimulated(benchmark::State& state) {
  quorin::desktop::StartupOptions options;
  options.app_dir = fs::temp_directory_path();
  for (auto _ : state) {
    quorin::testing::TempDir tmp;
    quorin::platform::sim::SimConfig config;
    config.exit_when_idle = true;
    quorin::platform::sim::SimPlatform platform(config);
    int code = quorin::desktop::desktop_main({"--user-root", (tmp / "root").string()}, platform, options);
    // The service's state is one per process: the next start builds it afresh, as a new process would.
    quorin::api::reset_process_state();
    if (code != 0) state.SkipWithError("start-up failed");
  }
}
BENCHMARK(BM_StartupToSetupCompleteSimulated)->Unit(benchmark::kMillisecond);

#ifdef QUORIN_PROGRAM
bool log_has(const fs::path& root, std::string_view message) {
  std::ifstream in(root / "State" / "startup.log");
  for (std::string line; std::getline(in, line);)
    if (line.ends_with(message)) return true;
  return false;
}

// Resident memory by kind (kB): all of it, the process's fair share of shared pages (Pss), what
// no other process shares (Private_*), and anonymous memory. A library's Pss is split among every
// process on the machine that maps it, so the tree's Pss falls while other WebKit programs run;
// its anonymous memory does not depend on them.
struct Memory {
  double rss_mib{0}, pss_mib{0}, private_mib{0}, anonymous_mib{0};
};
Memory memory_of(pid_t pid) {
  Memory m;
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  auto kib = [](const std::string& line) { return std::stod(line.substr(line.find(':') + 1)) / 1024.0; };
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Rss:"))
      m.rss_mib = kib(line);
    else if (line.starts_with("Pss:"))
      m.pss_mib = kib(line);
    else if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:"))
      m.private_mib += kib(line);
    else if (line.starts_with("Anonymous:"))
      m.anonymous_mib = kib(line);
  }
  return m;
}

Memory tree_memory(pid_t root, std::size_t& processes) {
  Memory sum;
  auto tree = process_tree(root);
  processes = tree.size();
  for (pid_t pid : tree) {
    auto m = memory_of(pid);
    sum.rss_mib += m.rss_mib;
    sum.pss_mib += m.pss_mib;
    sum.private_mib += m.private_mib;
    sum.anonymous_mib += m.anonymous_mib;
  }
  return sum;
}

// Every page the tree holds in memory, counted once however many of its processes map it (MiB):
// its Pss had nothing outside the tree shared its pages. Reading the pages' frame numbers needs
// CAP_SYS_ADMIN; without it the figure is 0.
double tree_distinct_pages_mib(pid_t root) {
  constexpr std::uint64_t kFrame = (1ull << 55) - 1;
  std::unordered_set<std::uint64_t> frames;
  for (pid_t pid : process_tree(root)) {
    const auto dir = "/proc/" + std::to_string(pid);
    std::ifstream smaps(dir + "/smaps");
    const int pagemap = ::open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::uint64_t from = 0, to = 0;
    for (std::string line; std::getline(smaps, line);) {
      if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) continue;  // a mapping's first line
      if (!line.starts_with("Rss:") || std::stoul(line.substr(4)) == 0) continue;
      std::vector<std::uint64_t> entries((to - from) / 4096);
      auto got = ::pread(pagemap, entries.data(), entries.size() * 8, static_cast<off_t>(from / 4096 * 8));
      for (std::size_t i = 0; got > 0 && i < static_cast<std::size_t>(got) / 8; ++i)
        if (entries[i] >> 63 && (entries[i] & kFrame)) frames.insert(entries[i] & kFrame);
    }
    ::close(pagemap);
  }
  return static_cast<double>(frames.size()) * 4096 / (1024.0 * 1024.0);
}

// Starts `argv` with its output thrown away.
pid_t spawn_quietly(char* const argv[]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The idle memory of a tree over its starts: once it has loaded and nothing is asked of it, 10 s
// later (a loaded machine is still loading the pages at 3 s), once the tree's memory has stopped
// moving (within 1 MiB over two seconds), or after 40 s.
struct IdleMemory {
  std::vector<double> tree_pss, tree_anonymous, tree_distinct, web_pss, web_anonymous;
  Memory root;
  std::size_t processes = 0;

  void measure(pid_t pid) {
    auto tree = tree_memory(pid, processes);
    for (int i = 0, still = 0; i < 40 && (i < 10 || still < 2); ++i) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      double before = tree.pss_mib;
      tree = tree_memory(pid, processes);
      still = std::abs(tree.pss_mib - before) < 1.0 ? still + 1 : 0;
    }
    root = memory_of(pid);
    // The web content processes apart: what the pages hold, beside what the window process holds.
    Memory web;
    for (pid_t p : process_tree(pid)) {
      std::string comm;
      std::getline(std::ifstream("/proc/" + std::to_string(p) + "/comm"), comm);
      if (!comm.starts_with("WebKitWebProces")) continue;
      auto m = memory_of(p);
      web.pss_mib += m.pss_mib;
      web.anonymous_mib += m.anonymous_mib;
    }
    web_pss.push_back(web.pss_mib);
    web_anonymous.push_back(web.anonymous_mib);
    tree_pss.push_back(tree.pss_mib);
    tree_anonymous.push_back(tree.anonymous_mib);
    tree_distinct.push_back(tree_distinct_pages_mib(pid));
  }

  void report(benchmark::State& state) const {
    // PSS adds up across processes without counting shared pages twice.
    state.counters["idle_tree_pss_mib"] = tree_pss.empty() ? 0 : tree_pss.back();
    state.counters["idle_tree_pss_p50_mib"] = quorin::bench::percentile(tree_pss, 0.5);
    state.counters["idle_tree_pss_p99_mib"] = quorin::bench::percentile(tree_pss, 0.99);
    state.counters["idle_tree_anon_p50_mib"] = quorin::bench::percentile(tree_anonymous, 0.5);
    state.counters["idle_tree_anon_p99_mib"] = quorin::bench::percentile(tree_anonymous, 0.99);
    state.counters["idle_tree_distinct_p50_mib"] = quorin::bench::percentile(tree_distinct, 0.5);
    state.counters["idle_tree_distinct_p99_mib"] = quorin::bench::percentile(tree_distinct, 0.99);
    state.counters["idle_tree_processes"] = static_cast<double>(processes);
    state.counters["idle_web_pss_p50_mib"] = quorin::bench::percentile(web_pss, 0.5);
    state.counters["idle_web_anon_p50_mib"] = quorin::bench::percentile(web_anonymous, 0.5);
    state.counters["idle_window_pss_mib"] = root.pss_mib;
    state.counters["idle_window_anon_mib"] = root.anonymous_mib;
  }
};

// Starts a program 5 times on the current display, each in a fresh folder: the time from its start
// until `ready(folder)`, then its tree's idle memory, then SIGTERM.
std::optional<IdleMemory> start_and_idle(benchmark::State& state,
                                         const std::function<std::vector<std::string>(const fs::path&)>& command,
                                         const std::function<bool(const fs::path&)>& ready) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display (scripts/bench runs under Xvfb when there is none)");
    return std::nullopt;
  }
  IdleMemory idle;
  state.counters["load1_before"] = quorin::bench::load1();
  for (auto _ : state) {
    quorin::testing::TempDir tmp;
    auto args = command(tmp.path());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    auto start = Clock::now();
    pid_t pid = spawn_quietly(argv.data());
    while (!ready(tmp.path()) && Clock::now() - start < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    idle.measure(pid);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  idle.report(state);
  state.counters["load1_after"] = quorin::bench::load1();
  return idle;
}

// The real program: the window, the pages and the service, until "setup complete".
void BM_StartupToSetupCompleteProgram(benchmark::State& state) {
  auto idle = start_and_idle(
      state,
      [](const fs::path& dir) {
        return std::vector<std::string>{QUORIN_PROGRAM, "--user-root", dir / "root"};
      },
      [](const fs::path& dir) { return log_has(dir / "root", "setup complete"); });
  if (!idle) return;
  state.counters["idle_rss_mib"] = idle->root.rss_mib;
  state.counters["idle_private_mib"] = idle->root.private_mib;
}
BENCHMARK(BM_StartupToSetupCompleteProgram)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

#ifdef QUORIN_WEBVIEW_PEER
// The peer: a bare WebKitGTK window, until its page has loaded; started as any WebKitGTK program
// starts, or with the program's own web engine set-up. What the program holds above the latter is
// the program's own. With the program's built main page and no service behind it, the same window
// shows what the page alone holds in the engine.
void BM_BareWebViewPeer(benchmark::State& state, std::vector<std::string> options) {
  start_and_idle(
      state,
      [&options](const fs::path& dir) {
        std::vector<std::string> command{QUORIN_WEBVIEW_PEER};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(dir / "loaded");
        return command;
      },
      [](const fs::path& dir) { return fs::exists(dir / "loaded"); });
}
BENCHMARK_CAPTURE(BM_BareWebViewPeer, as_started, {})->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareWebViewPeer, as_program, {"--as-program"})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareWebViewPeer, as_program_main_page, {"--as-program", "--page", QUORIN_PAGES_DIR})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
#endif
#endif

}  // namespace

BENCHMARK_MAIN();
