// Whole dictations in the real program on the desktop session that scripts/desktop-session starts.
// Run it inside the session: scripts/desktop-session -- build/release/bench/bench_dictation
//
// Stop to text: from the second press of the recording chord to the dictated text in a GTK entry
// of another program, over 30 dictations, with the p50 of each stage the latency statistics
// measured for the same dictations. Cloud: the OpenAI provider against the cloud fake, which
// answers at once. Local: the managed engine with the stand-in worker.
//
// Each dictation's native marks after the stop (its last delivery's record) give the p50 of
// every hop: "after_stop_<mark>_ms". The hundred run goes on past a dictation whose text never
// came, counting it as lost, and counts those over the p99 goal (400 ms) as late.
// "recording_*_cpu_ms" and "stop_to_text_*_cpu_ms": the processor time the program's tree (and of
// it, WebKit's processes) spent per dictation while it recorded and from the stop to the text.
// Local: the stand-in worker answers at once, so the whole stop to text is what the program adds
// around the engine ("program_overhead": hand-off, conversion, trimming, the worker round trip and
// delivery); a real engine's own inference time comes on top of it.
//
// Super stop to text: the same for 20 local dictations with the Super mode on a Gemini model of
// the text-model fake, which answers each request after 800 ms, with drafts made while speaking
// and without; the model requests made after the stop are counted.
//
// Release to text: 30 cloud dictations held as the chord is held, each from the chord's release
// to the change event of a GTK entry in another program, quiet and with busy loops at normal
// priority on twice the processors the run may use. Both ends are the X server's and the
// target's: the release's and the paste keys' event times as the target window gets them (the
// server's clock, put on the monotonic clock by round trips before the run), and the target's
// own monotonic clock at its entry's change. In between, the program's marks from the stop, so
// each leg is seen: release to the stop ("release_to_stop", the rest once the marks up to the
// paste are taken away), the marks from the stop to "paste_sent", the paste keys at the server
// and the entry's change after them (the target's request, the clipboard owner's answer, the
// insertion). Median and p90 of each, and the processor time the program's tree (and of it,
// WebKit's processes) spent per dictation from the release to the text. Pin the run to the
// processors it may use, e.g. taskset -c 12-14 scripts/desktop-session -- bench_dictation
// --benchmark_filter=ReleaseToText.
//
// Press to capture: 30 cloud dictations from the timecode microphone (timecode_microphone.h,
// checked first against recorders whose opening it times), each from the press that started it:
// the program's own latency marks "shortcut_pressed" to "capture_started" and to "first_audio"
// (as the last delivery's record holds them); the capture's "created_at_ms"; and the wall time
// at which the recording's first sample was heard, read from the saved audio, all against the
// wall clock just before XTest pressed the chord.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "cloud_fake.h"
#include "dictation.h"
#include "latency/registry.h"
#include "lib/store.h"
#include "percentile.h"
#include "program.h"
#include "test_support.h"
#include "text_models_fake.h"
#include "timecode_microphone.h"
#include "tree_times.h"
#include "writing/modes/records/document.h"

