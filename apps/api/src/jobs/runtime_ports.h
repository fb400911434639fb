#pragma once
// The real neighbours behind the job store's ports: the recording store, the storage budget, the
// latency bookkeeping and the audio preparation table; and the job side that the recording
// routes need.
#include <memory>
#include <optional>
#include <string_view>

#include "jobs/job_store.h"
#include "jobs/store_ports.h"
#include "limits/storage_budget.h"
#include "recordings/context.h"
#include "recordings/store.h"

namespace quorin::api {

struct PreparationTable;

std::shared_ptr<RecordingAccess> recording_access(std::shared_ptr<RecordingStore> store);
std::shared_ptr<StorageBudgetAccess> storage_budget_access(std::shared_ptr<StorageBudget> budget);
class LatencyRegistry;
// The jobs' latency bookkeeping, recorded into the registry.
std::shared_ptr<JobLatencyRecorder> job_latency_recorder(std::shared_ptr<LatencyRegistry> latency);
// The summaries that the silence trims leave in `table`, which outlives the port.
std::shared_ptr<AudioPreparationTable> audio_preparation_table(PreparationTable& table);
std::shared_ptr<RecordingJobs> recording_jobs(std::shared_ptr<JobStore> store);

}  // namespace quorin::api
