// The one-shot ingest: one request's audio streamed into a staging folder, checked against its
// declared length and moved into place. Busy conditions are refused at once, never queued.
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <quorin/platform/file_io.h>

#include "lib/store.h"
#include "recordings/disk.h"
#include "recordings/fault_points.h"
#include "recordings/store.h"
#include "recordings/wire.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 65536;
constexpr std::uint64_t kWritebackBytes = 8 * 1024 * 1024;

ApiError interrupted(std::string_view message) {
  return ApiError::transient(ErrorCode::interrupted, std::string(message));
}

}  // namespace

ApiError upload_stalled_error() {
  return ApiError::transient(ErrorCode::provider_timeout,
                             "Upload stopped making progress; retry from retained client audio.");
}

ApiResult<Recording> ingest_recording(RecordingStore& store, RecordingMetadata metadata, AudioSource& body) {
  TRY(validate_recording_metadata(store.max_upload_bytes, metadata));
  std::shared_lock maintenance(store.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock())
    return std::unexpected(rate_limited_error("History maintenance is active; retry upload."));
  auto server_slot = store.budget->upload_slots().try_acquire();
  if (!server_slot) return std::unexpected(rate_limited_error("Server upload slots are full; retry upload."));
  auto device_slot = store.device_upload_slots->try_acquire();
  if (!device_slot) return std::unexpected(rate_limited_error("Device upload slots are full; retry upload."));
  std::unique_lock setup(store.setup_lock);

  fs::path final_dir = stored_recording_dir(store.recordings_root, metadata.id);
  fs::path staging = uploading_dir(store.recordings_root, metadata.id);
  if (TRY(disk::exists(final_dir)))
    return std::unexpected(ApiError::permanent(
        ErrorCode::idempotency_conflict, "This recording ID already exists; retained audio was not overwritten."));
  std::uint64_t n = metadata.byte_length;
  auto reservation =
      TRY(store.budget->reserve(store.data_folder, staging, saturating_add(saturating_add(n, n / 128), 16384)));
  disk::StagingGuard cleanup(staging);  // declared last: removed before the reservation goes

  if (TRY(disk::exists(staging))) TRY(disk::remove_tree(staging));
  TRY(ensure_store_dir(staging));
  Recording recording{metadata, RecordingStorage::self_hosted_server, AudioState::uploading(0)};
  TRY(write_store_json(staging / kRecordingFile, recording));
  auto audio = TRY(create_store_file(staging / kAudioFile));
  fault::point("ingest.set_up");
  setup.unlock();  // a slow upload never holds up another's set-up

  const auto idle = store.budget->limits().upload_idle;
  std::vector<char> buffer(kReadBuffer);
  std::uint64_t received = 0, flushed = 0;
  for (;;) {
    auto got = body.read(buffer, std::chrono::steady_clock::now() + idle);
    if (!got) {
      if (got.error().error) return std::unexpected(*got.error().error);
      if (got.error().timed_out) return std::unexpected(upload_stalled_error());
      return std::unexpected(interrupted("Upload was interrupted; retry uploading the retained browser recording."));
    }
    if (*got == 0) break;
    if (*got > metadata.byte_length - received)
      return std::unexpected(ApiError::permanent(ErrorCode::invalid_request,
                                                 "Audio exceeds the declared byte length; upload was not committed."));
    TRY(write_all(audio.get(), std::string_view(buffer.data(), *got)));
    received += *got;
    fault::point("ingest.chunk_written");
    if (received - flushed >= kWritebackBytes) {
      // Start writing back what has arrived, so the flush at the end has little left to do.
      platform::start_write_back(audio.get(), flushed, received - flushed);
      flushed = received;
    }
  }
  if (!platform::sync_file(audio.get())) return std::unexpected(storage_error());
  if (received != metadata.byte_length)
    return std::unexpected(interrupted("Upload is incomplete; retry uploading the retained browser recording."));
  audio.reset();

  recording.audio = AudioState::saved();
  TRY(commit_staged_recording(store, staging, recording, "ingest"));
  return recording;
}

}  // namespace quorin::api
