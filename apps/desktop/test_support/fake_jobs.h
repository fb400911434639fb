#pragma once
#include <mutex>
#include <vector>

#include "shell/core/ports/jobs_reader.h"

namespace quorin::desktop::testing {

class FakeJobs final : public JobsReader {
 public:
  void put(api::Job job);  // listed and saved
  api::ApiResult<api::Job> job(const Uuid& id) const override;
  api::ApiResult<std::vector<api::Job>> jobs() const override;
  api::ApiResult<std::vector<api::Job>> saved_jobs() const override;

 private:
  mutable std::mutex m_;
  std::vector<api::Job> jobs_;
};

}  // namespace quorin::desktop::testing
