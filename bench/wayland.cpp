// The Wayland test desktop against the X11 one, in the same run: toggle dictations of the real
// program into a native GTK entry, the same on both, against the cloud fake, recorded from the
// timecode microphone (timecode_microphone.h) of each desktop's sound server.
// Run it inside both sessions: scripts/desktop-session --wayland 1 -- build/release/bench/bench_wayland
//
// On X11 the program's own shortcut (Win+Ctrl, tapped with XTest); on Wayland sway's binding of
// Ctrl+F9 running "quorin --dictation toggle" itself, as the compositor's user, the keys sent by
// wtype. Each desktop's figures are taken from the moment the desktop acted: X11 from the wall
// clock just before XTest sent the key, Wayland from sway's IPC event that it ran the binding
// (which it sends once it has started the command).
// - release_to_text: from the stopping press to the text in the entry; "release_to_text_ratio"
//   is Wayland's p50 over X11's (goal: at most 1.2).
// - press_to_capture_started: from the press to the first sample the capture kept, as the
//   timecode in its audio places it: when the program began to record what the user says.
//   "wayland_press_to_capture_started_p50_ms" is the one measured from the compositor's binding
//   (goal: at most 30 ms).
// - press_to_created: from the press to the capture's "created_at_ms", which the page's start of
//   the capture sets, after the program had already begun to listen.
// - marks_pressed_to_capture_started: the program's own marks, from the command's or key's
//   arrival to the microphone's opening.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "cloud_fake.h"
#include "compositor.h"
#include "dictation.h"
#include "lib/store.h"
#include "percentile.h"
#include "program.h"
#include "timecode_microphone.h"

