#include "jobs/job_store.h"

#include <unordered_set>

#include "jobs/change_signal.h"
#include "jobs/job_loading.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

// What a store opened without latency bookkeeping or trims uses: nothing is recorded.
class NoJobLatency final : public JobLatencyRecorder {
 public:
  void update_entry(const Job&, const fs::path&) override {}
  void mark(const Uuid&, std::string_view) override {}
  void job_durable(const Job&, const fs::path&) override {}
  void close_attempt(const fs::path&, const Uuid&) override {}
  void append_record(const Job&, const fs::path&) override {}
  void begin_provider_attempt(const Job&, std::uint64_t) override {}
  void finish_record(const Uuid&) override {}
};

class NoAudioPreparations final : public AudioPreparationTable {
 public:
  std::optional<AudioPreparation> take(const Uuid&) override { return std::nullopt; }
};

}  // namespace

JobStore::JobStore(JobStoreConfig config)
    : jobs_dir(std::move(config.jobs_dir)),
      limits(config.limits),
      recordings(std::move(config.recordings)),
      work_slots(std::move(config.work_slots)),
      budget(std::move(config.budget)),
      latency(config.latency ? std::move(config.latency) : std::make_shared<NoJobLatency>()),
      preparations(config.preparations ? std::move(config.preparations) : std::make_shared<NoAudioPreparations>()),
      clock(*config.clock),
      changes(config.changes) {}

void index_job_record(JobIndexes& indexes, const Job& job) {
  indexes.by_idempotency_key.insert_or_assign(job.request.idempotency_key, job.id);
  indexes.recording_by_job.insert_or_assign(job.id, job.request.recording_id);
  std::pair key{job.created_at_ms, job.id};
  if (job.status.is_pending())
    indexes.pending.insert(key);
  else
    indexes.pending.erase(key);
}

IndexGuard lock_indexes(JobStore& store) { return IndexGuard(store.index_lock); }

fs::path job_record_path(const JobStore& store, const Uuid& id) { return store.jobs_dir / (id.str() + ".json"); }

fs::path data_dir(const JobStore& store) { return store.jobs_dir.parent_path(); }

fs::path latency_path(const JobStore& store) { return data_dir(store) / "latency.json"; }

ApiResult<void> ensure_job_indexes(JobStore& store, const IndexGuard&) {
  if (store.indexes) return {};
  auto jobs = TRY(load_job_records(store.jobs_dir, store.clock));
  JobIndexes built;
  built.by_idempotency_key.reserve(jobs.size());
  built.recording_by_job.reserve(jobs.size());
  for (const auto& job : jobs) index_job_record(built, job);
  jobs.clear();

  std::lock_guard slots(store.pending_slots_lock);
  // Jobs that are no longer pending give their slot back.
  std::unordered_set<Uuid> still_pending;
  for (const auto& entry : built.pending) still_pending.insert(entry.second);
  std::erase_if(store.pending_slots, [&](const auto& entry) { return !still_pending.contains(entry.first); });
  if (store.work_slots) {
    // These jobs already exist, so their slots are taken even above the server-wide limit.
    for (const auto& [created, id] : built.pending) {
      if (store.pending_slots.contains(id)) continue;
      if (auto slot = server_queue_full_error(store.work_slots, true))
        store.pending_slots.emplace(id, std::move(*slot));
    }
  }
  store.indexes = std::move(built);
  return {};
}

void append_job_change(JobStore& store, const Job& job) {
  std::lock_guard lock(store.change_log_lock);
  auto revision = store.revision.fetch_add(1) + 1;
  store.change_log.push_back(JobChange{revision, job});
  while (store.change_log.size() > kJobChangeLogSize) store.change_log.pop_front();
}

void announce_job_change(JobStore& store, const Job& job) {
  append_job_change(store, job);
  store.job_events.send(job);
  if (store.changes) store.changes->raise();
  if (job.status.state == JobStatus::State::queued) store.work_ready.notify_one();
}

std::optional<JobChanges> job_changes_since(JobStore& store, std::uint64_t since) {
  std::lock_guard lock(store.change_log_lock);
  auto current = store.revision.load();
  if (store.reset_revision > since) return std::nullopt;
  // A cursor ahead of the revision was kept from an earlier opening of the folder, whose
  // revisions started again from 0: the reader must reload rather than miss changes.
  if (since > current) return std::nullopt;
  JobChanges out{current, {}};
  if (store.change_log.empty()) return out;
  if (store.change_log.front().revision > since + 1) return std::nullopt;
  for (const auto& change : store.change_log)
    if (change.revision > since) out.jobs.push_back(change.job);
  return out;
}

std::uint64_t job_change_cursor(const JobStore& store) { return store.revision.load(); }

void bump_job_revision(JobStore& store) {
  std::lock_guard lock(store.change_log_lock);
  store.reset_revision = store.revision.fetch_add(1) + 1;
}

Broadcast<Job>::Receiver subscribe_job_events(JobStore& store) { return store.job_events.subscribe(); }

void record_job_durable(JobStore& store, const Job& job) { store.latency->job_durable(job, latency_path(store)); }

ApiResult<Job> ensure_job_exists(const JobStore& store, const Uuid& id) {
  auto path = job_record_path(store, id);
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) return std::unexpected(storage_io_error(ec));
  if (!exists) return std::unexpected(job_not_found_error());
  return read_store_record<Job>(path);
}

ApiResult<std::vector<Job>> collect_jobs(JobStore& store) {
  auto held = lock_indexes(store);
  TRY(ensure_job_indexes(store, held));
  std::vector<Job> jobs;
  jobs.reserve(store.indexes->pending.size());
  for (const auto& [created, id] : store.indexes->pending) jobs.push_back(TRY(ensure_job_exists(store, id)));
  return jobs;
}

std::uint64_t now_ms() { return Clock::system().now_ms(); }

ApiError cancel_retries_error() {
  return ApiError::permanent(ErrorCode::interrupted, "Transcription retry canceled; saved audio is retained.");
}

ApiError job_not_found_error() {
  return ApiError::permanent(ErrorCode::recording_not_found, "Transcription job was not found.");
}

}  // namespace quorin::api
