#pragma once
// Finished transcription jobs into the transcript history's device catalog: only the jobs changed
// since the last collection (from the job store's change log), or all of them when the log no
// longer reaches back or the history's generation moved.
#include <string>

#include "history/operations.h"
#include "jobs/job.h"
#include "jobs/runtime.h"

namespace quorin::api {

// The catalog's view of one job; `recorded_at_ms` is its recording's creation time.
history::SavedJob history_saved_job(const Job& job, std::uint64_t recorded_at_ms);

Result<void, account_sync::CollectFailure> collect_history_candidates(history::HistoryService& history,
                                                                      JobRuntime& runtime);

}  // namespace quorin::api