namespace quorin::e2e {
namespace {

namespace desk = quorin::testing::desktop;
using quorin::bench::percentile;

constexpr const char* kBinding = "ctrl+F9";
constexpr int kDictations = 10;
// How long each dictation records.
constexpr auto kSpeaking = 800ms;

// The Wayland session's settings over this process's (the X11 session's), for the programs it
// starts; undone when it goes.
class InWayland {
 public:
  static std::optional<InWayland> enter() {
    const char* sessions = std::getenv("QUORIN_DESKTOP_SESSIONS");
    if (!sessions) return std::nullopt;
    std::ifstream in(fs::path(sessions) / "wayland-1.env");
    if (!in) return std::nullopt;
    InWayland out;
    out.save("XAUTHORITY");
    ::unsetenv("XAUTHORITY");  // XWayland admits the session's user without a cookie
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos) {
        out.save(line.substr(0, eq));
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
      }
    return out;
  }
  InWayland(InWayland&& other) noexcept : saved_(std::move(other.saved_)) { other.saved_.clear(); }
  ~InWayland() {
    for (const auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  InWayland() = default;
  void save(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

std::optional<double> created_at_ms(const fs::path& root, const std::string& id) {
  auto doc = nlohmann::json::parse(
      api::read_file(root / "Data" / "native-recordings" / id / "recording.json").value_or(""), nullptr, false);
  if (!doc.is_object() || !doc["created_at_ms"].is_number()) return std::nullopt;
  return doc["created_at_ms"].get<double>();
}

// From the first "shortcut_pressed" to the first "capture_started" in the last delivery's record
// of the capture.
std::optional<double> pressed_to_started(const fs::path& root, const std::string& id) {
  auto doc = nlohmann::json::parse(api::read_file(root / "State" / "last-delivery.json").value_or(""), nullptr, false);
  if (!doc.is_object() || doc["stages"].value("recording_id", "") != id) return std::nullopt;
  std::optional<double> pressed, started;
  for (const auto& event : doc["stages"]["events"]) {
    const auto stage = event.value("stage", "");
    if (stage == "shortcut_pressed" && !pressed) pressed = event.value("elapsed_ms", 0.0);
    if (stage == "capture_started" && !started) started = event.value("elapsed_ms", 0.0);
  }
  if (!pressed || !started) return std::nullopt;
  return *started - *pressed;
}

struct Figures {
  std::vector<double> release_to_text, press_to_started, press_to_created, marks;
};

// The program on a default root of its own (the single copy the commands reach), toggling,
// and a native GTK entry in front with someone's text on the clipboard.
struct Run {
  quorin::testing::TempDir tmp;
  fs::path root = tmp / "xdg" / "VarnexQuorin";
  fakes::CloudFake cloud;
  std::optional<desk::TimecodeMicrophone> mic;
  std::optional<Program> program;
  std::optional<TargetApp> target;
  Done ready;

  Run() {
    cloud.set_transcript("The meeting moves to Thursday.");
    ready = prepare_root(root);
    // The key from the environment: this process keeps the keyring of the session it met first,
    // so a key sealed here would not open in the other session.
    if (ready) ready = configure_cloud(root);
    fs::remove_all(root / "State" / "credentials");
    if (!ready) return;
    auto opened = desk::TimecodeMicrophone::open("bench-wayland");
    if (!opened) {
      ready = std::unexpected(opened.error());
      return;
    }
    mic.emplace(std::move(*opened));
    const auto recordings = root / "Data" / "native-recordings";
    fs::create_directories(recordings);
    write_private(recordings / "microphone.json",
                  nlohmann::json{{"device_id", mic->source()}, {"prefer_built_in", false}}.dump());
    program.emplace(std::vector<std::string>{}, tmp / "program.log",
                    std::vector<std::string>{"XDG_DATA_HOME=" + (tmp / "xdg").string(),
                                             "QUORIN_OPENAI_BASE_URL=" + cloud.origin(), "OPENAI_API_KEY=sk-bench"});
    if (!eventually([&] { return log_has(root, "setup complete") || !program->running(); }) || !program->running())
      ready = std::unexpected("the program did not start: it " + program->ending());
  }
  ~Run() {
    if (!program) return;
    program->signal(SIGTERM);
    program->wait(30s);
  }
  std::set<std::string> captures() {
    std::set<std::string> out;
    for (const auto& [id, state] : capture_states(root)) out.insert(id);
    return out;
  }
  // A dictation that started at `pressed` (wall clock): recorded for a moment, then its start's
  // figures.
  Done record(Figures& f, const std::string& id, double pressed) {
    std::this_thread::sleep_for(kSpeaking);
    auto heard = mic->first_sample_wall_ms(captured_samples(root, id));
    if (!heard) return std::unexpected(std::string("the recording holds no timecode"));
    f.press_to_started.push_back(*heard - pressed);
    if (auto created = created_at_ms(root, id)) f.press_to_created.push_back(*created - pressed);
    return {};
  }
  // The marks of a dictation whose text came.
  void marks(Figures& f, const std::string& id) {
    std::optional<double> marks;
    eventually([&] { return (marks = pressed_to_started(root, id)).has_value(); }, 5s);
    if (marks) f.marks.push_back(*marks);
  }
  // The text came within 30 s: the wall clock then.
  std::optional<double> text_changed(const std::string& before) {
    if (!target->changed_from(before, 30s)) return std::nullopt;
    return desk::wall_ms();
  }
};

Done x11_dictations(Figures& f) {
  auto session = desk::session();
  auto keys = desk::Desktop::open();
  if (!session || !keys) return std::unexpected(std::string("no X11 session"));
  Run r;
  if (!r.ready) return r.ready;
  desk::Child owner({desk::desktop_tool(), "clip-put", "--text", "earlier copy"});
  if (owner.read_line(desk::kReadyLimit) != "ready") return std::unexpected(std::string("no clipboard owner"));
  // Sway and openbox alike focus the program's windows as they map: the target comes after them.
  std::this_thread::sleep_for(3s);
  r.target.emplace("", "target");
  if (!eventually([&] {
        auto a = keys->active_window();
        return a && a->id == r.target->window();
      }))
    return std::unexpected(std::string("the target has no focus"));
  for (int i = 0; i < kDictations;) {
    const auto seen = r.captures();
    const double pressed = desk::wall_ms();
    if (!keys->tap(kChord)) return std::unexpected(std::string("no keys"));
    auto id = new_capture(r.root, seen, 3s);
    if (!id) continue;  // the page was not ready for it
    if (auto done = r.record(f, *id, pressed); !done) return done;
    const std::string before = r.target->state()["first"];
    const double released = desk::wall_ms();
    if (!keys->tap(kChord)) return std::unexpected(std::string("no keys"));
    auto text = r.text_changed(before);
    if (!text) return std::unexpected(std::string("no text arrived"));
    f.release_to_text.push_back(*text - released);
    r.marks(f, *id);
    eventually([] { return clip_get("UTF8_STRING") == "earlier copy"; }, 10s);
    ++i;
  }
  return {};
}

Done wayland_dictations(Figures& f) {
  auto inside = InWayland::enter();
  if (!inside) return std::unexpected(std::string("no Wayland session (scripts/desktop-session --wayland 1)"));
  auto session = desk::session();
  auto compositor = desk::Compositor::open();
  if (!session || !compositor) return std::unexpected(std::string("no Wayland session"));
  auto command = [](const std::string& action) {
    return std::vector<std::string>{QUORIN_PROGRAM, "--dictation", action};
  };
  auto press =
      compositor->bind(kBinding, desk::BindingEdge::press, command("toggle"), false, desk::BindingRunner::compositor);
  if (!press) return std::unexpected(std::string("sway took no binding"));
  struct Unbind {
    desk::Compositor& c;
    ~Unbind() { (void)c.unbind(kBinding, desk::BindingEdge::press); }
  } unbind{*compositor};
  Run r;
  if (!r.ready) return r.ready;
  desk::Child owner({"wl-copy", "--foreground", "earlier copy"});
  // The main window and the notice of the commands to bind take the focus as they map.
  if (!eventually([&] {
        return std::ranges::count_if(compositor->windows(), [&](const auto& w) { return w.pid == r.program->pid(); }) >=
               2;
      }))
    return std::unexpected(std::string("the program's windows did not show"));
  r.target.emplace("", "target");
  if (!eventually([&] {
        auto w = compositor->focused();
        return w && w->pid == r.target->pid();
      }))
    return std::unexpected(std::string("the target has no focus"));
  for (int i = 0; i < kDictations;) {
    const auto seen = r.captures();
    const auto presses = compositor->fired_ms(*press).size();
    if (!compositor->tap(kBinding)) return std::unexpected(std::string("no keys"));
    auto id = new_capture(r.root, seen, 3s);
    if (!id) continue;
    auto fired = compositor->fired_ms(*press);
    if (fired.size() <= presses) return std::unexpected(std::string("the binding did not run"));
    if (auto done = r.record(f, *id, fired[presses]); !done) return done;
    const std::string before = r.target->state()["first"];
    if (!compositor->tap(kBinding)) return std::unexpected(std::string("no keys"));
    auto text = r.text_changed(before);
    if (!text)
      return std::unexpected(
          "no text arrived: capture " + capture_states(r.root)[*id] + ", job " +
          job_status(r.root, *id).value_or(nlohmann::json()).dump() + ", target " + r.target->state().dump() +
          ", focus " + std::to_string(compositor->focused().value_or(desk::WaylandWindow{}).pid.value_or(0)) +
          " program " + std::to_string(r.program->pid()) + " target " + std::to_string(r.target->pid()));
    const auto pressed = compositor->fired_ms(*press);
    if (pressed.size() < presses + 2) return std::unexpected(std::string("the binding did not run"));
    f.release_to_text.push_back(*text - pressed.back());
    r.marks(f, *id);
    eventually([&] { return compositor->clipboard() == "earlier copy"; }, 10s);
    ++i;
  }
  return {};
}

void BM_WaylandAgainstX11(benchmark::State& state) {
  if (!desk::session()) return state.SkipWithError("needs scripts/desktop-session --wayland 1");
  Figures x11, wayland;
  for (auto _ : state) {
    if (auto done = x11_dictations(x11); !done) return state.SkipWithError(("X11: " + done.error()).c_str());
    if (auto done = wayland_dictations(wayland); !done)
      return state.SkipWithError(("Wayland: " + done.error()).c_str());
  }
  auto report = [&](const std::string& name, const std::vector<double>& a, const std::vector<double>& b) {
    const double x = percentile(a, 0.5), w = percentile(b, 0.5);
    state.counters["x11_" + name + "_p50_ms"] = x;
    state.counters["wayland_" + name + "_p50_ms"] = w;
    state.counters["x11_" + name + "_p99_ms"] = percentile(a, 0.99);
    state.counters["wayland_" + name + "_p99_ms"] = percentile(b, 0.99);
    if (x > 0) state.counters[name + "_ratio"] = w / x;
  };
  report("release_to_text", x11.release_to_text, wayland.release_to_text);
  report("press_to_capture_started", x11.press_to_started, wayland.press_to_started);
  report("press_to_created", x11.press_to_created, wayland.press_to_created);
  report("marks_pressed_to_capture_started", x11.marks, wayland.marks);
}

BENCHMARK(BM_WaylandAgainstX11)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::e2e

BENCHMARK_MAIN();
