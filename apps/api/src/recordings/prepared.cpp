// Opening a saved recording for transcription, and deleting a recording's audio.
#include <mutex>
#include <shared_mutex>

#include "lib/store.h"
#include "recordings/disk.h"
#include "recordings/fault_points.h"
#include "recordings/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

ApiError audio_not_saved() {
  return ApiError::permanent(ErrorCode::audio_not_saved, std::string(kAudioNotSavedMessage));
}

// The prepared copy counts only when "prepared.json" holds a nonzero even number that equals the
// length of "prepared.pcm"; anything else means there is none.
std::optional<PreparedAudioSource> usable_prepared_copy(const fs::path& folder) {
  auto value = read_store_json(folder / kPreparedJsonFile);
  if (!value) return std::nullopt;
  auto bytes = json::as_u64(*value);
  if (!bytes || *bytes == 0 || *bytes % 2 != 0) return std::nullopt;
  fs::path pcm = folder / kPreparedPcmFile;
  auto size = disk::regular_file_size(pcm);
  if (!size || *size != *bytes) return std::nullopt;
  return PreparedAudioSource{pcm, *bytes};
}

}  // namespace

ApiResult<RecordingAudioSource> load_prepared_audio(const RecordingStore& store, const Uuid& id) {
  auto recording = TRY(load_stored_recording(store, id));
  if (recording.audio.kind != AudioState::Kind::saved) return std::unexpected(audio_not_saved());
  fs::path folder = stored_recording_dir(store.recordings_root, id);
  if (!TRY(disk::exists(folder / kAudioFile))) return std::unexpected(audio_not_saved());
  return RecordingAudioSource{recording.metadata, folder / kAudioFile, usable_prepared_copy(folder)};
}

ApiResult<void> delete_recording(RecordingStore& store, const Uuid& id) {
  std::unique_lock maintenance(store.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock())
    return std::unexpected(ApiError::transient(ErrorCode::rate_limited, "An upload is active; retry deletion later."));
  std::unique_lock setup(store.setup_lock);

  auto recording = TRY(load_stored_recording(store, id));
  fs::path folder = stored_recording_dir(store.recordings_root, id);
  TRY(ensure_store_dir(folder));
  // The record says "deleted" before anything is removed, so the id stays taken whatever happens.
  recording.audio = AudioState::deleted();
  TRY(write_store_json(folder / kRecordingFile, recording));
  fault::point("delete.record_written");
  TRY(remove_deleted_audio(folder));
  fs::path staging = uploading_dir(store.recordings_root, id);
  if (TRY(disk::exists(staging))) TRY(disk::remove_tree(staging));
  return {};
}

}  // namespace quorin::api
