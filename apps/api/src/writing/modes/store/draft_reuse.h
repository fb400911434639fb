#pragma once
// The final processing of an operation, which may take the recording's speculative draft in place
// of calling the model again.
#include <stop_token>
#include <string>

#include "speech/vocabulary.h"
#include "writing/modes/processing/attempts.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

class FileModeStore;

// Takes the recording's draft slot out of the table for good. A draft made for the same input and
// settings, or one that already ends with the mark the transcript gained, is waited for and its
// outcome, text or error, is the result, with its diagnostics put in `run`;
// otherwise the attempt's raw text is processed afresh. Each decision is recorded in the
// recording's latency details. A stop while waiting drops the draft and records nothing.
ApiResult<std::string> process_with_draft_reuse(FileModeStore& store, const Uuid& recording_id,
                                                const ProcessingAttempt& attempt, const Vocabulary& vocabulary,
                                                const ProcessingContext& context, DiagnosticsCell& run,
                                                std::stop_token stop);

}  // namespace quorin::api::modes
