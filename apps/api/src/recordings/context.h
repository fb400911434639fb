#pragma once
// What the recording routes need of the service runtime: the one recording store and the part of
// the job store that guards deletions. The job runtime provides both.
#include <functional>
#include <memory>

#include "lib/api_error.h"
#include "lib/uuid.h"
#include "recordings/store.h"

namespace quorin::api {

// The job store's side of deleting a recording.
class RecordingJobs {
 public:
  virtual ~RecordingJobs() = default;
  // Runs `body` holding the job index lock (waiting for it), so that no job is admitted meanwhile.
  virtual ApiResult<void> with_index_lock(const std::function<ApiResult<void>()>& body) = 0;
  // Under the lock: whether a job of the recording is queued or transcribing.
  virtual ApiResult<bool> has_active_job(const Uuid& recording_id) = 0;
  // Under the lock: makes followers of the job change log reload.
  virtual void bump_job_revision() = 0;
};

struct RecordingsContext {
  std::shared_ptr<RecordingStore> store;
  std::shared_ptr<RecordingJobs> jobs;
};

using RecordingsContextSource = std::function<ApiResult<std::shared_ptr<RecordingsContext>>()>;

}  // namespace quorin::api
