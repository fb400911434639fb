// The job runtime: jobs per second through admission, the worker and the durable save with an
// instant provider (the service's own cost per job), and the live mode start over a large
// history whose modes already ran.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "jobs/admission.h"
#include "jobs/runtime.h"
#include "jobs/worker.h"
#include "recordings/store.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

class InstantProvider final : public SpeechProvider {
 public:
  ProviderId id() const override { return ProviderId::openai; }
  ProviderStatus status() const override { return {ExecutionLocation::cloud, true, true, ProviderId::openai}; }
  bool should_retry(const ApiError&) const override { return false; }
  bool ready_for_retry() const override { return true; }
  void forget_recent_recognitions() override {}
  ApiResult<Transcript> preview(const PreparedAudio&, const TranscriptionOptions&, std::stop_token) override {
    return std::unexpected(ApiError::permanent(ErrorCode::not_implemented, "no preview"));
  }
  ApiResult<Transcript> transcribe(const PreparedAudio&, const TranscriptionOptions& o, std::stop_token) override {
    return Transcript{"shalom olam", o.selection, ExecutionLocation::cloud, o.input_language, o.output_language};
  }
};

// Counts the mode processing the start-up asks for; each one would run a model.
class CountingModeStore final : public ModeStore {
 public:
  explicit CountingModeStore(std::shared_ptr<ModeStore> inner) : inner_(std::move(inner)) {}
  const fs::path& dir() const override { return inner_->dir(); }
  Lock lock() override { return inner_->lock(); }
  ApiResult<Lock> ensure_mode_processing_idle() override { return inner_->ensure_mode_processing_idle(); }
  void discard_speculative_drafts(const Lock& l) override { inner_->discard_speculative_drafts(l); }
  void history_removed(const Lock& l) override { inner_->history_removed(l); }
  ApiResult<std::optional<CapturedMode>> read_captured_mode(const Uuid& id) override {
    return inner_->read_captured_mode(id);
  }
  ApiResult<void> process_captured_recording(const Job& job) override {
    ++model_calls;
    return inner_->process_captured_recording(job);
  }
  bool live_mode_settled(const Job& job) const override { return inner_->live_mode_settled(job); }
  ApiResult<ModeSettings> fetch_settings() override { return inner_->fetch_settings(); }
  ApiResult<ModeSettings> save_settings(const json::Value& submitted) override {
    return inner_->save_settings(submitted);
  }
  ChangeSignal& settings_saved() override { return inner_->settings_saved(); }
  std::atomic<std::uint64_t> model_calls{0};

 private:
  std::shared_ptr<ModeStore> inner_;
};

// A data folder on the disk's temporary folder, or in memory (/dev/shm), where the syncs that
// make every save durable cost next to nothing and what remains is the service's own work.
class BenchDir {
 public:
  explicit BenchDir(bool in_memory) {
    auto base = in_memory && fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    path_ = base / ("quorin-bench-" + Uuid::generate_v4().str());
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct BenchRuntime {
  explicit BenchRuntime(bool in_memory = false) : dir(in_memory) {
    ::setenv("QUORIN_MAX_JOBS", "100000000", 1);
    RuntimeSetup setup;
    setup.data_dir = dir.path() / "Data";
    setup.modes_dir = dir.path() / "State" / "modes";
    setup.providers = {std::make_shared<InstantProvider>()};
    setup.open_mode_store = [this](const ModeStoreSetup& opening) -> ApiResult<OpenedModeStore> {
      auto inner = TRY(modes::open_mode_store(opening));
      mode_store = std::make_shared<CountingModeStore>(inner);
      return OpenedModeStore{mode_store, inner};
    };
    setup.start_worker = false;
    runtime = JobRuntime::open(std::move(setup)).value();
    RecordingMetadata m;
    m.id = Uuid::generate_v4();
    m.created_at_ms = 1'700'000'000'000;
    m.mime_type = "audio/wav";
    m.byte_length = 3200;
    m.duration_ms = 100;
    recording = m.id;
    struct Bytes final : AudioSource {
      std::string data = std::string(3200, 'a');
      bool sent{false};
      Result<std::size_t, Failure> read(std::span<char> b, SteadyTime) override {
        if (sent) return 0;
        sent = true;
        std::copy(data.begin(), data.end(), b.begin());
        return data.size();
      }
    } audio;
    (void)ingest_recording(*runtime->recordings(), m, audio).value();
  }
  TranscriptionRequest request() const {
    TranscriptionRequest r;
    r.recording_id = recording;
    r.idempotency_key = Uuid::generate_v4();
    r.options.selection = {ProviderId::openai, "gpt-4o-transcribe"};
    r.options.input_language = InputLanguage::he;
    return r;
  }
  BenchDir dir;
  std::shared_ptr<JobRuntime> runtime;
  std::shared_ptr<CountingModeStore> mode_store;
  Uuid recording;
};

// One job from its request to its durable transcript: admission, the attempt start, the
// recognition task, the outcome save, its latency record and the live mode start. Argument 0
// keeps the data on disk; 1 keeps it in memory, leaving the service's own cost per job.
void BM_JobThroughAdmissionWorkerAndSave(benchmark::State& state) {
  BenchRuntime b(state.range(0) == 1);
  for (auto _ : state) {
    auto job = admit_transcription_request(*b.runtime->jobs(), b.request());
    if (!job || !run_transcription_worker(*b.runtime)) state.SkipWithError("job failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JobThroughAdmissionWorkerAndSave)
    ->ArgName("in_memory")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

// The start-up's live mode pass over a history whose modes all ran: half the dictations had a
// captured mode whose result is stored, half had none to run.
void BM_LiveModeStartOverSettledHistory(benchmark::State& state) {
  BenchRuntime b(true);
  std::vector<Job> history(static_cast<std::size_t>(state.range(0)));
  auto modes = b.runtime->modes_dir();
  fs::create_directories(modes / "captures");
  for (std::size_t i = 0; i < history.size(); ++i) {
    auto& job = history[i];
    job.id = Uuid::generate_v4();
    job.request = b.request();
    job.request.recording_id = Uuid::generate_v4();
    job.status = JobStatus::succeeded({Transcript{"text", job.request.options.selection, ExecutionLocation::cloud,
                                                  InputLanguage::he, OutputLanguage::preserve()},
                                       CleanupResult::off()});
    if (i % 2 == 0) {
      std::ofstream(modes / "captures" / (job.request.recording_id.str() + ".json")) << R"({"context_pending":false})";
      fs::create_directories(modes / job.id.str());
    }
  }
  if (!b.runtime->mode_store()) state.SkipWithError("mode store did not open");
  for (auto _ : state) start_pending_live_modes(*b.runtime, history);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["model_calls"] = static_cast<double>(b.mode_store->model_calls.load());
}
BENCHMARK(BM_LiveModeStartOverSettledHistory)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorin::api

BENCHMARK_MAIN();
