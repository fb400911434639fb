#include "jobs/job_store_access.h"

#include "jobs/admission.h"
#include "jobs/job_save.h"

namespace quorin::api {

namespace {

class StoreAccess final : public JobStoreAccess {
 public:
  explicit StoreAccess(std::shared_ptr<JobStore> store) : store_(std::move(store)) {}
  std::filesystem::path latency_path() const override { return api::latency_path(*store_); }
  ApiResult<Job> admit_transcription_request(TranscriptionRequest request) override {
    return api::admit_transcription_request(*store_, std::move(request));
  }
  ApiResult<Job> ensure_job_exists(const Uuid& id) override { return api::ensure_job_exists(*store_, id); }
  ApiResult<Job> update_job_status(const Uuid& id, JobStatus status) override {
    return api::update_job_status(*store_, id, std::move(status));
  }
  ApiResult<std::vector<Job>> collect_jobs() override { return api::collect_jobs(*store_); }

 private:
  std::shared_ptr<JobStore> store_;
};

}  // namespace

std::shared_ptr<JobStoreAccess> job_store_access(std::shared_ptr<JobStore> store) {
  return std::make_shared<StoreAccess>(std::move(store));
}

}  // namespace quorin::api
