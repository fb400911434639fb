#include "writing/modes/processing/bounded.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "writing/modes/processing/process.h"

namespace quorin::api::modes {

namespace {

ApiError timed_out_error() {
  return ApiError::transient(ErrorCode::provider_timeout,
                             "Text processing timed out. Retry from the saved transcript.");
}

}  // namespace

BoundedRun run_bounded(const ProcessingContext& context, std::chrono::milliseconds limit,
                       const std::shared_ptr<DiagnosticsCell>& cell, ProcessingBody body, std::stop_token cancel) {
  struct Run {
    std::mutex m;
    std::condition_variable_any cv;
    bool finished{false};
    std::optional<ApiResult<std::string>> result;  // none when the processing broke off
    std::stop_source stop;
  };
  auto run = std::make_shared<Run>();
  std::thread([run, cell, body = std::move(body), stop = run->stop.get_token()] {
    std::optional<ApiResult<std::string>> result;
    try {
      result = body(stop, *cell);
    } catch (...) {
      result.reset();
    }
    std::lock_guard held(run->m);
    run->finished = true;
    run->result = std::move(result);
    run->cv.notify_all();
  }).detach();

  std::unique_lock lock(run->m);
  context.timer->wait(lock, run->cv, cancel, limit, [&] { return run->finished; });
  if (run->finished) {
    if (!run->result) return {BoundedRun::End::broken_off, std::nullopt};
    return {BoundedRun::End::finished, std::move(run->result)};
  }
  run->stop.request_stop();
  return {cancel.stop_requested() ? BoundedRun::End::cancelled : BoundedRun::End::timed_out, std::nullopt};
}

ProcessingOutcome run_mode_processing(const ProcessingContext& context, std::chrono::milliseconds limit,
                                      std::shared_ptr<DiagnosticsCell> cell, const ProcessingAttempt& attempt,
                                      const Vocabulary& vocabulary, ProcessingBody body, std::stop_token cancel) {
  const auto start = context.clock->monotonic();
  if (!body)
    body = [attempt, vocabulary, context](std::stop_token stop, DiagnosticsCell& run) {
      return process_mode_text(attempt, vocabulary, context, run, stop);
    };
  auto run = run_bounded(context, limit, cell, std::move(body), std::move(cancel));
  if (run.end == BoundedRun::End::broken_off) return {std::unexpected(processing_stopped_error()), Diagnostics{}};
  if (run.end != BoundedRun::End::finished) {
    {
      std::lock_guard held(cell->lock);
      mark_attempts_timed_out(cell->diagnostics);
    }
    auto diagnostics = cell->snapshot();
    diagnostics.processing_ms = elapsed_ms(*context.clock, start);
    return {std::unexpected(timed_out_error()), std::move(diagnostics)};
  }
  auto diagnostics = cell->snapshot();
  diagnostics.processing_ms = elapsed_ms(*context.clock, start);
  return {std::move(*run.result), std::move(diagnostics)};
}

std::chrono::milliseconds polish_time_limit(const ModeProfile& profile) {
  using std::chrono::milliseconds;
  const std::uint64_t polish = profile.polish_timeout_ms.value_or(3000);
  if (!profile.fallback_model) return milliseconds(polish);
  const std::uint64_t after = profile.fallback_after_ms ? *profile.fallback_after_ms + 2000 : 3000;
  return milliseconds(std::max(polish, after));
}

std::chrono::milliseconds operation_time_limit(const ModeProfile& profile) {
  if (profile.kind == ModeKind::super) return polish_time_limit(profile);
  if (profile.text_model && profile.text_model->provider == ProviderId::local) return std::chrono::seconds(900);
  return std::chrono::seconds(120);
}

}  // namespace quorin::api::modes
