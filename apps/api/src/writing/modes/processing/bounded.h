#pragma once
// Processing under a time limit: a body run on a thread of its own that can be left to wind down
// alone, and the limits of the runs of a profile.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "speech/vocabulary.h"
#include "writing/modes/processing/attempts.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

// How long the processing of an operation may take.
std::chrono::milliseconds operation_time_limit(const ModeProfile& profile);
// The limit of polishing: the profile's polishing wait (3000 ms when none), or, with a fallback
// model, the fallback's start plus 2000 ms when that is longer.
std::chrono::milliseconds polish_time_limit(const ModeProfile& profile);

struct ProcessingOutcome {
  ApiResult<std::string> result;
  Diagnostics diagnostics;  // "processing_ms" filled in
};
// The processing a run carries out, recording into the run's diagnostics; it gives up when its
// stop is requested.
using ProcessingBody = std::function<ApiResult<std::string>(std::stop_token stop, DiagnosticsCell& run)>;

// How a bounded run ended: with the body's result, with none because the body broke off, past
// its limit, or cancelled from outside.
struct BoundedRun {
  enum class End { finished, broken_off, timed_out, cancelled };
  End end{End::finished};
  std::optional<ApiResult<std::string>> result;  // when finished
};
// Runs `body` on a thread of its own, recording into `cell`, until it ends, `limit` passes or
// `cancel` is asked for; in the last two cases the body is told to stop and left to wind down
// alone. A body that ends in the same moment as the limit keeps its result.
BoundedRun run_bounded(const ProcessingContext& context, std::chrono::milliseconds limit,
                       const std::shared_ptr<DiagnosticsCell>& cell, ProcessingBody body, std::stop_token cancel = {});

// Processes the attempt's raw text with its profile (or runs `body` in its place) on a thread of
// its own, collecting into `cell`. When `limit` passes first, or `cancel` is asked for, the run is
// told to stop and left where it stands, its unfinished model attempts are marked timed out and
// the result is provider_timeout.
ProcessingOutcome run_mode_processing(const ProcessingContext& context, std::chrono::milliseconds limit,
                                      std::shared_ptr<DiagnosticsCell> cell, const ProcessingAttempt& attempt,
                                      const Vocabulary& vocabulary, ProcessingBody body = {},
                                      std::stop_token cancel = {});

}  // namespace quorin::api::modes
