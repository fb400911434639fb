// Opening a data folder full of job records, and admitting one transcription request.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "jobs/admission.h"
#include "jobs/opening.h"
#include "lib/store.h"
#include "test_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

class AnyRecording final : public RecordingAccess {
 public:
  ApiResult<void> load_prepared_audio(const Uuid&) override { return {}; }
};

TranscriptionRequest request_for(const Uuid& recording) {
  TranscriptionRequest r;
  r.recording_id = recording;
  r.idempotency_key = Uuid::generate_v4();
  r.options.selection = ModelSelection{ProviderId::openai, "gpt-4o-transcribe"};
  r.options.input_language = InputLanguage::mixed;
  r.options.vocabulary.hints = {"Quorin", "Tel Aviv"};
  return r;
}

// A finished dictation as history keeps it: a job with a transcript and its recording folder.
Job history_job(std::uint64_t created, bool pending) {
  Job job;
  job.id = Uuid::generate_v4();
  job.request = request_for(Uuid::generate_v4());
  job.created_at_ms = created;
  job.updated_at_ms = created + 900;
  if (pending) {
    job.status = JobStatus::queued();
  } else {
    Transcript t{std::string(400, 'w'), job.request.options.selection, ExecutionLocation::cloud, InputLanguage::mixed,
                 OutputLanguage::preserve()};
    job.status = JobStatus::succeeded({std::move(t), CleanupResult::off()});
  }
  job.recovery = RecognitionRecovery{};
  job.recovery->attempts_started = pending ? 0 : 1;
  return job;
}

// Data folders are built once per size and kept for every run of that size.
const fs::path& data_folder(std::size_t jobs) {
  static quorin::testing::TempDir root;
  static std::map<std::size_t, fs::path> built;
  auto& path = built[jobs];
  if (!path.empty()) return path;
  path = root.path() / ("data-" + std::to_string(jobs));
  fs::create_directories(path / "jobs");
  for (std::size_t i = 0; i < jobs; ++i) {
    auto job = history_job(1'700'000'000'000 + i * 1000, i % 1250 == 0);
    (void)write_store_text(path / "jobs" / (job.id.str() + ".json"), job.serialize());
    auto recording = path / "recordings" / job.request.recording_id.str();
    fs::create_directories(recording);
    (void)write_store_text(recording / "recording.json",
                           R"({"metadata":{},"storage":"browser","audio":{"state":"saved"}})");
  }
  return path;
}

JobStoreOpening opening_of(const fs::path& data) {
  JobStoreOpening o;
  o.data_dir = data;
  o.modes_dir = data.parent_path() / "modes";
  o.make_recordings = [](const RecordingStoreSetup&) { return std::make_shared<AnyRecording>(); };
  return o;
}

void BM_OpenDataFolder(benchmark::State& state) {
  auto jobs = static_cast<std::size_t>(state.range(0));
  const auto& data = data_folder(jobs);
  for (auto _ : state) {
    auto opened = open_job_store(opening_of(data));
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(opened->jobs->indexes->by_idempotency_key.size());
  }
  state.counters["jobs"] = static_cast<double>(jobs);
  // Seconds per job record (printed with an SI prefix, u for microseconds).
  state.counters["per_job"] = benchmark::Counter(
      static_cast<double>(jobs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OpenDataFolder)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One admission at a time on a warm store; p50 and p99 of the single call.
void BM_AdmitRequest(benchmark::State& state) {
  quorin::testing::TempDir dir;
  auto opened = open_job_store(opening_of(dir.path() / "data"));
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  // Budgets out of the way: this measures the admission path, not its refusals.
  JobStoreConfig config;
  config.jobs_dir = opened->jobs->jobs_dir;
  config.limits = opened->jobs->limits;
  config.recordings = opened->recordings;
  config.limits.device_max_pending_jobs = UINT64_MAX;
  config.limits.max_jobs = UINT64_MAX;
  auto store = std::make_shared<JobStore>(std::move(config));
  auto recording = Uuid::generate_v4();
  std::vector<double> samples;
  for (auto _ : state) {
    auto request = request_for(recording);
    auto start = std::chrono::steady_clock::now();
    auto job = admit_transcription_request(*store, std::move(request));
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!job) {
      state.SkipWithError(job.error().message.c_str());
      break;
    }
    state.SetIterationTime(took);
    samples.push_back(took * 1e6);
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_AdmitRequest)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::api

BENCHMARK_MAIN();