namespace quorin::e2e {
namespace {

using quorin::bench::load1;
using quorin::bench::percentile;
using quorin::bench::tree_times;
using quorin::testing::desktop::kReadyLimit;
using quorin::testing::desktop::TimecodeMicrophone;

using Clock = std::chrono::steady_clock;

enum class Engine { cloud, local };

// The Super mode on the text-model fake's Gemini model, drafting while speaking or not.
struct SuperMode {
  bool drafts{true};
};

void report_p50_p99(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  state.counters[name + "_p50_ms"] = percentile(values, 0.5);
  state.counters[name + "_p99_ms"] = percentile(values, 0.99);
}

// The p50 of every stage the latency statistics hold for these recordings.
void report_stages(benchmark::State& state, const fs::path& root, const std::vector<std::string>& ids) {
  std::array<std::vector<double>, api::kLatencyStageCount> values;
  // The program wrote the file; reading it needs no registry of the program's own.
  for (const auto& record : api::LatencyRegistry().read_records(root / "Data" / "latency.json")) {
    if (std::ranges::find(ids, record.recording_id.str()) == ids.end()) continue;
    for (std::size_t i = 0; i < api::kLatencyStageCount; ++i)
      if (record.stages_ms[i]) values[i].push_back(static_cast<double>(*record.stages_ms[i]));
  }
  for (std::size_t i = 0; i < api::kLatencyStageCount; ++i)
    if (!values[i].empty())
      state.counters[std::string(api::latency_stage_name(static_cast<api::LatencyStage>(i))) + "_p50_ms"] =
          percentile(values[i], 0.5);
}

// Milliseconds from "stop_accepted" to the first of each mark after it, in the last delivery's
// record (State/last-delivery.json) of the recording `id`; empty until that record is written.
std::map<std::string, double> marks_after_stop(const fs::path& root, const std::string& id) {
  std::map<std::string, double> out;
  auto text = api::read_file(root / "State" / "last-delivery.json");
  if (!text) return out;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc["stages"].is_object() || doc["stages"].value("recording_id", "") != id) return out;
  std::optional<double> stop;
  for (const auto& event : doc["stages"]["events"]) {
    auto stage = event.value("stage", "");
    auto at = event.value("elapsed_ms", 0.0);
    if (stage == "stop_accepted" && !stop) stop = at;
    if (stop && at >= *stop && !out.contains(stage)) out[stage] = at - *stop;
  }
  return out;
}

// The program on a fresh root with the engine chosen, a clipboard owner and the target window in
// front: what every dictation here starts from. `ready` holds the reason when any of it failed.
struct Dictating {
  quorin::testing::TempDir tmp;
  fs::path root = tmp / "root";
  fakes::CloudFake cloud;
  fakes::TextModelsFake text;
  std::optional<quorin::testing::desktop::Desktop> keys;
  std::optional<Program> program;
  std::optional<quorin::testing::desktop::Child> owner;
  std::optional<TargetApp> target;
  Done ready;

  // `hold`: the chord records while held and stops at its release, and the target tells of every
  // key it gets with the X server's time.
  explicit Dictating(Engine engine, std::optional<SuperMode> super = std::nullopt, bool hold = false) {
    auto opened = quorin::testing::desktop::Desktop::open();
    if (!opened) {
      ready = std::unexpected(opened.error());
      return;
    }
    keys.emplace(std::move(*opened));
    cloud.set_transcript("The meeting moves to Thursday.");
    ready = prepare_root(root);
    if (ready && hold)
      write_private(root / "State" / "preferences.json",
                    R"({"recording":"Win+Ctrl","toggle":false,"preserve_clipboard":true})");
    if (ready && engine == Engine::cloud) ready = configure_cloud(root);
    if (ready && engine == Engine::local)
      ready = configure_local(root, "whisper-tiny", [](const fs::path& weights) {
        return static_cast<bool>(std::ofstream(weights) << R"({"text":"Heard on this machine."})");
      });
    if (ready && super) ready = write_super_mode(super->drafts);
    if (!ready) return;
    std::vector<std::string> env;
    if (engine == Engine::cloud) env.push_back("QUORIN_OPENAI_BASE_URL=" + cloud.origin());
    if (super) {
      env.push_back("QUORIN_GEMINI_BASE_URL=" + text.origin());
      env.push_back("GEMINI_API_KEY=g-bench");
    }
    program.emplace(std::vector<std::string>{"--user-root", root.string()}, tmp / "program.log", env,
                    engine == Engine::cloud ? QUORIN_PROGRAM : QUORIN_APP_STAND_IN_PROGRAM);
    if (!eventually([&] { return log_has(root, "setup complete") || !program->running(); }) || !program->running()) {
      ready = std::unexpected("the program did not start: it " + program->ending());
      return;
    }
    write_private(tmp / "image.png", kPng);
    owner.emplace(std::vector<std::string>{quorin::testing::desktop::desktop_tool(), "clip-put", "--text",
                                           "earlier copy", "--image", (tmp / "image.png").string()});
    target.emplace("", "target", false, "", hold);
    if (owner->read_line(kReadyLimit) != "ready" || !eventually(
                                                        [&] {
                                                          auto a = keys->active_window();
                                                          return a && a->id == target->window();
                                                        },
                                                        60s))
      ready = std::unexpected(std::string("no clipboard owner or target window"));
  }
  ~Dictating() {
    if (!program) return;
    program->signal(SIGTERM);
    program->wait(30s);
  }

