#include "jobs/job_save.h"

#include "jobs/transitions.h"
#include "lib/store.h"

namespace quorin::api {

namespace {

std::expected<Job, JobSaveError> save_job_record(JobStore& store, const IndexGuard& held, const Uuid& id,
                                                 JobStatus status, std::optional<RecognitionRecovery> recovery,
                                                 bool cancel_requested) {
  TRY(ensure_job_indexes(store, held));
  auto stored = TRY(ensure_job_exists(store, id));
  auto changed = TRY(apply_job_transition(stored, std::move(status), std::move(recovery), cancel_requested,
                                          store.clock.now_ms(), *store.preparations));
  if (!changed) return stored;
  Job& job = *changed;

  auto text = job.serialize();
  if (text.size() > kMaxJobDocumentBytes)
    return std::unexpected(
        JobSaveError(ApiError::transient(ErrorCode::storage_failed, std::string(kJobResultTooLargeMessage)),
                     JobSaveError::Code::result_too_large));
  auto path = job_record_path(store, job.id);
  StorageReservation reservation;
  if (store.budget) reservation = TRY(store.budget->reserve_storage(path, data_dir(store), text.size()));
  if (auto written = write_store_text(path, text); !written) {
    // The file may or may not have changed: the next user rebuilds the tables from the files.
    store.indexes.reset();
    return std::unexpected(written.error());
  }

  index_job_record(*store.indexes, job);
  if (!job.status.is_pending()) {
    std::lock_guard slots(store.pending_slots_lock);
    store.pending_slots.erase(job.id);
  }
  store.latency->mark(job.request.recording_id,
                      job.status.state == JobStatus::State::succeeded ? "raw_result_durable" : "job_status_durable");
  announce_job_change(store, job);
  return std::move(job);
}

ApiResult<Job> saved_or_error(std::expected<Job, JobSaveError> saved) {
  if (!saved) return std::unexpected(std::move(saved.error().error));
  return std::move(*saved);
}

}  // namespace

std::expected<Job, JobSaveError> update_job(JobStore& store, const Uuid& id, JobStatus status,
                                            std::optional<RecognitionRecovery> recovery) {
  return save_job_record(store, lock_indexes(store), id, std::move(status), std::move(recovery), false);
}

std::expected<Job, JobSaveError> save_job_outcome(JobStore& store, const Uuid& id, JobStatus status,
                                                  std::optional<RecognitionRecovery> recovery) {
  auto held = lock_indexes(store);
  auto saved = save_job_record(store, held, id, std::move(status), std::move(recovery), false);
  if (saved) record_job_durable(store, *saved);
  return saved;
}

ApiResult<Job> cancel_job_retries(JobStore& store, const Uuid& id) {
  return saved_or_error(save_job_record(store, lock_indexes(store), id, JobStatus::queued(), std::nullopt, true));
}

ApiResult<Job> update_job_status(JobStore& store, const Uuid& id, JobStatus status) {
  return saved_or_error(save_job_record(store, lock_indexes(store), id, std::move(status), std::nullopt, false));
}

}  // namespace quorin::api
