#include "jobs/runtime.h"

#include "jobs/batch_store.h"
#include "jobs/job_loading.h"
#include "jobs/opening.h"
#include "jobs/recovery.h"
#include "jobs/runtime_ports.h"
#include "jobs/worker.h"
#include "latency/registry.h"
#include "lib/log.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

class RuntimeReadiness final : public ProviderReadiness {
 public:
  explicit RuntimeReadiness(std::shared_ptr<JobRuntime> runtime) : runtime_(std::move(runtime)) {}
  bool has_verified_provider(ProviderId provider) const override {
    return api::has_verified_provider(runtime_->providers(), provider);
  }

 private:
  std::shared_ptr<JobRuntime> runtime_;
};

void worker_loop(std::stop_token stop, std::weak_ptr<JobRuntime> weak, std::chrono::milliseconds poll) {
  while (!stop.stop_requested()) {
    auto runtime = weak.lock();
    if (!runtime) return;
    std::optional<std::uint64_t> next_retry;
    auto wait = poll;
    if (!run_transcription_worker(*runtime, stop, &next_retry))
      log::error("Transcription job persistence failed; worker will retry after storage recovers");
    else if (next_retry) {
      auto now = runtime->clock().now_ms();
      wait = std::min(wait, std::chrono::milliseconds(*next_retry > now ? *next_retry - now : 0));
    }
    // A queued job wakes the worker at once; the wait only bounds what no save announces.
    runtime->work_notify().wait(stop, wait);
  }
}

}  // namespace

JobRuntime::~JobRuntime() { stop_worker(); }

void JobRuntime::stop_worker() {
  worker_.request_stop();
  if (!worker_.joinable()) return;
  // The worker may hold the last reference itself; it must not wait for its own end.
  if (worker_.get_id() == std::this_thread::get_id())
    worker_.detach();
  else
    worker_.join();
}

void JobRuntime::start_worker(const std::shared_ptr<JobRuntime>& runtime) {
  runtime->worker_ = std::jthread(worker_loop, std::weak_ptr<JobRuntime>(runtime), runtime->worker_poll_);
}

ApiResult<std::uint64_t> runtime_upload_limit(const ServiceConfig& config) {
  const auto& v = config.max_upload_bytes;
  if (v.read == NumberSetting::Read::absent) return kDefaultMaxUploadBytes;
  if (!v.positive())
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "QUORIN_MAX_UPLOAD_BYTES must be a positive integer."));
  return v.value;
}

ApiResult<std::shared_ptr<JobRuntime>> JobRuntime::open(RuntimeSetup setup) {
  const auto& data = setup.data_dir;
  if (data.is_absolute()) {
    if (auto secured = platform::check_private_dir(data); !secured) {
      log::warn("data folder is not private storage: {}", secured.error().text);
      return std::unexpected(storage_error());
    }
  }
  auto limits = TRY(setup.limits);
  auto budget = StorageBudget::create(data, limits, setup.rescans, *setup.clock);

  auto latency = setup.latency ? std::move(setup.latency) : std::make_shared<LatencyRegistry>();
  auto latency_recorder = job_latency_recorder(latency);
  std::shared_ptr<RecordingStore> recordings;
  JobStoreOpening opening;
  opening.data_dir = data;
  opening.modes_dir = setup.modes_dir;
  opening.limits = limits;
  auto budget_access = storage_budget_access(budget);
  opening.budget = budget_access;
  opening.max_upload_bytes = setup.max_upload_bytes;
  opening.make_recordings = [&](const RecordingStoreSetup& s) {
    recordings = new_recording_store(s.data_dir, budget, s.device_upload_concurrency, s.max_upload_bytes, *setup.clock);
    recordings->latency_mark = [latency_recorder](const Uuid& id, std::string_view name) {
      latency_recorder->mark(id, name);
    };
    return recording_access(recordings);
  };
  opening.latency = latency_recorder;
  if (setup.local_speech) opening.preparations = audio_preparation_table(setup.local_speech->preparations);
  opening.clock = setup.clock;
  opening.changes = setup.changes;
  auto opened = TRY(open_job_store(std::move(opening)));
  TRY(recover_recording_folders(recordings->recordings_root));

  std::shared_ptr<JobRuntime> runtime(new JobRuntime());
  runtime->previews_dir_ = std::move(opened.previews_dir);
  runtime->providers_ = std::move(setup.providers);
  runtime->modes_dir_ = std::move(opened.modes_dir);
  runtime->recordings_ = recordings;
  runtime->jobs_ = std::move(opened.jobs);
  runtime->recordings_context_ =
      std::make_shared<RecordingsContext>(RecordingsContext{recordings, recording_jobs(runtime->jobs_)});
  runtime->work_slots_ = std::move(opened.work_slots);
  runtime->budget_ = std::move(budget_access);
  runtime->lock_file_ = std::move(opened.lock);
  runtime->open_mode_store_ = std::move(setup.open_mode_store);
  runtime->read_plan_profile_ = std::move(setup.read_plan_profile);
  runtime->clock_ = setup.clock;
  runtime->changes_ = setup.changes;
  runtime->latency_ = std::move(latency);
  runtime->local_speech_ = setup.local_speech;
  runtime->model_engine_ = std::move(setup.model_engine);
  // Abandoned runs may wait on the timer after the runtime has gone, so the real one lives on.
  static SystemRecognitionTimer real_time;
  runtime->timer_ = setup.timer ? setup.timer : &real_time;
  runtime->worker_poll_ = setup.worker_poll;
  if (setup.rescans) budget->schedule_rescan(std::chrono::milliseconds(0));  // fill the usage cache

  // Dropping `runtime` on failure releases the lock file with everything else.
  auto jobs = TRY(load_job_records(runtime->jobs_->jobs_dir, *runtime->clock_));
  settle_interrupted_cleanups(*runtime->jobs_, jobs);
  start_pending_live_modes(*runtime, jobs);
  if (setup.start_worker) start_worker(runtime);
  return runtime;
}

