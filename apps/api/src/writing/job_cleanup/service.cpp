#include "writing/job_cleanup/service.h"

#include <thread>

#include "jobs/job_save.h"
#include "lib/log.h"
#include "writing/job_cleanup/spans.h"
#include "writing/modes/processing/bounded.h"

namespace quorin::api {

namespace {

ApiError worker_stopped_error() {
  return ApiError::transient(ErrorCode::provider_failed,
                             "Cleanup worker stopped. The original transcript is available; retry cleanup.");
}

JobStatus with_cleanup(const TranscriptionResult& result, CleanupResult cleanup) {
  return JobStatus::succeeded({result.transcript, std::move(cleanup)});
}

void run_cleanup_worker(std::shared_ptr<CleanupService> service, Uuid job_id, TranscriptionResult result,
                        ModelSelection selection, Vocabulary vocabulary) {
  auto cleaned = run_cleanup_with_timeout(result.transcript.raw_text, vocabulary, selection, service->time_limit,
                                          service->engine, *service->timer);
  auto outcome = cleaned ? CleanupResult::succeeded(std::move(*cleaned), selection)
                         : CleanupResult::failed(std::move(cleaned.error()));
  for (int attempt = 1;; ++attempt) {
    if (update_job_status(*service->jobs, job_id, with_cleanup(result, outcome))) break;
    if (attempt == 3) {
      log::error("Cleanup result persistence failed; original transcript retained and explicit retry available");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::lock_guard held(service->running_lock);
  service->running.erase(job_id);
}

}  // namespace

ApiResult<std::string> run_cleanup_with_timeout(const std::string& text, const Vocabulary& vocabulary,
                                                const ModelSelection& selection, std::chrono::milliseconds limit,
                                                std::shared_ptr<TextEngine> engine, RecognitionTimer& timer) {
  modes::ProcessingContext context;
  context.timer = &timer;
  auto cell = std::make_shared<modes::DiagnosticsCell>();
  // The body holds what it reads, so a run given up at its limit can wind down alone.
  auto run = modes::run_bounded(context, limit, cell,
                                [text, vocabulary, selection, engine](std::stop_token stop, modes::DiagnosticsCell&) {
                                  EngineSpanFormatter formatter(*engine);
                                  return clean_transcript_spans(text, vocabulary, selection, formatter, stop);
                                });
  switch (run.end) {
    case modes::BoundedRun::End::finished:
      return std::move(*run.result);
    case modes::BoundedRun::End::broken_off:
      return std::unexpected(worker_stopped_error());
    case modes::BoundedRun::End::timed_out:
    case modes::BoundedRun::End::cancelled:
      break;
  }
  return std::unexpected(
      ApiError::transient(ErrorCode::provider_timeout,
                          "Cleanup timed out. The original transcript is available; retry cleanup when ready."));
}

ApiResult<Job> start_job_cleanup(const std::shared_ptr<CleanupService>& service, const Uuid& job_id,
                                 const ModelSelection& selection) {
  TRY(check_text_model(*service->custom_models(), selection));
  std::unique_lock held(service->running_lock);
  auto job = TRY(ensure_job_exists(*service->jobs, job_id));
  if (service->running.contains(job_id)) return job;
  if (job.status.state != JobStatus::State::succeeded || !job.status.result)
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "Cleanup requires a successfully saved original transcript."));
  if (service->running.size() >= service->jobs->limits.device_work_concurrency)
    return std::unexpected(
        ApiError::transient(ErrorCode::rate_limited, "Cleanup is busy; retry from the saved transcript."));
  auto result = *job.status.result;
  auto stored = TRY(update_job_status(*service->jobs, job_id, with_cleanup(result, CleanupResult::pending())));
  service->running.insert(job_id);
  // Shared with the worker, so the engine the worker's model request uses lives as long as it does.
  std::thread(run_cleanup_worker, service, job_id, std::move(result), selection, job.request.options.vocabulary)
      .detach();
  return stored;
}

std::shared_ptr<CleanupService> new_cleanup_service(JobRuntime& runtime, std::shared_ptr<const CustomModelState> custom,
                                                    LocalTextSource local, ProviderKeyLookup keys, TextBases bases) {
  auto service = std::make_shared<CleanupService>();
  service->jobs = runtime.jobs();
  auto engine = new_text_client(std::move(bases), custom, std::move(local), std::move(keys));
  engine->attach_work_slots(runtime.work_slots());
  service->engine = std::move(engine);
  service->custom_models = [custom] { return custom; };
  service->timer = &runtime.timer();
  return service;
}

}  // namespace quorin::api
