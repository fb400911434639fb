#include "startup/recovery.h"

#include <system_error>

#include "jobs/job_loading.h"
#include "jobs/runtime.h"
#include "lib/store.h"
#include "recordings/store.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

std::expected<std::size_t, std::string> sweep_captured_contexts(const fs::path& captures_dir,
                                                                const std::set<Uuid>& known) {
  const std::string failed(api::kStorageFailedMessage);
  std::error_code ec;
  bool exists = fs::exists(fs::symlink_status(captures_dir, ec));
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(failed);
  if (!exists) return 0;
  std::size_t removed = 0;
  fs::directory_iterator it(captures_dir, ec), end;
  if (ec) return std::unexpected(failed);
  for (; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(failed);
    const auto name = it->path().filename();
    if (name.extension() != ".json") continue;
    auto id = Uuid::parse(name.stem().string());
    if (!id || known.contains(*id)) continue;
    // A folder named like a stale context cannot be removed as a file: that is a failure.
    if (fs::is_directory(it->symlink_status(ec)) || !fs::remove(it->path(), ec) || ec) return std::unexpected(failed);
    ++removed;
  }
  if (ec) return std::unexpected(failed);
  return removed;
}

std::expected<void, std::string> recover_saved_work(CaptureStorePort& captures) {
  auto runtime = api::shared_runtime();
  if (!runtime) return std::unexpected(runtime.error().message);
  return recover_saved_work(captures, **runtime);
}

std::expected<void, std::string> recover_saved_work(CaptureStorePort& captures, api::JobRuntime& runtime) {
  auto failed = [](const api::ApiError& e) { return std::unexpected(e.message); };
  TRY(captures.settle_captures());
  std::set<Uuid> known;
  for (const auto& id : TRY(captures.list_recording_ids())) known.insert(id);
  auto stored = api::list_stored_recordings(runtime.recordings()->recordings_root, runtime.clock());
  if (!stored) return failed(stored.error());
  for (const auto& recording : *stored) known.insert(recording.metadata.id);
  auto jobs = api::load_job_records(runtime.jobs()->jobs_dir, runtime.clock());
  if (!jobs) return failed(jobs.error());
  for (const auto& job : *jobs) known.insert(job.request.recording_id);
  auto modes = runtime.mode_store();
  if (!modes) return failed(modes.error());
  // No mode operation or captured-context write may run between the listing and the removals.
  auto held = (*modes)->lock();
  TRY(sweep_captured_contexts((*modes)->dir() / "captures", known));
  return {};
}

}  // namespace quorin::desktop