ApiResult<std::shared_ptr<OpenedModeStore>> JobRuntime::opened_mode_store() {
  if (auto store = mode_store_.get()) return store;
  return mode_store_.get_or_try_init([&]() -> ApiResult<std::shared_ptr<OpenedModeStore>> {
    if (!open_mode_store_) return std::unexpected(mode_store_unavailable_error());
    return std::make_shared<OpenedModeStore>(
        TRY(open_mode_store_({modes_dir_, jobs_, clock_, timer_, budget_, work_slots_, changes_, latency_})));
  });
}

ApiResult<std::shared_ptr<ModeStore>> JobRuntime::mode_store() { return TRY(opened_mode_store())->port; }

ApiResult<std::shared_ptr<modes::FileModeStore>> JobRuntime::writing_modes() {
  auto modes = TRY(opened_mode_store())->modes;
  if (!modes) return std::unexpected(mode_store_unavailable_error());
  return modes;
}

ApiResult<std::shared_ptr<BatchStore>> JobRuntime::batch_store() {
  if (auto store = batch_store_.get()) return store;
  return batch_store_.get_or_try_init([&] {
    return open_batch_store(previews_dir_.parent_path() / "batches", recordings_, *clock_, read_plan_profile_);
  });
}

std::shared_ptr<ProviderReadiness> provider_readiness(std::shared_ptr<JobRuntime> runtime) {
  return std::make_shared<RuntimeReadiness>(std::move(runtime));
}

void report_live_mode_failure(std::shared_ptr<ModeStore> mode_store, const Job& job) {
  if (!mode_store->process_captured_recording(job))
    log::warn("Live mode could not start; raw transcript retained for explicit processing.");
}

void start_live_mode_processing(JobRuntime& runtime, const Uuid& job_id) {
  auto job = ensure_job_exists(*runtime.jobs(), job_id);
  if (!job || job->status.state != JobStatus::State::succeeded || (job->recovery && job->recovery->canceled)) return;
  auto mode_store = runtime.mode_store();
  if (!mode_store) return;
  auto captured = (*mode_store)->read_captured_mode(job->request.recording_id);
  if (captured && *captured && (*captured)->context_pending) {
    // The context is still awaited: the processing waits for it on its own thread.
    std::thread([store = *mode_store, job = std::move(*job)] { report_live_mode_failure(store, job); }).detach();
    return;
  }
  report_live_mode_failure(std::move(*mode_store), *job);
}

void start_pending_live_modes(JobRuntime& runtime, const std::vector<Job>& jobs) {
  std::shared_ptr<ModeStore> mode_store;
  for (const auto& job : jobs) {
    if (job.status.state != JobStatus::State::succeeded) continue;
    // A job whose mode already ran costs one lookup in memory, no file and no model.
    if (!mode_store) {
      auto opened = runtime.mode_store();
      if (!opened) return;
      mode_store = std::move(*opened);
    }
    if (mode_store->live_mode_settled(job)) continue;
    start_live_mode_processing(runtime, job.id);
  }
}

}  // namespace quorin::api
