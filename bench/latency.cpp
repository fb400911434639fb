// Cost of the latency bookkeeping on the paths that producers and the worker take.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "latency/finishing.h"
#include "latency/latency_file.h"
#include "latency/registry.h"
#include "lib/crypto.h"
#include "test_support.h"

// Every allocation of the program passes here, so a benchmark can count its own.
namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

// Kept out of line so the compiler never pairs an inlined malloc with the free below.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorin::api {
namespace {

// A mark on an attempt that is already open, in the steady state: the event list is full, so
// each mark replaces the oldest event.
void BM_LatencyMarkOnOpenAttempt(benchmark::State& state) {
  static LatencyRegistry registry;
  static const Uuid id = Uuid::generate_v4();
  if (state.thread_index() == 0)
    for (std::size_t i = 0; i < kMaxLatencyEvents + 1; ++i) registry.mark(id, "first_audio");
  std::uint64_t before = g_allocations.load();
  for (auto _ : state) registry.mark(id, "final_inference_done");
  std::uint64_t allocations = g_allocations.load() - before;
  state.counters["allocs_per_mark"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LatencyMarkOnOpenAttempt)->Threads(1)->Threads(4);

// One finishing of a dictation's record into a file that already holds 256 records: copy the
// pending record, derive its stages, read, replace and atomically rewrite the file.
void BM_FinishRecordIntoFullFile(benchmark::State& state) {
  testing::TempDir dir;
  auto path = dir / "latency.json";
  LatencyRegistry latency;
  std::vector<LatencyRecord> full;
  for (std::size_t i = 0; i < kMaxLatencyRecords; ++i) {
    LatencyRecord r;
    r.recording_id = Uuid::generate_v4();
    r.attempt_id = Uuid::generate_v4();
    r.provider_attempt = 1;
    r.provider = ProviderId::local;
    r.model_sha256 = sha256_hex("whisper-tiny");
    r.outcome = LatencyOutcome::succeeded;
    for (std::size_t s = 0; s < kLatencyStageCount; s += 2) r.stages_ms[s] = 100 + s;
    full.push_back(r);
  }
  if (!latency.write_file(path, full)) state.SkipWithError("could not write the latency file");

  LatencyJob job;
  job.id = Uuid::generate_v4();
  job.recording_id = Uuid::generate_v4();
  job.selection = {ProviderId::local, "whisper-tiny"};
  for (auto name : {LatencyName("capture_requested"), LatencyName("first_audio"), LatencyName("stop_accepted"),
                    LatencyName("audio_durable"), LatencyName("audio_import_requested"), LatencyName("audio_imported"),
                    LatencyName("job_durable"), LatencyName("recognition_started"),
                    LatencyName("final_inference_start"), LatencyName("final_inference_done"),
                    LatencyName("raw_result_durable"), LatencyName("delivery_started"), LatencyName("paste_sent")})
    latency.mark(job.recording_id, name);
  latency.update_entry(job, path);
  latency.begin_provider_attempt(job, 1);
  latency.finish_record(job.recording_id);

  for (auto _ : state) latency.finish_record(job.recording_id);
  if (latency.read_records(path).size() != kMaxLatencyRecords) state.SkipWithError("the file lost records");
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
}
BENCHMARK(BM_FinishRecordIntoFullFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorin::api

BENCHMARK_MAIN();
