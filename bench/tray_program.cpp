// The tray menu and the floating panel in the real program, on the desktop session that
// scripts/desktop-session starts. Tray menu: from the StatusNotifierItem's ContextMenu call (what
// a panel sends on a right click) to the menu window's first paint; the window is shown only once
// its page has drawn the rows and reported their size. Panel: from the press of the recording
// chord, through the page's snapshot and the shell's relay, to the panel's first paint of the
// opening state. Paints are the X server's damage reports on each window.
// Run it inside the session: scripts/desktop-session -- build/release/bench/bench_tray_program
#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "percentile.h"
#include "program.h"
#include "test_support.h"

// Last: Xlib's macros (None, Status, Bool) would break the C++ headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

namespace quorin::e2e {
namespace {

using quorin::bench::percentile;

using Clock = std::chrono::steady_clock;
namespace desktop = quorin::testing::desktop;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Finds a top-level client window by its title and reports its maps and paints.
class WatchedWindows {
 public:
  WatchedWindows() : dpy_(XOpenDisplay(nullptr)) {
    // Windows come and go while they are looked at; a request about a gone one is no failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int error = 0;
    ok_ = dpy_ && XDamageQueryExtension(dpy_, &damage_event_, &error);
  }
  ~WatchedWindows() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return ok_; }

  std::optional<Window> find(const std::string& title) { return find_below(DefaultRootWindow(dpy_), title); }

  void watch(Window w) {
    XSelectInput(dpy_, w, StructureNotifyMask);
    XDamageCreate(dpy_, w, XDamageReportNonEmpty);
    XSync(dpy_, False);
  }
  bool viewable(Window w) {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
  }
  // Drops what was reported so far.
  void drain() {
    XSync(dpy_, False);
    while (XPending(dpy_)) next();
  }
  // Reports every top-level window that is mapped.
  void watch_top_level() {
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    XSync(dpy_, False);
  }
  // Waits for a top-level window of that title (or a frame around it) to be mapped; the toolkit
  // may make a new window each time it shows one.
  std::optional<Window> wait_mapped(const std::string& title, std::chrono::milliseconds limit) {
    std::optional<Window> found;
    wait(limit, [&](const XEvent& e, bool) {
      if (e.type != MapNotify) return false;
      found = named(e.xmap.window, title) ? std::optional(e.xmap.window) : find_below(e.xmap.window, title);
      return found.has_value();
    });
    return found;
  }
  // Waits for a paint of `w` while it is shown; false after `limit`.
  bool wait_painted(Window w, std::chrono::milliseconds limit) {
    return wait(limit, [&](const XEvent& e, bool damaged) {
      return damaged && reinterpret_cast<const XDamageNotifyEvent&>(e).drawable == w && viewable(w);
    });
  }

 private:
  template <class F>
  bool wait(std::chrono::milliseconds limit, F done) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (!XPending(dpy_)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      auto [e, damaged] = next();
      if (done(e, damaged)) return true;
    }
    return false;
  }
  std::pair<XEvent, bool> next() {
    XEvent e;
    XNextEvent(dpy_, &e);
    const bool damaged = e.type == damage_event_ + XDamageNotify;
    if (damaged) XDamageSubtract(dpy_, reinterpret_cast<XDamageNotifyEvent*>(&e)->damage, None, None);
    return {e, damaged};
  }
  bool named(Window w, const std::string& title) {
    char* name = nullptr;
    const bool same = XFetchName(dpy_, w, &name) && name && title == name;
    if (name) XFree(name);
    return same;
  }
  std::optional<Window> find_below(Window parent, const std::string& title) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, parent, &root, &up, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i)
      found = named(children[i], title) ? std::optional(children[i]) : find_below(children[i], title);
    if (children) XFree(children);
    return found;
  }

  Display* dpy_;
  int damage_event_{0};
  bool ok_{false};
};

// The program on the session with its own data root, and the keys and windows to watch.
struct Run {
  quorin::testing::TempDir tmp;
  fs::path root = tmp / "root";
  std::optional<desktop::Desktop> keys;
  WatchedWindows x;
  std::unique_ptr<Program> program;

  std::string start() {
    if (!desktop::session()) return "needs scripts/desktop-session";
    if (auto opened = desktop::Desktop::open()) keys.emplace(std::move(*opened));
    if (!keys || !x.ok()) return "no display with the damage extension";
    fs::create_directories(root / "State");
    fs::permissions(root, fs::perms::owner_all);
    fs::permissions(root / "State", fs::perms::owner_all);
    // Press to start and press to stop, so a start is one tap.
    std::ofstream(root / "State" / "preferences.json") << R"({"toggle":true})";
    fs::permissions(root / "State" / "preferences.json", fs::perms::owner_read | fs::perms::owner_write);
    program = std::make_unique<Program>(std::vector<std::string>{"--hidden", "--user-root", root.string()},
                                        tmp / "program.log");
    if (!eventually([&] { return log_has(root, "setup complete") || !program->running(); }) || !program->running())
      return "the program did not start";
    return "";
  }
  ~Run() {
    if (!program) return;
    program->signal(SIGTERM);
    program->wait(std::chrono::seconds(30));
  }
};

