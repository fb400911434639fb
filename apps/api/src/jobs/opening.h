#pragma once
// Opening the data folder for the job runtime: claim it with the lock file, clear what a stop
// left behind, build the recording and job stores and settle interrupted jobs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <quorin/platform/files.h>

#include "jobs/job_store.h"
#include "jobs/store_ports.h"
#include "lib/clock.h"
#include "lib/product.h"
#include "limits/work_slots.h"

namespace quorin::api {

inline constexpr std::string_view kDataDirInUseMessage = with_product_name<
    "Data directory is already in use by another {product} process; use a separate "
    "QUORIN_DATA_DIR.">;

// What the recording store is built from.
struct RecordingStoreSetup {
  std::filesystem::path recordings_dir;
  std::filesystem::path data_dir;
  std::uint64_t device_upload_concurrency{2};
  std::uint64_t max_upload_bytes{1073741824};
};
using RecordingStoreFactory = std::function<std::shared_ptr<RecordingAccess>(const RecordingStoreSetup&)>;

struct JobStoreOpening {
  std::filesystem::path data_dir;
  std::filesystem::path modes_dir;
  // The configured limits; an error fails the opening once the folders exist.
  ApiResult<Limits> limits{Limits{}};
  std::shared_ptr<StorageBudgetAccess> budget;  // its limits size the slots; without it `limits` do
  std::uint64_t max_upload_bytes{1073741824};
  std::optional<ScopedWorkSlots> work_slots;  // created here when not given
  RecordingStoreFactory make_recordings;
  std::shared_ptr<JobLatencyRecorder> latency;
  std::shared_ptr<AudioPreparationTable> preparations;
  const Clock* clock{&Clock::system()};
  ChangeSignal* changes{nullptr};  // raised by every announced job change
};

// Everything the job runtime keeps from the opening, the locked lock file included.
struct OpenedJobStore {
  std::filesystem::path previews_dir;
  std::filesystem::path modes_dir;
  std::shared_ptr<RecordingAccess> recordings;
  std::shared_ptr<JobStore> jobs;
  ScopedWorkSlots work_slots;
  platform::FileLock lock;
};

ApiResult<OpenedJobStore> open_job_store(JobStoreOpening opening);

// True for a name of an upload staging folder: a UUID in any usual form followed by ".uploading".
bool is_staging_folder_name(std::string_view name);

}  // namespace quorin::api
