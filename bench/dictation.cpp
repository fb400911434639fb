// Stop to text of whole dictations in the real program on the desktop session that
// scripts/desktop-session starts: from the second press of the recording chord to the dictated
// text in a GTK entry of another program, over 30 dictations, with the p50 of each stage the
// latency statistics measured for the same dictations. Cloud: the OpenAI provider against the
// cloud fake, which answers at once. Local: the managed engine with the stand-in worker.
// Run it inside the session: scripts/desktop-session -- build/release/bench/bench_dictation
#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "cloud_fake.h"
#include "dictation.h"
#include "latency/latency_file.h"
#include "percentile.h"
#include "program.h"
#include "test_support.h"

namespace quorin::e2e {
namespace {

using quorin::bench::percentile;

using Clock = std::chrono::steady_clock;

enum class Engine { cloud, local };

// The p50 of every stage the latency statistics hold for these recordings.
void report_stages(benchmark::State& state, const fs::path& root, const std::vector<std::string>& ids) {
  std::array<std::vector<double>, api::kLatencyStageCount> values;
  for (const auto& record : api::read_latency_records(root / "Data" / "latency.json")) {
    if (std::ranges::find(ids, record.recording_id.str()) == ids.end()) continue;
    for (std::size_t i = 0; i < api::kLatencyStageCount; ++i)
      if (record.stages_ms[i]) values[i].push_back(static_cast<double>(*record.stages_ms[i]));
  }
  for (std::size_t i = 0; i < api::kLatencyStageCount; ++i)
    if (!values[i].empty())
      state.counters[std::string(api::latency_stage_name(static_cast<api::LatencyStage>(i))) + "_p50_ms"] =
          percentile(values[i], 0.5);
}

void BM_StopToText(benchmark::State& state, Engine engine) {
  auto session = quorin::testing::desktop::session();
  if (!session) return state.SkipWithError("needs scripts/desktop-session");
  auto keys = quorin::testing::desktop::Desktop::open();
  if (!keys) return state.SkipWithError(keys.error().c_str());
  quorin::testing::TempDir tmp;
  auto root = tmp / "root";
  auto speech = tmp / "speech.wav";
  fakes::CloudFake cloud;
  cloud.set_transcript("The meeting moves to Thursday.");
  Done ready = prepare_root(root);
  if (ready) ready = speak(speech, "Move the meeting.");
  if (ready && engine == Engine::cloud) ready = configure_cloud(root);
  if (ready && engine == Engine::local)
    ready = configure_local(root, "whisper-tiny", [](const fs::path& weights) {
      return static_cast<bool>(std::ofstream(weights) << R"({"text":"Heard on this machine."})");
    });
  if (!ready) return state.SkipWithError(ready.error().c_str());

  std::vector<std::string> env;
  if (engine == Engine::cloud) env.push_back("QUORIN_OPENAI_BASE_URL=" + cloud.origin());
  Program program({"--user-root", root.string()}, tmp / "program.log", env,
                  engine == Engine::cloud ? QUORIN_PROGRAM : QUORIN_APP_STAND_IN_PROGRAM);
  if (!eventually([&] { return log_has(root, "setup complete") || !program.running(); }) || !program.running())
    return state.SkipWithError("the program did not start");

  write_private(tmp / "image.png", kPng);
  quorin::testing::desktop::Child owner({quorin::testing::desktop::desktop_tool(), "clip-put", "--text", "earlier copy",
                                         "--image", (tmp / "image.png").string()});
  TargetApp target("", "target");
  if (owner.read_line(20s) != "ready" || !eventually(
                                             [&] {
                                               auto a = keys->active_window();
                                               return a && a->id == target.window();
                                             },
                                             20s))
    return state.SkipWithError("no clipboard owner or target window");

  std::vector<double> stop_to_text;
  std::vector<std::string> ids;
  for (auto _ : state) {
    auto id = tap_until_capturing(*keys, root, kChord);
    if (!id) return state.SkipWithError("no capture started");
    if (!quorin::testing::desktop::feed_microphone(speech, *session)) return state.SkipWithError("no microphone");
    std::string before = target.state()["first"];
    auto pressed = Clock::now();
    if (!keys->tap(kChord)) return state.SkipWithError("no keys");
    bool changed = false;
    while (!changed && Clock::now() - pressed < 30s) changed = target.state()["first"] != before;
    auto seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
    if (!changed) return state.SkipWithError("no text arrived");
    state.SetIterationTime(seconds);
    stop_to_text.push_back(seconds * 1000);
    ids.push_back(*id);
    // The next dictation starts once this one has given the clipboard back.
    eventually([] { return clip_get("UTF8_STRING") == "earlier copy"; }, 10s);
  }
  program.signal(SIGTERM);
  program.wait(30s);
  state.counters["stop_to_text_p50_ms"] = percentile(stop_to_text, 0.5);
  state.counters["stop_to_text_p99_ms"] = percentile(stop_to_text, 0.99);
  report_stages(state, root, ids);
}

BENCHMARK_CAPTURE(BM_StopToText, cloud, Engine::cloud)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StopToText, local_stand_in, Engine::local)
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorin::e2e

BENCHMARK_MAIN();
