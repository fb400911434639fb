#include "jobs/worker.h"

#include <thread>

#include "jobs/job_save.h"
#include "jobs/recovery.h"
#include "lib/log.h"
#include "limits/storage_scan.h"

namespace quorin::api {

namespace {

using State = JobStatus::State;

// A save that may not come through: the saved job, nothing when it was refused for good (logged
// and skipped), or the error that ends the pass.
ApiResult<std::optional<Job>> save_update(JobStore& store, const Uuid& id, JobUpdate update) {
  auto saved = update_job(store, id, std::move(update.status), std::move(update.recovery));
  if (saved) return std::optional<Job>(std::move(*saved));
  if (save_can_pass_later(saved.error())) return std::unexpected(saved.error().error);
  log::warn("job {} update dropped: {}", id.str(), saved.error().error.message);
  return std::optional<Job>{};
}

std::uint64_t now_ms(const JobRuntime& runtime) { return runtime.clock().now_ms(); }

// The outcome stays in memory until its record is durable, so a failed write loses no result and
// no later job starts before it is saved.
ApiResult<void> store_outcome(JobRuntime& runtime, const Uuid& id, JobUpdate update) {
  JobStore& store = *runtime.jobs();
  auto& unsaved = runtime.unsaved_outcomes().updates;
  unsaved.insert_or_assign(id, update);
  auto saved = save_job_outcome(store, id, update.status, update.recovery);
  if (!saved && saved.error().code == JobSaveError::Code::result_too_large) {
    // A result that can never be stored: the job fails with that error instead.
    update = failed_attempt_update(std::move(update.recovery), saved.error().error, false, now_ms(runtime));
    unsaved.insert_or_assign(id, update);
    saved = save_job_outcome(store, id, update.status, update.recovery);
  }
  if (!saved) {
    if (save_can_pass_later(saved.error())) return std::unexpected(saved.error().error);
    unsaved.erase(id);
    log::warn("job {} outcome dropped: {}", id.str(), saved.error().error.message);
    return {};
  }
  unsaved.erase(id);
  if (!(saved->recovery && saved->recovery->canceled)) start_live_mode_processing(runtime, id);
  return {};
}

// The earliest retry time the pass has seen so far.
void note_retry(std::optional<std::uint64_t>* earliest, std::uint64_t at) {
  if (earliest && (!*earliest || at < **earliest)) *earliest = at;
}

ApiResult<void> run_queued_job(JobRuntime& runtime, const Job& job, std::stop_token stop,
                               std::optional<std::uint64_t>* next_retry_at_ms) {
  JobStore& store = *runtime.jobs();
  const auto& recording = job.request.recording_id;
  auto recovery = job.recovery.value_or(RecognitionRecovery{});
  store.latency->append_record(job, latency_path(store));

  if (recovery.attempts_started >= kMaxAutomaticAttempts) {
    auto error = recovery.failures.empty() ? retries_exhausted_error() : recovery.failures.back().error;
    TRY(save_update(store, job.id, {JobStatus::failed(std::move(error)), recovery}));
    return {};
  }
  auto now = now_ms(runtime);
  if (recovery.next_retry_at_ms && *recovery.next_retry_at_ms > now) {
    note_retry(next_retry_at_ms, *recovery.next_retry_at_ms);
    return {};
  }

  auto provider = find_provider(runtime.providers(), job.request.options.selection.provider);
  // The wait is saved once; later passes skip the job silently until capacity is free.
  auto wait_for_capacity = [&]() -> ApiResult<void> {
    if (recovery.waiting_for_capacity) return {};
    recovery.waiting_for_capacity = true;
    TRY(save_update(store, job.id, {JobStatus::queued(), recovery}));
    return {};
  };
  if (provider && recovery.attempts_started > 0 && !provider->ready_for_retry()) return wait_for_capacity();

  auto audio = load_prepared_audio(*runtime.recordings(), recording);
  if (!audio || !provider) {
    store.latency->mark(recording, "recognition_finished");
    auto error = audio ? provider_not_registered_error() : audio.error();
    return store_outcome(runtime, job.id, failed_attempt_update(std::move(recovery), std::move(error), false, now));
  }
  auto permits = try_acquire_work_permits(runtime.work_slots());
  if (!permits) return wait_for_capacity();

  store.latency->begin_provider_attempt(job, recovery.attempts_started + 1);
  store.latency->mark(recording, "recognition_started");
  store.latency->finish_record(recording);
  recovery.attempts_started += 1;
  recovery.waiting_for_capacity = false;
  recovery.next_retry_at_ms.reset();
  auto started = TRY(save_update(store, job.id, {JobStatus::transcribing(), std::move(recovery)}));
  if (!started) return {};
  auto attempt_recovery = started->recovery.value_or(RecognitionRecovery{});
  if (attempt_recovery.canceled) {
    // Canceled between the listing and the start: no recognition.
    TRY(save_update(store, job.id, {JobStatus::failed(cancel_retries_error()), std::move(attempt_recovery)}));
    return {};
  }

  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(runtime.work_slots().parent->limits.work_timeout);
  auto result = run_with_work_timeout(provider, std::move(*audio), job.request.options, limit, std::move(*permits),
                                      runtime.timer(), stop);
  if (stop.stop_requested()) return {};

  store.latency->mark(recording, "recognition_finished");
  now = now_ms(runtime);
  JobUpdate update;
  if (!result) {
    update = failed_attempt_update(std::move(attempt_recovery), worker_stopped_error(), false, now);
  } else if (*result) {
    auto cleanup = job.request.options.cleanup.is_off() ? CleanupResult::off() : CleanupResult::pending();
    update = {JobStatus::succeeded(TranscriptionResult{std::move(**result), std::move(cleanup)}),
              std::move(attempt_recovery)};
  } else {
    bool earns_retry = provider->should_retry(result->error());
    update = failed_attempt_update(std::move(attempt_recovery), std::move(result->error()), earns_retry, now);
  }
  return store_outcome(runtime, job.id, std::move(update));
}

struct RecognitionTask {
  std::mutex m;
  std::condition_variable_any wake;
  bool ended{false};
  std::optional<ApiResult<Transcript>> result;
};

}  // namespace

ApiError retries_exhausted_error() {
  return ApiError::transient(ErrorCode::interrupted,
                             "Automatic transcription retries exhausted; saved audio can be retried manually.");
}

ApiError provider_not_registered_error() {
  return ApiError::permanent(ErrorCode::provider_unavailable,
                             "Selected provider is not registered; select another provider to retry saved audio.");
}

ApiError worker_stopped_error() {
  return ApiError::transient(ErrorCode::provider_failed,
                             "Transcription worker stopped unexpectedly; saved audio is available for retry.");
}

ApiError work_timeout_error() {
  return ApiError::transient(ErrorCode::provider_timeout, "Processing timed out; saved audio is available for retry.");
}

bool save_can_pass_later(const JobSaveError& refusal) {
  if (refusal.code == JobSaveError::Code::result_too_large) return false;
  auto code = refusal.error.code;
  return code != ErrorCode::recording_not_found && code != ErrorCode::idempotency_conflict;
}

JobUpdate failed_attempt_update(RecognitionRecovery recovery, ApiError error, bool earns_retry, std::uint64_t now_ms) {
  recovery.failures.push_back({recovery.attempts_started, now_ms, error});
  if (earns_retry && recovery.attempts_started < kMaxAutomaticAttempts) {
    std::uint64_t wait = recovery.attempts_started < 2 ? kFirstRetryDelayMs : kSecondRetryDelayMs;
    if (error.retry_after_ms && *error.retry_after_ms > wait) wait = *error.retry_after_ms;
    recovery.next_retry_at_ms = saturating_add(now_ms, wait);
    return {JobStatus::queued(), std::move(recovery)};
  }
  return {JobStatus::failed(std::move(error)), std::move(recovery)};
}

std::optional<ApiResult<Transcript>> run_with_work_timeout(std::shared_ptr<SpeechProvider> provider,
                                                           PreparedAudio audio, TranscriptionOptions options,
                                                           std::chrono::milliseconds limit, WorkPermits permits,
                                                           RecognitionTimer& timer, std::stop_token stop) {
  WorkPermits held = std::move(permits);  // given back when this returns
  auto task = std::make_shared<RecognitionTask>();
  std::stop_source cancel;
  try {
    std::thread([task, provider = std::move(provider), audio = std::move(audio), options = std::move(options),
                 token = cancel.get_token()] {
      std::optional<ApiResult<Transcript>> result;
      try {
        result = provider->transcribe(audio, options, token);
      } catch (...) {
        // A crashed recognition yields no result.
      }
      {
        std::lock_guard lock(task->m);
        task->result = std::move(result);
        task->ended = true;
      }
      task->wake.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }

  std::unique_lock lock(task->m);
  timer.wait(lock, task->wake, stop, limit, [&] { return task->ended; });
  if (task->ended) return std::move(task->result);
  // Abandoned: the task is asked to stop and finishes on its own; the permits go back now.
  cancel.request_stop();
  if (stop.stop_requested()) return std::nullopt;
  return ApiResult<Transcript>(std::unexpected(work_timeout_error()));
}

ApiResult<void> run_transcription_worker(JobRuntime& runtime, std::stop_token stop,
                                         std::optional<std::uint64_t>* next_retry_at_ms) {
  if (next_retry_at_ms) next_retry_at_ms->reset();
  auto& outcomes = runtime.unsaved_outcomes();
  std::lock_guard pass(outcomes.pass);
  JobStore& store = *runtime.jobs();

  auto unsaved = outcomes.updates;
  for (auto& [id, update] : unsaved) TRY(store_outcome(runtime, id, std::move(update)));

  auto jobs = TRY(collect_jobs(store));
  for (auto& listed : jobs) {
    if (stop.stop_requested()) return {};
    if (listed.status.state == State::transcribing) {
      // Left "transcribing" by a stop, or by a pass that could not store the attempt's end.
      store.latency->close_attempt(latency_path(store), listed.id);
      auto change = recover_interrupted_job(listed, now_ms(runtime));
      auto saved = TRY(save_update(store, change.id, {std::move(change.status), std::move(change.recovery)}));
      if (!saved || saved->status.state != State::queued) continue;
      TRY(run_queued_job(runtime, *saved, stop, next_retry_at_ms));
    } else if (listed.status.state == State::queued) {
      TRY(run_queued_job(runtime, listed, stop, next_retry_at_ms));
    }
  }
  return {};
}

}  // namespace quorin::api
