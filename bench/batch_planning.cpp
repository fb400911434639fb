// Batch planning over 32 saved recordings of 10 minutes each (16 kHz mono 16-bit, 19.2 MB): the
// time of one plan, which digests every saved audio file, and beside it `sha256sum` over the same
// files, so the plan's cost can be read as a ratio to hashing alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "batches/planning.h"
#include "jobs/runtime.h"
#include "recordings/store.h"
#include "service/service.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSources = 32;
constexpr std::uint64_t kAudioBytes = 10ull * 60 * 16000 * 2;

// Bytes that differ from recording to recording, streamed without holding them whole.
struct PatternAudio final : AudioSource {
  explicit PatternAudio(std::uint64_t seed) : seed_(seed) {}
  Result<std::size_t, Failure> read(std::span<char> buffer, SteadyTime) override {
    std::size_t n = 0;
    for (; n < buffer.size() && sent_ < kAudioBytes; ++n, ++sent_)
      buffer[n] = static_cast<char>((sent_ * 2654435761u + seed_) >> 13);
    return n;
  }
  std::uint64_t seed_;
  std::uint64_t sent_{0};
};

struct PlanningBench {
  PlanningBench() {
    dir = fs::temp_directory_path() / ("quorin-bench-" + Uuid::generate_v4().str());
    fs::create_directories(dir);
    RuntimeSetup setup;
    setup.data_dir = dir / "Data";
    setup.modes_dir = dir / "State" / "modes";
    setup.open_mode_store = default_mode_store_opener();
    setup.read_plan_profile = modes::read_profile_text;
    setup.start_worker = false;
    runtime = JobRuntime::open(std::move(setup)).value();
    for (std::size_t i = 0; i < kSources; ++i) {
      RecordingMetadata m;
      m.id = Uuid::generate_v4();
      m.created_at_ms = 1'700'000'000'000 + i;
      m.mime_type = "audio/wav";
      m.byte_length = kAudioBytes;
      m.duration_ms = 600'000;
      PatternAudio audio(i);
      (void)ingest_recording(*runtime->recordings(), m, audio).value();
      recordings.push_back(m.id);
      files += " " + (runtime->recordings()->recordings_root / m.id.str() / "audio").string();
    }
    context = BatchContext{runtime, runtime->batch_store().value(),
                           [r = runtime] { return historical_settings_fingerprint(*r); }};
  }
  ~PlanningBench() {
    context = {};
    runtime.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  PlanRequest request() const {
    PlanRequest p;
    p.id = Uuid::generate_v4();
    for (const auto& id : recordings) p.sources.push_back({id, std::nullopt, std::nullopt});
    p.options.selection = {ProviderId::openai, "gpt-4o-transcribe"};
    return p;
  }
  fs::path dir;
  std::shared_ptr<JobRuntime> runtime;
  BatchContext context;
  std::vector<Uuid> recordings;
  std::string files;
};

PlanningBench& bench() {
  static PlanningBench b;
  return b;
}

void BM_PlanThirtyTwoTenMinuteRecordings(benchmark::State& state) {
  auto& b = bench();
  for (auto _ : state) {
    auto request = b.request();
    auto batch = create_batch_plan(b.context, request).value();
    benchmark::DoNotOptimize(batch);
    state.PauseTiming();
    fs::remove(batch_record_path(b.context.store->dir, batch.id));
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSources * kAudioBytes));
}
BENCHMARK(BM_PlanThirtyTwoTenMinuteRecordings)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files through the system's sha256sum, for the ratio.
void BM_Sha256sumOfTheSameFiles(benchmark::State& state) {
  auto& b = bench();
  auto command = "sha256sum" + b.files + " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSources * kAudioBytes));
}
BENCHMARK(BM_Sha256sumOfTheSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorin::api

BENCHMARK_MAIN();
