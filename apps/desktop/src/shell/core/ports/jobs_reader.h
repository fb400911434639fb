#pragma once
// Reads the service's transcription jobs.
#include <vector>

#include "jobs/job.h"
#include "lib/api_error.h"
#include "lib/uuid.h"

namespace quorin::desktop {

class JobsReader {
 public:
  virtual ~JobsReader() = default;
  virtual api::ApiResult<api::Job> job(const Uuid& id) const = 0;
  // The job store's list.
  virtual api::ApiResult<std::vector<api::Job>> jobs() const = 0;
  // The records saved in the job store's folder, finished ones included.
  virtual api::ApiResult<std::vector<api::Job>> saved_jobs() const = 0;
};

}  // namespace quorin::desktop