  Done write_super_mode(bool drafts) {
    auto settings = api::modes::builtin_mode_profiles();
    settings.active = "super";
    auto& mode = *std::ranges::find(settings.profiles, "super", &api::modes::ModeProfile::id);
    mode.text_model = api::ModelSelection{api::ProviderId::gemini, "gemini-3.8-flash"};
    mode.process_while_speaking = drafts;
    fs::create_directories(root / "State" / "modes");
    if (!api::write_store_text(root / "State" / "modes" / "settings.json", api::modes::to_json_text(settings)))
      return std::unexpected(std::string("cannot write the modes"));
    return {};
  }

  std::string entry_text() { return target->state()["first"]; }
  // The text in the target changed from `before`: the milliseconds it took from `since`. The
  // target tells of the change; asking it again and again would take processor time from the
  // dictation being measured on a loaded machine.
  std::optional<double> text_changed(const std::string& before, Clock::time_point since) {
    if (!target->changed_from(before, 30s)) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  }
  // The next dictation starts once this one has given the clipboard back.
  void clipboard_back() {
    eventually([] { return clip_get("UTF8_STRING") == "earlier copy"; }, 10s);
  }
};

// The last `lines` lines of a program's output, for a run that ended early.
void print_tail(const fs::path& log, std::size_t lines) {
  std::ifstream in(log);
  std::deque<std::string> tail;
  for (std::string line; std::getline(in, line);) {
    tail.push_back(std::move(line));
    if (tail.size() > lines) tail.pop_front();
  }
  for (const auto& line : tail) std::fprintf(stderr, "  %s\n", line.c_str());
}

// The processor time the program's tree spent in one span of each dictation: what competes with
// a loaded machine's other work for the cores.
struct SpanTicks {
  bench::TreeTimes sum;
  int spans = 0;
  void add(const bench::TreeTimes& from, const bench::TreeTimes& to) {
    sum.all += to.all - from.all;
    sum.web += to.web - from.web;
    ++spans;
  }
  void report(benchmark::State& state, const std::string& span) const {
    if (spans == 0) return;
    const double ms_per_tick = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    state.counters[span + "_tree_cpu_ms"] = static_cast<double>(sum.all) * ms_per_tick / spans;
    state.counters[span + "_web_cpu_ms"] = static_cast<double>(sum.web) * ms_per_tick / spans;
  }
};

void BM_StopToText(benchmark::State& state, Engine engine, std::optional<SuperMode> super, bool keep_going = false) {
  auto session = quorin::testing::desktop::session();
  if (!session) return state.SkipWithError("needs scripts/desktop-session");
  state.counters["load1_before"] = load1();
  Dictating d(engine, super);
  auto speech = d.tmp / "speech.wav";
  // Long enough for a draft to be made and answered while the user still speaks.
  if (d.ready)
    d.ready = speak(
        speech, super ? "Please move the meeting to Thursday and tell the team about the room." : "Move the meeting.");
  if (!d.ready) return state.SkipWithError(d.ready.error().c_str());

  std::vector<double> stop_to_text;
  std::vector<std::string> ids;
  std::map<std::string, std::vector<double>> after_stop_marks;
  std::set<std::string> seen;
  std::size_t after_stop = 0, lost = 0, late = 0;
  SpanTicks recording_ticks, stopped_ticks;
  for (auto _ : state) {
    if (super) {
      d.text.reset();
      for (int i = 0; i < 4; ++i)
        d.text.script(fakes::TextEndpoint::gemini_generate,
                      fakes::TextScript{.content = R"({"spans":["Heard on this machine!"]})", .delay = 800ms});
    }
    // A new capture: one whose stop was lost is still capturing and is not taken for the next.
    auto started = tap_until_new_capture(*d.keys, d.root, kChord, seen);
    if (!started) {
      std::fprintf(stderr, "no capture started; the program %s\n", d.program->ending().c_str());
      print_tail(d.tmp / "program.log", 30);
      // A program that still runs but takes no tap: where each of its threads waits.
      if (d.program->running()) std::fprintf(stderr, "%s", hang_report(*d.program, d.root).c_str());
      return state.SkipWithError("no capture started");
    }
    auto id = std::optional(started->id);
    seen.insert(*id);
    const auto at_start = tree_times(d.program->pid());
    if (auto fed = quorin::testing::desktop::feed_microphone(speech, *session); !fed) {
      std::fprintf(stderr, "microphone: %s\n", fed.error().c_str());
      return state.SkipWithError("no microphone");
    }
    std::string before = d.entry_text();
    const auto requested = d.text.count(fakes::TextEndpoint::gemini_generate);
    const auto at_stop = tree_times(d.program->pid());
    auto pressed = Clock::now();
    if (!d.keys->tap(kChord)) return state.SkipWithError("no keys");
    auto ms = d.text_changed(before, pressed);
    const auto at_text = tree_times(d.program->pid());
    recording_ticks.add(at_start, at_stop);
    stopped_ticks.add(at_stop, at_text);
    if (!ms && !keep_going) return state.SkipWithError("no text arrived");
    if (!ms) {
      ++lost;
      std::fprintf(stderr, "dictation %s: no text within 30 s of the stop; capture %s\n", id->c_str(),
                   capture_states(d.root)[*id].c_str());
      std::ifstream log(d.tmp / "program.log");
      for (std::string line; std::getline(log, line);)
        if (line.find(*id) != std::string::npos) std::fprintf(stderr, "  %s\n", line.c_str());
      state.SetIterationTime(30);
      d.clipboard_back();
      continue;
    }
    if (*ms > 400) {
      ++late;
      std::fprintf(stderr, "dictation %s: text after %.0f ms\n", id->c_str(), *ms);
    }
    state.SetIterationTime(*ms / 1000);
    stop_to_text.push_back(*ms);
    after_stop += d.text.count(fakes::TextEndpoint::gemini_generate) - requested;
    ids.push_back(*id);
    d.clipboard_back();
    if (!super) {
      std::map<std::string, double> marks;
      eventually([&] { return (marks = marks_after_stop(d.root, *id)).contains("paste_sent"); }, 5s);
      for (const auto& [mark, at] : marks) after_stop_marks[mark].push_back(at);
      // A late one's hops, in the order they came: where it waited.
      if (*ms > 400) {
        std::vector<std::pair<double, std::string>> hops;
        for (const auto& [mark, at] : marks) hops.emplace_back(at, mark);
        std::ranges::sort(hops);
        for (const auto& [at, mark] : hops) std::fprintf(stderr, "  %6.0f ms %s\n", at, mark.c_str());
      }
    }
  }
  for (const auto& [mark, values] : after_stop_marks)
    state.counters["after_stop_" + mark + "_ms"] = percentile(values, 0.5);
  if (keep_going) {
    state.counters["dictations_lost"] = static_cast<double>(lost);
    state.counters["dictations_over_400ms"] = static_cast<double>(late);
    state.counters["stop_to_text_max_ms"] = stop_to_text.empty() ? 0 : std::ranges::max(stop_to_text);
  }
  report_p50_p99(state, "stop_to_text", stop_to_text);
  recording_ticks.report(state, "recording");
  stopped_ticks.report(state, "stop_to_text");
  if (engine == Engine::local && !super) report_p50_p99(state, "program_overhead", stop_to_text);
  report_stages(state, d.root, ids);
  if (super) state.counters["model_requests_after_stop"] = static_cast<double>(after_stop);
  state.counters["load1_after"] = load1();
}

// Busy loops at normal priority, `per_processor` for each processor this process may run on;
// they end with the object.
class BusyLoops {
 public:
  explicit BusyLoops(int per_processor) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 0; i < per_processor * processors; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0)
        for (;;) asm volatile("");
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  int count() const { return static_cast<int>(pids_.size()); }

