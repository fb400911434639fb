#pragma once
// The process-wide service runtime: the folders, the speech providers, the recording and job
// stores, the work slots, the lazily opened mode and batch stores, and the transcription worker.
// Created once by whichever caller needs it first and kept until the process ends.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <quorin/platform/files.h>

#include "jobs/batch_records.h"
#include "jobs/job.h"
#include "jobs/job_store.h"
#include "jobs/mode_ports.h"
#include "jobs/service_context.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/sync.h"
#include "limits/request_limits.h"
#include "limits/storage_budget.h"
#include "limits/work_slots.h"
#include "providers/speech_provider.h"
#include "recordings/context.h"
#include "recordings/store.h"

namespace quorin::api {

struct BatchStore;
class LatencyRegistry;

// A job's new status with its complete new retry state, as handed to the job store.
struct JobUpdate {
  JobStatus status;
  RecognitionRecovery recovery;
  bool operator==(const JobUpdate&) const = default;
};

// Waits for a recognition to end or for its time limit. The system one waits in real time;
// tests pass one that follows a fake clock.
class RecognitionTimer {
 public:
  virtual ~RecognitionTimer() = default;
  // Returns when `done()` holds (checked under `lock`, whose owner notifies `wake`), when `stop`
  // is requested or when `limit` has passed.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& wake, std::stop_token stop,
                    std::chrono::milliseconds limit, const std::function<bool()>& done) = 0;
};

// Waits in real time. It keeps no state, so one serves every waiter for the life of the process.
class SystemRecognitionTimer final : public RecognitionTimer {
 public:
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& wake, std::stop_token stop,
            std::chrono::milliseconds limit, const std::function<bool()>& done) override {
    wake.wait_for(lock, stop, limit, done);
  }
};

// What a runtime is opened with. `runtime_setup_from_environment` fills it the way the service
// does; tests fill it themselves.
struct RuntimeSetup {
  std::filesystem::path data_dir;
  std::filesystem::path modes_dir;
  std::uint64_t max_upload_bytes{kDefaultMaxUploadBytes};
  // The configured limits; an error (a setting that does not read) fails the opening.
  ApiResult<Limits> limits{Limits{}};
  SpeechProviders providers;
  const Clock* clock{&Clock::system()};
  RecognitionTimer* timer{nullptr};          // the system timer when null
  ModeStoreOpener open_mode_store;           // none when empty: the mode store is unavailable
  PlanProfileReader read_plan_profile;       // the batch plans' writing modes; none: a plan with one is refused
  std::shared_ptr<RescanScheduler> rescans;  // storage usage rescans; none when null
  ChangeSignal* changes{nullptr};            // raised by the job and mode stores' changes; none when null
  // Where the jobs and the mode store measure; a registry of the runtime's own when null.
  std::shared_ptr<LatencyRegistry> latency;
  // The preview gate and latest preview that history deletion takes and forgets, and the silence
  // trims' summaries that the job records take up; none of them when null. It outlives the runtime.
  LocalSpeechPart* local_speech{nullptr};
  // The speech engine working on these folders, whose model changes history deletion waits out;
  // none when empty or when it answers null.
  std::function<std::shared_ptr<ManagedRuntime>()> model_engine;
  bool start_worker{true};
  // How long the idle worker waits before looking again for what no save announces: capacity
  // given back, a provider ready again. Queued jobs and due retries wake it themselves.
  std::chrono::milliseconds worker_poll{std::chrono::seconds(1)};
};

class JobRuntime {
 public:
  // Opens the job store and everything beside it, starts the live modes of succeeded jobs and
  // the worker. A failure releases what was opened, the lock file included.
  static ApiResult<std::shared_ptr<JobRuntime>> open(RuntimeSetup setup);

  JobRuntime(const JobRuntime&) = delete;
  JobRuntime& operator=(const JobRuntime&) = delete;
  // Stops the worker (a runtime is only ever released in tests and after a failed opening).
  ~JobRuntime();
  // Asks the worker to stop and waits for it, unless called from the worker itself.
  void stop_worker();

