#pragma once
// One writing mode applied to one saved transcript: a regular mode applies the vocabulary only; a
// super mode sends the editable spans to a text model and puts the answers back between the fixed
// ones; a command mode sends the whole transcript as an editing instruction with the context.
#include <stop_token>
#include <string>

#include "speech/vocabulary.h"
#include "writing/modes/processing/attempts.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

inline constexpr std::size_t kMaxProcessingInputBytes = 100'000;

// Reads the attempt's profile, captured context and raw text, and records its model calls in
// `run`; changes nothing else.
ApiResult<std::string> process_mode_text(const ProcessingAttempt& attempt, const Vocabulary& vocabulary,
                                         const ProcessingContext& context, DiagnosticsCell& run,
                                         std::stop_token stop = {});

}  // namespace quorin::api::modes
