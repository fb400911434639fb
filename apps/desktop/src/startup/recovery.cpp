#include "startup/recovery.h"

#include <system_error>

#include "jobs/runtime.h"
#include "lib/store.h"
#include "startup/neighbours.h"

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
  if (auto runtime = api::shared_runtime(); !runtime) return std::unexpected(runtime.error().message);
  TRY(captures.settle_captures());
  std::set<Uuid> known;
  for (const auto& id : TRY(captures.list_recording_ids())) known.insert(id);
  auto stored = list_stored_recording_ids_stub();
  auto jobs = list_job_recording_ids_stub();
  auto mode_dir = open_mode_store_stub();
  // Contexts are removed only when every store that may name a recording could be asked.
  if (!stored || !jobs || !mode_dir) return {};
  known.insert(stored->begin(), stored->end());
  known.insert(jobs->begin(), jobs->end());
  TRY(sweep_captured_contexts(*mode_dir / "captures", known));
  return {};
}

}  // namespace quorin::desktop
