#include "startup/recovery.h"
#include "service/service.h"

#include <system_error>

#include "jobs/job_loading.h"
#include "jobs/runtime.h"
#include "lib/store.h"
#include "recordings/store.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/retention/retention.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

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
  auto modes = runtime.writing_modes();
  if (!modes) return failed(modes.error());
  if (auto removed = api::modes::remove_orphan_captured_modes(**modes, known); !removed) return failed(removed.error());
  return {};
}

}  // namespace quorin::desktop
