#include "jobs/opening.h"

#include <string>
#include <vector>

#include "jobs/recovery.h"
#include "lib/store.h"
#include "lib/uuid.h"
#include "recordings/record.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiResult<void> empty_previews(const fs::path& previews) {
  std::error_code ec;
  auto status = fs::symlink_status(previews, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(storage_io_error(ec));
  if (fs::exists(status) && !platform::remove_tree(previews)) return std::unexpected(storage_error());
  return ensure_store_dir(previews);
}

// Removes the staging folders of uploads that a stop cut short; resumable ones keep their journal.
ApiResult<void> remove_stale_staging(const fs::path& recordings) {
  std::vector<fs::path> stale;
  std::error_code ec;
  for (fs::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_staging_folder_name(it->path().filename().string())) continue;
    auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(storage_io_error(ec));
    if (status.type() != fs::file_type::directory) continue;
    auto journal = fs::symlink_status(it->path() / "upload.json", ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(storage_io_error(ec));
    ec.clear();
    if (fs::exists(journal)) continue;
    stale.push_back(it->path());
  }
  if (ec) return std::unexpected(storage_io_error(ec));
  for (const auto& dir : stale)
    if (!platform::remove_tree(dir)) return std::unexpected(storage_error());
  return {};
}

ApiResult<platform::FileLock> claim_data_dir(const fs::path& data_dir) {
  auto lock = platform::FileLock::try_acquire(data_dir / "quorin.lock");
  if (lock) return std::move(*lock);
  if (lock.error().kind == platform::FileLock::Failure::busy)
    return std::unexpected(ApiError::transient(ErrorCode::storage_failed, std::string(kDataDirInUseMessage)));
  return std::unexpected(storage_error());
}

}  // namespace

bool is_staging_folder_name(std::string_view name) {
  if (name.size() < kStagingSuffix.size() || !name.ends_with(kStagingSuffix) || !is_valid_utf8(name)) return false;
  return Uuid::parse(name.substr(0, name.size() - kStagingSuffix.size())).has_value();
}

ApiResult<OpenedJobStore> open_job_store(JobStoreOpening opening) {
  const auto& data = opening.data_dir;
  TRY(ensure_store_dir(data));
  // From here on every failure drops the lock with the half-built opening.
  auto lock = TRY(claim_data_dir(data));

  std::optional<Limits> budget_limits;
  if (opening.budget) budget_limits = opening.budget->limits();

  auto previews = data / "previews";
  TRY(empty_previews(previews));
  if (opening.budget) opening.budget->note_path(opening.modes_dir);

  auto recordings_dir = data / "recordings";
  TRY(ensure_store_dir(recordings_dir));
  TRY(remove_stale_staging(recordings_dir));

  auto jobs_dir = data / "jobs";
  TRY(ensure_store_dir(jobs_dir));
  // Writes that a stop cut short left their temporary files; the data lock shuts out every
  // other writer. The data folder is shared, so only the latency file's own are taken there.
  TRY(sweep_temporary_files(jobs_dir));
  TRY(sweep_temporary_files(data, "latency"));
  auto limits = TRY(std::move(opening.limits));
  // Without a budget the slots are sized by the configured limits.
  const Limits& sizing = budget_limits ? *budget_limits : limits;

  auto work_slots =
      opening.work_slots ? std::move(*opening.work_slots) : create_scoped_work_slots(create_work_slots(sizing));
  std::shared_ptr<RecordingAccess> recordings;
  if (opening.make_recordings)
    recordings = opening.make_recordings(
        RecordingStoreSetup{recordings_dir, data, sizing.device_upload_concurrency, opening.max_upload_bytes});

  auto store = std::make_shared<JobStore>(
      JobStoreConfig{jobs_dir, limits, recordings, work_slots.parent, opening.budget, std::move(opening.latency),
                     std::move(opening.preparations), opening.clock, opening.changes});
  TRY(recover_interrupted_jobs(*store));

  return OpenedJobStore{std::move(previews), std::move(opening.modes_dir), std::move(recordings),
                        std::move(store),    std::move(work_slots),        std::move(lock)};
}

}  // namespace quorin::api