  const std::filesystem::path& previews_dir() const { return previews_dir_; }
  const std::filesystem::path& modes_dir() const { return modes_dir_; }
  const SpeechProviders& providers() const { return providers_; }  // in the order built; never changed
  const std::shared_ptr<RecordingStore>& recordings() const { return recordings_; }
  // The store with its job side, for the recording routes.
  const std::shared_ptr<RecordingsContext>& recordings_context() const { return recordings_context_; }
  const std::shared_ptr<JobStore>& jobs() const { return jobs_; }
  const ScopedWorkSlots& work_slots() const { return work_slots_; }
  const Clock& clock() const { return *clock_; }
  RecognitionTimer& timer() const { return *timer_; }
  LatencyRegistry& latency() const { return *latency_; }
  // Raised when there is work for the worker; the job store raises it for every queued job.
  Notify& work_notify() { return jobs_->work_ready; }
  LocalSpeechPart* local_speech() const { return local_speech_; }
  // The engine whose model changes history deletion waits out; null when none.
  std::shared_ptr<ManagedRuntime> model_engine() const { return model_engine_ ? model_engine_() : nullptr; }

  // The outcomes the worker could not store yet, kept until they are durable; `pass` is held
  // for a whole worker pass.
  struct UnsavedOutcomes {
    std::mutex pass;
    std::map<Uuid, JobUpdate> updates;
  };
  UnsavedOutcomes& unsaved_outcomes() { return unsaved_; }

  // The mode store, opened on first use.
  ApiResult<std::shared_ptr<ModeStore>> mode_store();
  // The same store as the writing modes use it; unavailable when the runtime's opener made another.
  ApiResult<std::shared_ptr<modes::FileModeStore>> writing_modes();
  // The batch store, opened on first use (pausing interrupted batches); later calls touch no file.
  ApiResult<std::shared_ptr<BatchStore>> batch_store();

 private:
  JobRuntime() = default;
  // Starts the worker thread; it holds the runtime only weakly between passes.
  static void start_worker(const std::shared_ptr<JobRuntime>& runtime);

  std::filesystem::path previews_dir_;
  SpeechProviders providers_;
  std::filesystem::path modes_dir_;
  std::shared_ptr<RecordingStore> recordings_;
  std::shared_ptr<RecordingsContext> recordings_context_;
  std::shared_ptr<JobStore> jobs_;
  ScopedWorkSlots work_slots_;
  std::shared_ptr<StorageBudgetAccess> budget_;
  platform::FileLock lock_file_;
  ApiResult<std::shared_ptr<OpenedModeStore>> opened_mode_store();

  OnceCell<OpenedModeStore, ApiError> mode_store_;
  OnceCell<BatchStore, ApiError> batch_store_;
  ModeStoreOpener open_mode_store_;
  PlanProfileReader read_plan_profile_;
  UnsavedOutcomes unsaved_;
  std::chrono::milliseconds worker_poll_{std::chrono::seconds(1)};
  const Clock* clock_{&Clock::system()};
  RecognitionTimer* timer_{nullptr};
  ChangeSignal* changes_{nullptr};
  std::shared_ptr<LatencyRegistry> latency_;
  LocalSpeechPart* local_speech_{nullptr};
  std::function<std::shared_ptr<ManagedRuntime>()> model_engine_;

  std::jthread worker_;
};

// QUORIN_MAX_UPLOAD_BYTES: absent or not UTF-8 gives 1 GiB; otherwise a positive 64-bit decimal.
ApiResult<std::uint64_t> runtime_upload_limit(const ServiceConfig& config);
// Where routes find the runtime they use: the process-wide one, which the composition root hands
// them, or a test's own.
using RuntimeSource = std::function<ApiResult<std::shared_ptr<JobRuntime>>()>;

class ProviderReadiness {
 public:
  virtual ~ProviderReadiness() = default;
  virtual bool has_verified_provider(ProviderId provider) const = 0;
};
std::shared_ptr<ProviderReadiness> provider_readiness(std::shared_ptr<JobRuntime> runtime);

// The live (while-speaking) mode of one finished job; reports its failures only as a warning.
void start_live_mode_processing(JobRuntime& runtime, const Uuid& job_id);
void report_live_mode_failure(std::shared_ptr<ModeStore> mode_store, const Job& job);
// The start-up pass: the live mode of every succeeded job whose mode has not settled yet.
void start_pending_live_modes(JobRuntime& runtime, const std::vector<Job>& jobs);

}  // namespace quorin::api
