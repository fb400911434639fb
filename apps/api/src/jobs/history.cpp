#include "jobs/history.h"

#include <set>
#include <shared_mutex>
#include <vector>

#include "jobs/batch_store.h"
#include "jobs/job_loading.h"
#include "jobs/opening.h"
#include "jobs/runtime.h"
#include "latency/latency_file.h"
#include "lib/json.h"
#include "lib/store.h"
#include "recordings/record.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiError retryable_refusal(ErrorCode code, const char* message) { return ApiError::make(code, message, true); }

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

ApiResult<DeletedHistory> delete_history_request(JobRuntime& runtime) {
  // Every guard comes first, in one fixed order; only the store locks are waited for.
  auto batches = TRY(runtime.batch_store());
  auto batch_lock = TRY(ensure_sources_not_in_batch(*batches));

  std::optional<ModelChangeLock::Guard> model_guard;
  if (auto context = service_context(); context && (*context)->paths.state_dir / "modes" == runtime.modes_dir())
    model_guard = TRY((*context)->managed->acquire_model_change_guard());

  auto mode_store = TRY(runtime.mode_store());
  auto mode_lock = TRY(mode_store->ensure_mode_processing_idle());
  auto preview_permit = TRY(ensure_preview_idle());

  JobStore& jobs = *runtime.jobs();
  auto job_lock = lock_indexes(jobs);
  auto records = TRY(load_job_records(jobs.jobs_dir, runtime.clock()));
  for (const auto& job : records)
    if (job.status.is_pending())
      return std::unexpected(retryable_refusal(ErrorCode::idempotency_conflict,
                                               "Wait for transcription to finish before deleting history."));

  RecordingStore& recordings = *runtime.recordings();
  std::unique_lock maintenance(recordings.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock())
    return std::unexpected(
        retryable_refusal(ErrorCode::rate_limited, "An upload is active; retry history deletion later."));
  std::unique_lock setup(recordings.setup_lock, std::try_to_lock);
  if (!setup.owns_lock())
    return std::unexpected(
        retryable_refusal(ErrorCode::idempotency_conflict, "An audio upload is active; wait before deleting history."));

  // Nothing can refuse any more: the deletion starts here.
  mode_store->discard_speculative_drafts(mode_lock);
  DeletedHistory deleted;
  {
    RevisionBump bump{jobs};
    jobs.indexes.reset();
    remove_latency_records(latency_path(jobs), {});

    auto [folders, count] = TRY(recording_folders(recordings.recordings_root));
    for (const auto& folder : folders) TRY(remove_folder(folder, storage_error()));
    deleted.deleted_recordings = count;
    setup.unlock();
    maintenance.unlock();

    for (const auto& job : records) TRY(remove_file(job_record_path(jobs, job.id)));
    deleted.deleted_jobs = records.size();
  }
  job_lock.unlock();

  for (const auto& batch : TRY(load_batch_records(batches->dir, runtime.clock())))
    TRY(remove_file(batches->dir / (batch.id.str() + ".json")));

  TRY(clear_mode_folder(runtime.modes_dir()));
  mode_store->history_removed(mode_lock);
  mode_lock.unlock();

  TRY(recreate_previews(runtime.previews_dir()));
  for (const auto& provider : runtime.providers()) provider->forget_recent_recognitions();
  return deleted;
}

}  // namespace quorin::api