 private:
  std::vector<pid_t> pids_;
};

void report_p50_p90(benchmark::State& state, const std::string& name, const std::vector<double>& values) {
  if (values.empty()) return;
  state.counters[name + "_p50_ms"] = percentile(values, 0.5);
  state.counters[name + "_p90_ms"] = percentile(values, 0.9);
}

// What the target told between the chord's release and its entry's change, in milliseconds on the
// monotonic clock: none when the text never came.
struct ReleaseSeen {
  double released{0};    // the chord's last key up
  double paste_keys{0};  // the paste's V down
  double changed{0};
};

std::optional<ReleaseSeen> watch_release_to_text(TargetApp& target, const std::string& before,
                                                 double server_offset_ms) {
  std::optional<double> released, paste_keys;
  const auto end = Clock::now() + 30s;
  while (Clock::now() < end) {
    auto event = target.next_event(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (!event) return std::nullopt;
    const auto kind = (*event)["event"];
    if (kind == "key") {
      const auto key = (*event).value("key", "");
      const double at = static_cast<double>((*event)["time"].get<std::uint32_t>()) + server_offset_ms;
      const bool pressed = (*event)["pressed"].get<bool>();
      if (!pressed && !paste_keys && (key == "Super_L" || key == "Control_L"))
        released = std::max(released.value_or(at), at);
      if (pressed && key == "v" && !paste_keys) paste_keys = at;
    } else if (kind == "changed" && (*event)["entry"] == "first" && (*event)["text"] != before) {
      if (!released || !paste_keys) return std::nullopt;
      return ReleaseSeen{*released, *paste_keys, static_cast<double>((*event)["at_us"].get<std::int64_t>()) / 1000};
    }
  }
  return std::nullopt;
}

void BM_ReleaseToText(benchmark::State& state, int busy_per_processor) {
  auto session = quorin::testing::desktop::session();
  if (!session) return state.SkipWithError("needs scripts/desktop-session");
  Dictating d(Engine::cloud, std::nullopt, true);
  auto speech = d.tmp / "speech.wav";
  if (d.ready) d.ready = speak(speech, "Move the meeting.");
  if (!d.ready) return state.SkipWithError(d.ready.error().c_str());
  // The X server's milliseconds put on the monotonic clock, measured while the machine is quiet.
  auto clock = d.target->server_clock(20);
  if (!clock) return state.SkipWithError("the target did not read the server's clock");
  const double offset_ms = static_cast<double>(clock->second) / 1000 - clock->first;
  state.counters["load1_before"] = load1();
  BusyLoops busy(busy_per_processor);
  state.counters["busy_loops"] = busy.count();

  std::map<std::string, std::vector<double>> legs;
  std::set<std::string> seen;
  int lost = 0;
  SpanTicks released_ticks;
  for (auto _ : state) {
    auto started = press_until_new_capture(*d.keys, d.root, kChord, seen);
    if (!started) return state.SkipWithError("no capture started");
    seen.insert(started->id);
    if (auto fed = quorin::testing::desktop::feed_microphone(speech, *session); !fed)
      return state.SkipWithError("no microphone");
    const std::string before = d.entry_text();
    const auto at_release = tree_times(d.program->pid());
    if (!d.keys->release(kChord)) return state.SkipWithError("no keys");
    auto seen_by_target = watch_release_to_text(*d.target, before, offset_ms);
    released_ticks.add(at_release, tree_times(d.program->pid()));
    if (!seen_by_target) {
      ++lost;
      state.SetIterationTime(30);
      d.clipboard_back();
      continue;
    }
    const auto& t = *seen_by_target;
    state.SetIterationTime((t.changed - t.released) / 1000);
    legs["release_to_text"].push_back(t.changed - t.released);
    legs["release_to_paste_keys"].push_back(t.paste_keys - t.released);
    legs["paste_keys_to_text"].push_back(t.changed - t.paste_keys);
    d.clipboard_back();
    std::map<std::string, double> marks;
    eventually([&] { return (marks = marks_after_stop(d.root, started->id)).contains("paste_sent"); }, 5s);
    if (!marks.contains("paste_sent")) continue;
    legs["release_to_stop"].push_back(t.paste_keys - t.released - marks["paste_sent"]);
    for (const auto& [mark, at] : marks) legs["stop_to_" + mark].push_back(at);
  }
  for (const auto& [leg, values] : legs) report_p50_p90(state, leg, values);
  released_ticks.report(state, "release_to_text");
  state.counters["dictations_lost"] = lost;
  if (auto after = d.target->server_clock(5))
    state.counters["server_clock_drift_ms"] = static_cast<double>(after->second) / 1000 - after->first - offset_ms;
  state.counters["load1_after"] = load1();
}

// Milliseconds from the first event named `from` to the first named `to` in the last delivery's
// record of the recording `id` (State/last-delivery.json).
std::optional<double> marks_ms(const fs::path& root, const std::string& id, std::string_view from,
                               std::string_view to) {
  auto text = api::read_file(root / "State" / "last-delivery.json");
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || doc["stages"].value("recording_id", "") != id) return std::nullopt;
  std::optional<double> a, b;
  for (const auto& event : doc["stages"]["events"]) {
    auto stage = event.value("stage", "");
    auto at = event.value("elapsed_ms", 0.0);
    if (stage == from && !a) a = at;
    if (stage == to && !b) b = at;
  }
  if (!a || !b) return std::nullopt;
  return *b - *a;
}

