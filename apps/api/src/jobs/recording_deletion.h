#pragma once
// Deleting the saved history: recordings, jobs, batches, captured modes, previews, latency
// records and the providers' recent recognitions. Settings, vocabulary, keys and models stay.
#include <cstdint>
#include <span>
#include <string>

#include "lib/api_error.h"
#include "lib/uuid.h"

namespace quorin::api {

class JobRuntime;

struct DeletedHistory {
  std::uint64_t deleted_recordings{0};
  std::uint64_t deleted_jobs{0};
  // The bare reply object {"deleted_jobs":m,"deleted_recordings":n}.
  std::string to_json() const;
};

// Clears these recordings from the service's stores, with every guard of history deletion: with
// `history`, their folders, jobs, latency records, batch items and mode data; otherwise only their
// audio, keeping records, jobs and transcripts. What went before a failure stays gone; running it
// again finishes the work.
ApiResult<void> clear_service_storage(JobRuntime& runtime, std::span<const Uuid> recording_ids, bool history);

// Takes every guard first, refusing instead of waiting for long-running work, and only then
// deletes; a refusal leaves the whole history in place.
ApiResult<DeletedHistory> delete_history_request(JobRuntime& runtime);

}  // namespace quorin::api
