#pragma once
// The job store of one data folder: the in-memory tables built from the job files, the pending
// slots, the change revision with its log of the newest snapshots, and the change broadcast.
// The job files stay the authority; the tables only say where to look.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "jobs/change_signal.h"
#include "jobs/job.h"
#include "jobs/store_ports.h"
#include "lib/clock.h"
#include "lib/sync.h"
#include "limits/limits.h"
#include "limits/work_slots.h"

namespace quorin::api {

inline constexpr std::size_t kJobChangeLogSize = 256;
inline constexpr std::size_t kJobEventCapacity = 32;

struct JobIndexes {
  std::unordered_map<Uuid, Uuid> by_idempotency_key;  // its size counts the jobs of the store
  std::unordered_map<Uuid, Uuid> recording_by_job;
  std::set<std::pair<std::uint64_t, Uuid>> pending;  // (created_at_ms, id), oldest first
};

// Puts one job into the three tables.
void index_job_record(JobIndexes& indexes, const Job& job);

struct JobChange {
  std::uint64_t revision{0};
  Job job;
};

struct JobStoreConfig {
  std::filesystem::path jobs_dir;
  Limits limits;
  std::shared_ptr<RecordingAccess> recordings;
  std::shared_ptr<WorkSlots> work_slots;                // optional: no pending slots without it
  std::shared_ptr<StorageBudgetAccess> budget;          // optional: no reservations without it
  std::shared_ptr<JobLatencyRecorder> latency;          // optional: records nothing without it
  std::shared_ptr<AudioPreparationTable> preparations;  // optional: no summaries without it
  const Clock* clock{&Clock::system()};
  ChangeSignal* changes{nullptr};  // optional: announces no local change without it
};

struct JobStore {
  explicit JobStore(JobStoreConfig config);

  const std::filesystem::path jobs_dir;
  const Limits limits;
  const std::shared_ptr<RecordingAccess> recordings;
  const std::shared_ptr<WorkSlots> work_slots;
  const std::shared_ptr<StorageBudgetAccess> budget;
  const std::shared_ptr<JobLatencyRecorder> latency;
  const std::shared_ptr<AudioPreparationTable> preparations;
  const Clock& clock;
  ChangeSignal* const changes;

  Broadcast<Job> job_events{kJobEventCapacity};
  // Raised whenever a job is saved as queued, so the worker picks it up without polling.
  Notify work_ready;

  // Served in arrival order and held across file work by admission, saves and listings.
  FifoMutex index_lock;
  std::optional<JobIndexes> indexes;  // under index_lock; absent until built, dropped after a failed write

  std::mutex pending_slots_lock;
  std::unordered_map<Uuid, PendingJobSlot> pending_slots;

  std::atomic<std::uint64_t> revision{0};
  std::mutex change_log_lock;
  std::deque<JobChange> change_log;  // oldest first
  std::uint64_t reset_revision{0};   // under change_log_lock
};

using IndexGuard = std::unique_lock<FifoMutex>;
IndexGuard lock_indexes(JobStore& store);

std::filesystem::path job_record_path(const JobStore& store, const Uuid& id);
// "latency.json" in the data folder (the parent of the jobs folder).
std::filesystem::path latency_path(const JobStore& store);
std::filesystem::path data_dir(const JobStore& store);

// Builds the tables from the job files when they are absent. The caller holds the index lock.
ApiResult<void> ensure_job_indexes(JobStore& store, const IndexGuard& held);

// After the file is written: the change log, the broadcast, the process-wide signal and, for a
// queued job, the worker's wake-up.
void announce_job_change(JobStore& store, const Job& job);
void append_job_change(JobStore& store, const Job& job);

struct JobChanges {
  std::uint64_t revision{0};
  std::vector<Job> jobs;  // oldest change first
};
// Nothing means the caller must reload every job: changes after `since` were dropped, the
// revision was bumped past it, or the cursor comes from another opening of the folder.
std::optional<JobChanges> job_changes_since(JobStore& store, std::uint64_t since);
std::uint64_t job_change_cursor(const JobStore& store);
// Makes every older cursor unanswerable; called after job records were removed.
void bump_job_revision(JobStore& store);
Broadcast<Job>::Receiver subscribe_job_events(JobStore& store);

// Hands the job to the latency bookkeeping once its record is durable.
void record_job_durable(JobStore& store, const Job& job);

// Reads one job record by id. Takes no lock.
ApiResult<Job> ensure_job_exists(const JobStore& store, const Uuid& id);
// Every pending job, oldest first. Takes the index lock itself.
ApiResult<std::vector<Job>> collect_jobs(JobStore& store);

std::uint64_t now_ms();
ApiError cancel_retries_error();
ApiError job_not_found_error();

}  // namespace quorin::api