std::optional<double> created_at_ms(const fs::path& capture) {
  auto text = api::read_file(capture / "recording.json");
  if (!text) return std::nullopt;
  auto doc = nlohmann::json::parse(*text, nullptr, false);
  if (!doc.is_object() || !doc["created_at_ms"].is_number()) return std::nullopt;
  return doc["created_at_ms"].get<double>();
}

// The samples saved so far, after the audio file's header.
std::string saved_samples(const fs::path& capture) {
  auto wav = api::read_file(capture / "audio.wav").value_or("");
  auto data = wav.find("data", 12);
  return data == std::string::npos ? std::string() : wav.substr(data + 8);
}

void BM_PressToCapture(benchmark::State& state) {
  if (!quorin::testing::desktop::session()) return state.SkipWithError("needs scripts/desktop-session");
  state.counters["load1_before"] = load1();
  auto mic = TimecodeMicrophone::open("bench-dictation");
  if (!mic) return state.SkipWithError(mic.error().c_str());
  // No recorder hears the timecode from before it opened (by more than the instrument's own few ms).
  auto lead = mic->check(10);
  if (!lead) return state.SkipWithError(lead.error().c_str());
  state.counters["timecode_check_lead_ms"] = *lead;
  Dictating d(Engine::cloud);
  if (!d.ready) return state.SkipWithError(d.ready.error().c_str());
  auto recordings = d.root / "Data" / "native-recordings";
  fs::create_directories(recordings);
  write_private(recordings / "microphone.json",
                nlohmann::json{{"device_id", mic->source()}, {"prefer_built_in", false}}.dump());

  std::vector<double> to_started, to_first_audio, to_created, to_first_sample;
  std::set<std::string> seen;
  int retries = 0;
  for (auto _ : state) {
    // Only the press that started the capture is timed.
    auto start = tap_until_new_capture(*d.keys, d.root, kChord, seen);
    if (!start) return state.SkipWithError("no capture started");
    const auto& id = start->id;
    const double pressed = start->tapped_ms;
    retries += start->untaken;
    seen.insert(id);
    std::this_thread::sleep_for(800ms);
    const auto capture = recordings / id;
    auto heard = mic->first_sample_wall_ms(saved_samples(capture));
    if (!heard) return state.SkipWithError("the recording holds no timecode");
    to_first_sample.push_back(*heard - pressed);
    if (auto created = created_at_ms(capture)) to_created.push_back(*created - pressed);
    state.SetIterationTime(std::max(*heard - pressed, 0.0) / 1000);

    std::string before = d.entry_text();
    if (!d.keys->tap(kChord)) return state.SkipWithError("no keys");
    if (!d.text_changed(before, Clock::now())) return state.SkipWithError("no text arrived");
    d.clipboard_back();
    std::optional<double> started, first_audio;
    eventually(
        [&] {
          started = marks_ms(d.root, id, "shortcut_pressed", "capture_started");
          first_audio = marks_ms(d.root, id, "shortcut_pressed", "first_audio");
          return started.has_value();
        },
        5s);
    if (started) to_started.push_back(*started);
    if (first_audio) to_first_audio.push_back(*first_audio);
  }
  report_p50_p99(state, "marks_pressed_to_capture_started", to_started);
  report_p50_p99(state, "marks_pressed_to_first_audio", to_first_audio);
  report_p50_p99(state, "press_to_created_at", to_created);
  report_p50_p99(state, "press_to_first_sample_heard", to_first_sample);
  state.counters["marks_found"] = static_cast<double>(to_started.size());
  state.counters["presses_not_taken"] = retries;
  state.counters["timecode_breaks"] = mic->breaks();
  state.counters["load1_after"] = load1();
}

BENCHMARK_CAPTURE(BM_StopToText, cloud, Engine::cloud, std::nullopt)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopToText, cloud_hundred, Engine::cloud, std::nullopt, true)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopToText, local_stand_in, Engine::local, std::nullopt)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopToText, super_with_drafts, Engine::local, SuperMode{true})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopToText, super_without_drafts, Engine::local, SuperMode{false})
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReleaseToText, cloud_quiet, 0)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReleaseToText, cloud_twice_the_processors_busy, 2)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PressToCapture)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::e2e

BENCHMARK_MAIN();
