#pragma once
// The model calls of one processing run: the primary model, and the fallback model when the
// primary is slow or fails, racing once both run; the first reply that passes its check wins.
// Every call is recorded in the run's diagnostics.
#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "jobs/runtime.h"
#include "lib/clock.h"
#include "writing/engine/text_engine.h"
#include "writing/modes/processing/checks.h"
#include "writing/modes/records/diagnostics.h"
#include "writing/modes/records/document.h"

namespace quorin::api::modes {

// What processing needs beyond its input: the engine the model calls go through, the clock the
// diagnostics are measured on and the timer of the fallback delay and of time limits.
struct ProcessingContext {
  std::shared_ptr<TextEngine> engine;
  const Clock* clock{&Clock::system()};
  RecognitionTimer* timer{nullptr};
};

inline constexpr std::chrono::milliseconds kDefaultFallbackDelay{1000};

// Whole milliseconds on `clock` since `start` (0 when the clock went back).
std::uint64_t elapsed_ms(const Clock& clock, std::chrono::steady_clock::time_point start);
// The outcome of processing that broke off without one.
ApiError processing_stopped_error();

// A stop asked for while the calls run abandons them unanswered and leaves their attempt records
// pending for the caller to settle.
ApiResult<std::string> run_model_attempts(const ProcessingContext& context, DiagnosticsCell& run,
                                          std::string instructions, std::string input, ReplyCheck check,
                                          const ModeProfile& profile, const ModelSelection& first,
                                          std::stop_token stop);

}  // namespace quorin::api::modes
