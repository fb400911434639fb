#include "jobs/recording_deletion.h"

#include <set>
#include <shared_mutex>
#include <vector>

#include "jobs/batch_store.h"
#include "jobs/job_loading.h"
#include "jobs/opening.h"
#include "jobs/runtime.h"
#include "latency/registry.h"
#include "lib/json.h"
#include "lib/store.h"
#include "recordings/fault_points.h"
#include "recordings/record.h"
#include "recordings/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiError retryable_refusal(ErrorCode code, const char* message) { return ApiError::transient(code, message); }

ApiError upload_active_error() {
  return retryable_refusal(ErrorCode::rate_limited, "An upload is active; retry history deletion later.");
}

// Raises the job revision when it leaves scope, so followers reload whatever remains, also after
// a failure half-way.
struct RevisionBump {
  JobStore& store;
  ~RevisionBump() { bump_job_revision(store); }
};

bool is_plain_folder(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.symlink_status(ec).type() == fs::file_type::directory;
}

// Recording folders ("<id>" and "<id>.uploading") in listing order, and how many recordings.
ApiResult<std::pair<std::vector<fs::path>, std::uint64_t>> recording_folders(const fs::path& root) {
  std::vector<fs::path> folders;
  std::set<Uuid> ids;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    std::string_view stem = name;
    if (stem.ends_with(kStagingSuffix)) stem.remove_suffix(kStagingSuffix.size());
    auto id = Uuid::parse(stem);
    if (!id) continue;
    std::error_code type_ec;
    auto type = it->symlink_status(type_ec).type();
    if (type_ec) return std::unexpected(storage_io_error(type_ec));
    if (type != fs::file_type::directory) continue;
    ids.insert(*id);
    folders.push_back(it->path());
  }
  if (ec) return std::unexpected(storage_io_error(ec));
  return std::pair{std::move(folders), static_cast<std::uint64_t>(ids.size())};
}

ApiResult<void> remove_folder(const fs::path& path, const ApiError& failure) {
  if (!platform::remove_tree(path)) return std::unexpected(failure);
  return {};
}

ApiResult<void> remove_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(storage_io_error(ec));
  return {};
}

// The "captures" folder and the folders named by UUIDs; the mode settings documents stay.
ApiResult<void> clear_mode_folder(const fs::path& dir) {
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!is_valid_utf8(name) || (name != "captures" && !Uuid::parse(name))) continue;
    if (is_plain_folder(*it)) doomed.push_back(it->path());
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(mode_store_unavailable_error());
  for (const auto& path : doomed) TRY(remove_folder(path, mode_store_unavailable_error()));
  return {};
}

ApiResult<void> recreate_previews(const fs::path& previews) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(previews, ec))) return std::unexpected(storage_error());
  TRY(remove_folder(previews, storage_error()));
  return ensure_store_dir(previews);
}

}  // namespace

std::string DeletedHistory::to_json() const {
  json::Writer w;
  w.begin_object().member("deleted_jobs", deleted_jobs).member("deleted_recordings", deleted_recordings).end_object();
  return w.take();
}

