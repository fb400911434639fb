#include "jobs/admission.h"

#include <mutex>
#include <utility>

#include "lib/store.h"

namespace quorin::api {

ApiResult<Job> admit_transcription_request(JobStore& store, TranscriptionRequest request) {
  auto held = lock_indexes(store);
  TRY(ensure_job_indexes(store, held));
  const auto& indexes = *store.indexes;

  if (auto known = indexes.by_idempotency_key.find(request.idempotency_key);
      known != indexes.by_idempotency_key.end()) {
    // A repeat is answered whatever the budgets and the stored job's state.
    auto stored = TRY(ensure_job_exists(store, known->second));
    if (stored.request == request) return stored;
    return std::unexpected(ApiError::permanent(ErrorCode::idempotency_conflict,
                                               "Idempotency key belongs to different options; use a new key for an "
                                               "intentional retry."));
  }

  if (request.retry_of_job_id) {
    auto recorded = indexes.recording_by_job.find(*request.retry_of_job_id);
    if (recorded == indexes.recording_by_job.end() || recorded->second != request.recording_id)
      return std::unexpected(ApiError::permanent(ErrorCode::invalid_request,
                                                 "Retry must reference an existing attempt for the same recording."));
    auto referenced = TRY(ensure_job_exists(store, *request.retry_of_job_id));
    if (referenced.request.recording_id == request.recording_id && referenced.status.is_pending())
      return std::unexpected(
          ApiError::permanent(ErrorCode::idempotency_conflict,
                              "Transcription is already queued or retrying automatically; wait for this "
                              "saved attempt to finish."));
  }

  if (indexes.pending.size() >= store.limits.device_max_pending_jobs ||
      indexes.by_idempotency_key.size() >= store.limits.max_jobs)
    return std::unexpected(
        ApiError::transient(ErrorCode::rate_limited,
                            "Job budget reached; wait for pending work or export/delete history before "
                            "retrying. Saved audio is retained."));

  if (to_json_text(request).size() > kMaxRequestBytes)
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Transcription options exceed 128 KiB."));

  if (!store.recordings) return std::unexpected(storage_error());
  TRY(store.recordings->load_prepared_audio(request.recording_id));

  const auto& model = request.options.selection.model;
  if (model.size() > kMaxModelNameBytes || is_blank_text(model))
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "Choose a nonempty provider model name (at most 256 bytes)."));

  // The job id is drawn only below, so the reservation is keyed by the idempotency key.
  StorageReservation reservation;
  if (store.budget)
    reservation = TRY(store.budget->reserve_storage(job_record_path(store, request.idempotency_key), data_dir(store),
                                                    kJobReservationBytes));
  PendingJobSlot slot;
  if (store.work_slots) slot = TRY(server_queue_full_error(store.work_slots, false));

  auto now = store.clock.now_ms();
  Job job{Uuid::generate_v4(), std::move(request), now, now, JobStatus::queued(), RecognitionRecovery{}, std::nullopt};
  if (auto written = write_store_json(job_record_path(store, job.id), job); !written) {
    store.indexes.reset();
    return std::unexpected(written.error());  // the slot and the reservation go back with this scope
  }

  index_job_record(*store.indexes, job);
  reservation.reset();
  if (slot) {
    std::lock_guard slots(store.pending_slots_lock);
    store.pending_slots.insert_or_assign(job.id, std::move(slot));
  }
  store.latency->update_entry(job, latency_path(store));
  store.latency->mark(job.request.recording_id, "job_durable");
  announce_job_change(store, job);
  return job;
}

}  // namespace quorin::api
