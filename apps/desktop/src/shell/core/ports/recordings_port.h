#pragma once
// The service's recordings: read, imported from the shell's captures, deleted and measured.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "jobs/recording_deletion.h"
#include "lib/api_error.h"
#include "lib/uuid.h"
#include "recordings/audio_source.h"

namespace quorin::desktop {

// Bytes the program keeps on this computer; a file reached through several hard links counts once.
struct StorageUsage {
  std::uint64_t audio_bytes{0};       // saved recordings' audio, inside `data_bytes`
  std::uint64_t data_bytes{0};        // the service's data folder
  std::uint64_t data_limit_bytes{0};  // the storage budget's per-device limit
  std::uint64_t models_bytes{0};
  std::uint64_t state_bytes{0};
};

class RecordingsPort {
 public:
  virtual ~RecordingsPort() = default;
  virtual api::ApiResult<std::vector<api::Recording>> recordings() const = 0;
  virtual api::ApiResult<api::Recording> recording(const Uuid& id) const = 0;
  virtual bool has_prepared_audio(const Uuid& id) const = 0;
  virtual std::uint64_t max_upload_bytes() const = 0;  // 0: no limit
  virtual api::ApiResult<void> import_recording(api::RecordingAudioSource source) const = 0;
  // Under the job store's guards; an unknown recording is success, a pending job of it refuses.
  virtual api::ApiResult<void> delete_recording(const Uuid& id) const = 0;
  // Deletes the saved history; the service takes its own guards first.
  virtual api::ApiResult<api::DeletedHistory> delete_history() const = 0;
  // Clears these recordings from the service's stores (with `history` their transcripts too).
  virtual api::ApiResult<void> clear_storage(std::span<const Uuid> recording_ids, bool history) const = 0;
  // Measures the service's data folder beside the two folders of the shell's.
  virtual api::ApiResult<StorageUsage> storage_usage(const std::filesystem::path& models,
                                                     const std::filesystem::path& state) const = 0;
};

}  // namespace quorin::desktop
