#pragma once
// The clean-up of a finished job's saved transcript: started by a request that answers at once,
// run by a worker of its own under a time limit, its outcome stored in the job record. At most the
// device's work concurrency of clean-ups run at a time; one job never has two.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>

#include "jobs/job.h"
#include "jobs/job_store.h"
#include "jobs/runtime.h"
#include "lib/router.h"
#include "writing/engine/text_engine.h"
#include "writing/models/text_models.h"

namespace quorin::api {

inline constexpr std::chrono::seconds kCleanupTimeLimit{45};

struct CleanupService {
  std::shared_ptr<JobStore> jobs;
  std::shared_ptr<TextEngine> engine;
  // The custom models a requested selection is checked against, as they stand at the request.
  std::function<std::shared_ptr<const CustomModelState>()> custom_models;
  RecognitionTimer* timer{nullptr};  // the runtime's
  std::chrono::milliseconds time_limit{kCleanupTimeLimit};
  // Jobs whose clean-up runs in this process; held from the job's read until its worker started.
  std::mutex running_lock;
  std::set<Uuid> running;
};

using CleanupServiceSource = std::function<ApiResult<std::shared_ptr<CleanupService>>()>;

// A service over the runtime's job store, timer and work limits, checking and sending models against
// `custom`, the custom models the writing modes keep, with the provider keys of `keys` and the
// services at `bases`, and running local ones with `local`.
std::shared_ptr<CleanupService> new_cleanup_service(JobRuntime& runtime, std::shared_ptr<const CustomModelState> custom,
                                                    LocalTextSource local, ProviderKeyLookup keys, TextBases bases);

// The checks, "pending" stored and the worker started; answers the job as stored.
ApiResult<Job> start_job_cleanup(const std::shared_ptr<CleanupService>& service, const Uuid& job_id,
                                 const ModelSelection& selection);

// Span clean-up of the text, given up with provider_timeout once `limit` has passed. A run given
// up winds down alone, holding the engine until it has.
ApiResult<std::string> run_cleanup_with_timeout(const std::string& text, const Vocabulary& vocabulary,
                                                const ModelSelection& selection, std::chrono::milliseconds limit,
                                                std::shared_ptr<TextEngine> engine, RecognitionTimer& timer);

// POST "/api/v1/jobs/{id}/cleanup", GET "/api/v1/jobs/{id}/processed", GET "/api/v1/cleanup/providers".
Router job_cleanup_routes(CleanupServiceSource service, std::function<std::vector<TextModelOption>()> cloud_models);

}  // namespace quorin::api