void BM_TrayMenuOpen(benchmark::State& state) {
  Run run;
  if (auto error = run.start(); !error.empty()) return state.SkipWithError(error.c_str());
  auto& keys = run.keys;
  auto& x = run.x;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(run.program->pid()) + "-1";
  auto right_click = [&] {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
        g_variant_new("(ii)", 600, 300), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  };
  const std::string title = "Velloran Dictate menu";
  std::optional<Window> menu;
  if (!bus || !eventually([&] { return right_click() && (menu = x.find(title)) && x.viewable(*menu); }, 60s))
    return state.SkipWithError("the tray menu did not open");
  x.watch_top_level();
  std::vector<double> shown, painted;
  for (auto _ : state) {
    // Escape reaches the menu once it has the keyboard focus.
    auto closed = [&] { return !x.viewable(*menu); };
    if (!eventually([&] { return keys->tap("Escape") && eventually(closed, 1s); }, 15s))
      return state.SkipWithError("the menu did not close");
    // The closed menu's own dismissals (its focus loss) arrive after it is hidden.
    std::this_thread::sleep_for(300ms);
    x.drain();
    const auto t0 = Clock::now();
    if (!right_click()) return state.SkipWithError("the item did not answer");
    menu = x.wait_mapped(title, 10s);
    if (!menu) return state.SkipWithError("the menu was not shown");
    const double ms = ms_since(t0);
    state.SetIterationTime(ms / 1000);
    shown.push_back(ms);
    // A paint of the window itself, where the web view draws into it rather than a child.
    x.watch(*menu);
    if (x.wait_painted(*menu, 1s)) painted.push_back(ms_since(t0));
  }
  (void)keys->tap("Escape");
  g_object_unref(bus);
  state.counters["click_to_shown_p50_ms"] = percentile(shown, 0.5);
  state.counters["click_to_shown_p95_ms"] = percentile(shown, 0.95);
  state.counters["paints_seen"] = static_cast<double>(painted.size());
  if (!painted.empty()) state.counters["click_to_painted_p50_ms"] = percentile(painted, 0.5);
}
BENCHMARK(BM_TrayMenuOpen)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr std::string_view kChord = "ctrl+shift+F9", kCancel = "ctrl+shift+F10";

void BM_PanelOpening(benchmark::State& state) {
  Run run;
  if (auto error = run.start(); !error.empty()) return state.SkipWithError(error.c_str());
  auto& keys = run.keys;
  auto& x = run.x;
  auto capturing = [&] {
    for (const auto& [id, s] : capture_states(run.root))
      if (s == "capturing") return true;
    return false;
  };
  // Pressed until a capture starts: presses before the page has opened its session only say "Starting".
  bool started = false;
  for (int attempt = 0; attempt < 30 && !started; ++attempt) {
    (void)keys->tap(kChord);
    started = eventually(capturing, 3s);
  }
  std::optional<Window> panel = x.find("Velloran Dictate recording");
  if (!started || !panel) return state.SkipWithError("no dictation started");
  x.watch(*panel);
  std::vector<double> painted;
  for (auto _ : state) {
    // Discarded: the panel hides, and the next start shows it again.
    (void)keys->tap(kCancel);
    if (!eventually([&] { return !capturing() && !x.viewable(*panel); }, 20s))
      return state.SkipWithError("the panel stayed open");
    std::this_thread::sleep_for(300ms);
    x.drain();
    const auto t0 = Clock::now();
    (void)keys->tap(kChord);
    const bool shown = x.wait_painted(*panel, 10s);
    const double ms = ms_since(t0);
    if (!shown) return state.SkipWithError("the panel was not painted");
    state.SetIterationTime(ms / 1000);
    painted.push_back(ms);
    if (!eventually(capturing, 10s)) return state.SkipWithError("no capture started");
  }
  (void)keys->tap(kCancel);
  state.counters["chord_to_panel_painted_p50_ms"] = percentile(painted, 0.5);
  state.counters["chord_to_panel_painted_p95_ms"] = percentile(painted, 0.95);
}
BENCHMARK(BM_PanelOpening)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::e2e

BENCHMARK_MAIN();
