#include "jobs/runtime_ports.h"

#include "latency/registry.h"
#include "local_stt/silence.h"

namespace quorin::api {

namespace {

class StoreRecordings final : public RecordingAccess {
 public:
  explicit StoreRecordings(std::shared_ptr<RecordingStore> store) : store_(std::move(store)) {}
  ApiResult<void> load_prepared_audio(const Uuid& recording_id) override {
    TRY(api::load_prepared_audio(*store_, recording_id));
    return {};
  }

 private:
  std::shared_ptr<RecordingStore> store_;
};

class BudgetReservation final : public StorageReservationGuard {
 public:
  explicit BudgetReservation(UploadReservation r) : reservation_(std::move(r)) {}

 private:
  UploadReservation reservation_;
};

class BudgetAccess final : public StorageBudgetAccess {
 public:
  explicit BudgetAccess(std::shared_ptr<StorageBudget> budget) : budget_(std::move(budget)) {}
  ApiResult<StorageReservation> reserve_storage(const std::filesystem::path& key, const std::filesystem::path& scope,
                                                std::uint64_t bytes) override {
    auto reservation = TRY(budget_->reserve(scope, key, bytes));
    return std::make_unique<BudgetReservation>(std::move(reservation));
  }
  void note_path(const std::filesystem::path& path) override { budget_->note_path(path); }
  Limits limits() const override { return budget_->limits(); }

 private:
  std::shared_ptr<StorageBudget> budget_;
};

class LatencyRecorder final : public JobLatencyRecorder {
 public:
  explicit LatencyRecorder(std::shared_ptr<LatencyRegistry> latency) : latency_(std::move(latency)) {}
  void update_entry(const Job& job, const std::filesystem::path& file) override {
    latency_->update_entry(measured(job), file);
  }
  // Marks keep a view of their name, so only the durable-stage and import names are recorded.
  void mark(const Uuid& recording_id, std::string_view mark) override {
    static constexpr LatencyName kNames[] = {
        "job_durable",           "job_status_durable",      "raw_result_durable",     "recognition_started",
        "recognition_finished",  "import_budget_requested", "import_budget_acquired", "cleanup_requested",
        "mode_processing_start", "mode_processing_done",    "mode_result_durable"};
    for (const auto& known : kNames)
      if (known.view() == mark) return latency_->mark(recording_id, known);
  }
  void job_durable(const Job& job, const std::filesystem::path& file) override {
    latency_->job_durable(measured(job), file);
  }
  void close_attempt(const std::filesystem::path& file, const Uuid& job_id) override {
    latency_->close_attempt(file, job_id);
  }
  void append_record(const Job& job, const std::filesystem::path& file) override {
    latency_->append_record(measured(job), file);
  }
  void begin_provider_attempt(const Job& job, std::uint64_t number) override {
    latency_->begin_provider_attempt(measured(job), number);
  }
  void finish_record(const Uuid& recording_id) override { latency_->finish_record(recording_id); }

 private:
  static LatencyJob measured(const Job& job) {
    LatencyJob out;
    out.id = job.id;
    out.recording_id = job.request.recording_id;
    out.retry_of = job.request.retry_of_job_id;
    out.selection = job.request.options.selection;
    switch (job.status.state) {
      case JobStatus::State::queued:
        out.status = LatencyJob::Status::queued;
        break;
      case JobStatus::State::transcribing:
        out.status = LatencyJob::Status::transcribing;
        break;
      case JobStatus::State::succeeded:
        out.status = LatencyJob::Status::succeeded;
        break;
      case JobStatus::State::failed:
        out.status = LatencyJob::Status::failed;
        break;
    }
    return out;
  }

  std::shared_ptr<LatencyRegistry> latency_;
};

// The silence trim keeps each summary until the job's outcome is saved.
class TrimSummaries final : public AudioPreparationTable {
 public:
  explicit TrimSummaries(PreparationTable& table) : table_(table) {}
  std::optional<AudioPreparation> take(const Uuid& recording_id) override {
    return take_audio_preparation(table_, recording_id);
  }

 private:
  PreparationTable& table_;
};

class StoreRecordingJobs final : public RecordingJobs {
 public:
  explicit StoreRecordingJobs(std::shared_ptr<JobStore> store) : store_(std::move(store)) {}
  ApiResult<void> with_index_lock(const std::function<ApiResult<void>()>& body) override {
    auto held = lock_indexes(*store_);
    return body();
  }
  // The caller holds the index lock, so the pending index matches the job files.
  ApiResult<bool> has_active_job(const Uuid& recording_id) override {
    IndexGuard probe(store_->index_lock, std::defer_lock);
    TRY(ensure_job_indexes(*store_, probe));
    const auto& indexes = *store_->indexes;
    for (const auto& [created, job_id] : indexes.pending) {
      auto recording = indexes.recording_by_job.find(job_id);
      if (recording != indexes.recording_by_job.end() && recording->second == recording_id) return true;
    }
    return false;
  }
  void bump_job_revision() override { api::bump_job_revision(*store_); }

 private:
  std::shared_ptr<JobStore> store_;
};

}  // namespace

std::shared_ptr<RecordingAccess> recording_access(std::shared_ptr<RecordingStore> store) {
  return std::make_shared<StoreRecordings>(std::move(store));
}

std::shared_ptr<StorageBudgetAccess> storage_budget_access(std::shared_ptr<StorageBudget> budget) {
  return std::make_shared<BudgetAccess>(std::move(budget));
}

std::shared_ptr<JobLatencyRecorder> job_latency_recorder(std::shared_ptr<LatencyRegistry> latency) {
  return std::make_shared<LatencyRecorder>(std::move(latency));
}

std::shared_ptr<AudioPreparationTable> audio_preparation_table(PreparationTable& table) {
  return std::make_shared<TrimSummaries>(table);
}

std::shared_ptr<RecordingJobs> recording_jobs(std::shared_ptr<JobStore> store) {
  return std::make_shared<StoreRecordingJobs>(std::move(store));
}

}  // namespace quorin::api
