#pragma once
// The five job-store operations that the mode store and the cleanup service hold.
#include <filesystem>
#include <memory>
#include <vector>

#include "jobs/job.h"
#include "jobs/job_store.h"

namespace quorin::api {

class JobStoreAccess {
 public:
  virtual ~JobStoreAccess() = default;
  virtual std::filesystem::path latency_path() const = 0;
  virtual ApiResult<Job> admit_transcription_request(TranscriptionRequest request) = 0;
  virtual ApiResult<Job> ensure_job_exists(const Uuid& id) = 0;
  virtual ApiResult<Job> update_job_status(const Uuid& id, JobStatus status) = 0;
  virtual ApiResult<std::vector<Job>> collect_jobs() = 0;
};

std::shared_ptr<JobStoreAccess> job_store_access(std::shared_ptr<JobStore> store);

}  // namespace quorin::api