namespace {

// Everything that keeps new work from starting while history goes, taken in one fixed order
// (refusing instead of waiting for long-running work) and released in reverse.
struct HistoryGuards {
  std::shared_ptr<BatchStore> batches;
  std::unique_lock<FifoMutex> batch_lock;
  std::optional<ModelChangeLock::Guard> model_guard;
  std::shared_ptr<ModeStore> mode_store;
  ModeStore::Lock mode_lock;
  TrySemaphore::Permit preview_permit;
};

ApiResult<HistoryGuards> take_history_guards(JobRuntime& runtime) {
  HistoryGuards g;
  g.batches = TRY(runtime.batch_store());
  g.batch_lock = TRY(ensure_sources_not_in_batch(*g.batches));
  if (auto engine = runtime.model_engine()) g.model_guard = TRY(engine->acquire_model_change_guard());
  g.mode_store = TRY(runtime.mode_store());
  g.mode_lock = TRY(g.mode_store->ensure_mode_processing_idle());
  if (auto* speech = runtime.local_speech()) g.preview_permit = TRY(ensure_preview_idle(*speech));
  return g;
}

// Every job record, read under the job store's lock, which the caller keeps; refused while any job
// waits or runs.
ApiResult<std::vector<Job>> idle_job_records(JobStore& jobs, const Clock& clock, const char* refusal) {
  auto records = TRY(load_job_records(jobs.jobs_dir, clock));
  for (const auto& job : records)
    if (job.status.is_pending()) return std::unexpected(retryable_refusal(ErrorCode::idempotency_conflict, refusal));
  return records;
}

ApiError unexpected_entry_error() {
  return ApiError::permanent(ErrorCode::storage_failed,
                             "Unexpected recording storage entry; retained history was not followed.");
}

// Both folders of each recording; an entry that is not a plain folder is refused and left alone,
// so nothing behind a link is ever removed.
ApiResult<void> remove_recording_folders(const RecordingStore& store, std::span<const Uuid> ids) {
  for (const auto& id : ids) {
    for (const auto& folder :
         {stored_recording_dir(store.recordings_root, id), uploading_dir(store.recordings_root, id)}) {
      std::error_code ec;
      auto type = fs::symlink_status(folder, ec).type();
      if (type == fs::file_type::not_found) continue;
      if (ec) return std::unexpected(storage_io_error(ec));
      if (type != fs::file_type::directory) return std::unexpected(unexpected_entry_error());
      fault::point("clear.recording_folder");
      TRY(remove_folder(folder, storage_error()));
    }
  }
  return {};
}

// The captured modes of the recordings and the mode folders of their jobs.
ApiResult<void> remove_mode_records(const fs::path& modes, std::span<const Uuid> recording_ids,
                                    std::span<const Uuid> job_ids) {
  for (const auto& id : recording_ids) {
    std::error_code ec;
    fs::remove(modes / "captures" / (id.str() + ".json"), ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(mode_store_unavailable_error());
  }
  for (const auto& id : job_ids) {
    fs::path folder = modes / id.str();
    std::error_code ec;
    auto type = fs::symlink_status(folder, ec).type();
    if (type == fs::file_type::not_found) continue;
    if (ec || type != fs::file_type::directory) return std::unexpected(mode_store_unavailable_error());
    fault::point("clear.mode_folder");
    TRY(remove_folder(folder, mode_store_unavailable_error()));
  }
  return {};
}

// Audio only: each stored recording's record says "deleted" and its audio goes; one the store does
// not know is passed over.
ApiResult<void> delete_recordings_audio(RecordingStore& store, std::span<const Uuid> ids) {
  for (const auto& id : ids) {
    auto stored = load_stored_recording(store, id);
    if (!stored && stored.error().code == ErrorCode::recording_not_found) continue;
    if (!stored) return std::unexpected(stored.error());
    TRY(delete_recording(store, id));
  }
  return {};
}

}  // namespace

ApiResult<DeletedHistory> delete_history_request(JobRuntime& runtime) {
  auto guards = TRY(take_history_guards(runtime));
  JobStore& jobs = *runtime.jobs();
  auto job_lock = lock_indexes(jobs);
  auto records =
      TRY(idle_job_records(jobs, runtime.clock(), "Wait for transcription to finish before deleting history."));

  RecordingStore& recordings = *runtime.recordings();
  std::unique_lock maintenance(recordings.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock()) return std::unexpected(upload_active_error());
  std::unique_lock setup(recordings.setup_lock, std::try_to_lock);
  if (!setup.owns_lock())
    return std::unexpected(
        retryable_refusal(ErrorCode::idempotency_conflict, "An audio upload is active; wait before deleting history."));

  // Nothing can refuse any more: the deletion starts here.
  auto& mode_store = *guards.mode_store;
  mode_store.discard_speculative_drafts(guards.mode_lock);
  DeletedHistory deleted;
  {
    RevisionBump bump{jobs};
    jobs.indexes.reset();
    runtime.latency().remove_records(latency_path(jobs), {});

    auto [folders, count] = TRY(recording_folders(recordings.recordings_root));
    for (const auto& folder : folders) TRY(remove_folder(folder, storage_error()));
    deleted.deleted_recordings = count;
    setup.unlock();
    maintenance.unlock();

    for (const auto& job : records) TRY(remove_file(job_record_path(jobs, job.id)));
    deleted.deleted_jobs = records.size();
  }
  job_lock.unlock();

  TRY(delete_all_batches(*guards.batches));

  TRY(clear_mode_folder(runtime.modes_dir()));
  mode_store.history_removed(guards.mode_lock);
  guards.mode_lock.unlock();

  TRY(recreate_previews(runtime.previews_dir()));
  for (const auto& provider : runtime.providers()) provider->forget_recent_recognitions();
  return deleted;
}

ApiResult<void> clear_service_storage(JobRuntime& runtime, std::span<const Uuid> recording_ids, bool history) {
  auto guards = TRY(take_history_guards(runtime));
  JobStore& jobs = *runtime.jobs();
  auto job_lock = lock_indexes(jobs);
  auto records =
      TRY(idle_job_records(jobs, runtime.clock(), "Wait for transcription to finish before clearing storage."));
  std::set<Uuid> chosen(recording_ids.begin(), recording_ids.end());
  std::vector<Uuid> job_ids;
  for (const auto& job : records)
    if (chosen.contains(job.request.recording_id)) job_ids.push_back(job.id);

  guards.mode_store->discard_speculative_drafts(guards.mode_lock);
  RecordingStore& recordings = *runtime.recordings();
  {
    RevisionBump bump{jobs};
    if (history) {
      jobs.indexes.reset();
      if (!recording_ids.empty()) runtime.latency().remove_records(latency_path(jobs), recording_ids);
      fault::point("clear.latency_removed");
      {
        std::unique_lock maintenance(recordings.maintenance_lock, std::try_to_lock);
        if (!maintenance.owns_lock()) return std::unexpected(upload_active_error());
        std::unique_lock setup(recordings.setup_lock);
        TRY(remove_recording_folders(recordings, recording_ids));
      }
      // The jobs' mode data goes while their files still name them: a stop in between must not
      // leave mode results that no later clearing can find.
      TRY(remove_mode_records(runtime.modes_dir(), recording_ids, job_ids));
      for (const auto& id : job_ids) {
        fault::point("clear.job_record");
        std::error_code ec;
        // The file was just read, so even "not found" means the store changed under us.
        if (!fs::remove(job_record_path(jobs, id), ec)) return std::unexpected(storage_error());
      }
    } else {
      TRY(delete_recordings_audio(recordings, recording_ids));
    }
  }
  job_lock.unlock();

  if (history) {
    fault::point("clear.batches");
    TRY(drop_recordings_from_batches(*guards.batches, recording_ids, runtime.clock()));
    guards.mode_lock.unlock();
  }
  for (const auto& provider : runtime.providers()) provider->forget_recent_recognitions();
  return {};
}

}  // namespace quorin::api
