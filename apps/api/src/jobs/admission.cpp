#include "jobs/admission.h"

#include <mutex>
#include <utility>

#include "lib/store.h"

namespace quorin::api {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

ApiError refusal(ErrorCode code, const char* message, bool retryable = false) {
  return ApiError::make(code, message, retryable);
}

}  // namespace

namespace {

// The code point starting at `i` and its length; length 0 for a broken sequence.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > text.size()) return {0, 0};
  char32_t c = len == 1 ? lead : lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {c, len};
}

// The start of the last code point ending at `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_at(text, begin);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto start = previous_start(text, end);
    auto [c, len] = decode_at(text, start);
    if (len == 0 || start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [c, len] = decode_at(text, i);
    if (len == 0 || !is_white_space(c)) return false;
    i += len;
  }
  return true;
}

ApiResult<Job> admit_transcription_request(JobStore& store, TranscriptionRequest request) {
  auto held = lock_indexes(store);
  TRY(ensure_job_indexes(store, held));
  const auto& indexes = *store.indexes;

  if (auto known = indexes.by_idempotency_key.find(request.idempotency_key);
      known != indexes.by_idempotency_key.end()) {
    // A repeat is answered whatever the budgets and the stored job's state.
    auto stored = TRY(ensure_job_exists(store, known->second));
    if (stored.request == request) return stored;
    return std::unexpected(refusal(ErrorCode::idempotency_conflict,
                                   "Idempotency key belongs to different options; use a new key for an "
                                   "intentional retry."));
  }

  if (request.retry_of_job_id) {
    auto recorded = indexes.recording_by_job.find(*request.retry_of_job_id);
    if (recorded == indexes.recording_by_job.end() || recorded->second != request.recording_id)
      return std::unexpected(
          refusal(ErrorCode::invalid_request, "Retry must reference an existing attempt for the same recording."));
    auto referenced = TRY(ensure_job_exists(store, *request.retry_of_job_id));
    if (referenced.request.recording_id == request.recording_id && referenced.status.is_pending())
      return std::unexpected(refusal(ErrorCode::idempotency_conflict,
                                     "Transcription is already queued or retrying automatically; wait for this "
                                     "saved attempt to finish."));
  }

  if (indexes.pending.size() >= store.limits.device_max_pending_jobs ||
      indexes.by_idempotency_key.size() >= store.limits.max_jobs)
    return std::unexpected(refusal(ErrorCode::rate_limited,
                                   "Job budget reached; wait for pending work or export/delete history before "
                                   "retrying. Saved audio is retained.",
                                   true));

  if (to_json_text(request).size() > kMaxRequestBytes)
    return std::unexpected(refusal(ErrorCode::invalid_request, "Transcription options exceed 128 KiB."));

  if (!store.recordings) return std::unexpected(storage_error());
  TRY(store.recordings->load_prepared_audio(request.recording_id));

  const auto& model = request.options.selection.model;
  if (model.size() > kMaxModelNameBytes || is_blank_text(model))
    return std::unexpected(
        refusal(ErrorCode::invalid_request, "Choose a nonempty provider model name (at most 256 bytes)."));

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
  store.hooks->update_latency_entry(job, latency_path(store));
  store.hooks->latency_mark(job.request.recording_id, "job_durable");
  announce_job_change(store, job);
  return job;
}

}  // namespace quorin::api
