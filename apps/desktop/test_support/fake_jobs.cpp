#include "fake_jobs.h"

#include <algorithm>

#include "fake_refusal.h"

namespace quorin::desktop::testing {

void FakeJobs::put(api::Job job) {
  std::lock_guard lock(m_);
  std::erase_if(jobs_, [&](const api::Job& j) { return j.id == job.id; });
  jobs_.push_back(std::move(job));
}

api::ApiResult<api::Job> FakeJobs::job(const Uuid& id) const {
  std::lock_guard lock(m_);
  auto it = std::ranges::find(jobs_, id, &api::Job::id);
  if (it == jobs_.end()) return std::unexpected(refused(api::ErrorCode::invalid_request, "Job not found."));
  return *it;
}

api::ApiResult<std::vector<api::Job>> FakeJobs::jobs() const {
  std::lock_guard lock(m_);
  return jobs_;
}

api::ApiResult<std::vector<api::Job>> FakeJobs::saved_jobs() const { return jobs(); }

}  // namespace quorin::desktop::testing
