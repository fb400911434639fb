// Import of finished desktop captures into the recording store.
#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include <quorin/platform/file_io.h>

#include "lib/store.h"
#include "recordings/disk.h"
#include "recordings/fault_points.h"
#include "recordings/store.h"
#include "recordings/wire.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

// Copies a whole file into a new private file, then flushes it.
ApiResult<void> copy_whole_file(const fs::path& source, const fs::path& target) {
  UniqueFd in(platform::open_file(source, platform::open_flags::read));
  if (!in) return std::unexpected(storage_error());
  auto out = TRY(create_store_file(target));
  for (;;) {
    auto n = platform::copy_some(in.get(), out.get(), 1 << 30);
    if (n == 0) break;
    if (n > 0) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return std::unexpected(storage_error());
    // The kernel cannot copy between these files: copy through a buffer.
    char buf[65536];
    for (;;) {
      auto got = platform::read_some(in.get(), buf, sizeof buf);
      if (got < 0) return std::unexpected(storage_error());
      if (got == 0) break;
      TRY(write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(got))));
    }
    break;
  }
  if (!platform::sync_file(out.get())) return std::unexpected(storage_error());
  return {};
}

std::uint64_t import_reservation_bytes(const RecordingAudioSource& source) {
  std::uint64_t n = source.metadata.byte_length;
  std::uint64_t p = source.prepared ? source.prepared->pcm_bytes : 0;
  return saturating_add(saturating_add(saturating_add(n, p), n / 128), 16384);
}

void mark(const RecordingStore& store, const Uuid& id, std::string_view name) {
  if (store.latency_mark) store.latency_mark(id, name);
}

}  // namespace

ApiResult<void> link_or_copy_file(const fs::path& source, const fs::path& target) {
  if (platform::link_file(source, target, true)) return {};
  return copy_whole_file(source, target);
}

ApiResult<Recording> import_native_recording(RecordingStore& store, RecordingAudioSource source) {
  const auto& metadata = source.metadata;
  TRY(validate_recording_metadata(store.max_upload_bytes, metadata));
  std::unique_lock maintenance(store.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock())
    return std::unexpected(rate_limited_error("An upload is active; retry importing retained native audio."));
  std::unique_lock setup(store.setup_lock);

  fs::path final_dir = stored_recording_dir(store.recordings_root, metadata.id);
  fs::path staging = uploading_dir(store.recordings_root, metadata.id);
  if (TRY(disk::exists(final_dir))) {
    auto stored = TRY(load_stored_recording(store, metadata.id));
    if (stored.audio.kind == AudioState::Kind::saved && stored.metadata == metadata) return stored;
    return std::unexpected(ApiError::permanent(ErrorCode::idempotency_conflict,
                                               "Saved recording ID already exists with different metadata."));
  }

  mark(store, metadata.id, "import_budget_requested");
  auto reservation = TRY(store.budget->reserve(store.data_folder, staging, import_reservation_bytes(source)));
  disk::StagingGuard cleanup(staging);  // declared last: removed before the reservation goes
  mark(store, metadata.id, "import_budget_acquired");

  auto st = platform::path_info(source.audio_path);
  if (!st) return std::unexpected(storage_error());
  if (st->kind != platform::FileKind::file || st->size != metadata.byte_length)
    return std::unexpected(
        ApiError::transient(ErrorCode::audio_not_saved, "Native audio is incomplete; the source is retained."));

  if (TRY(disk::exists(staging))) TRY(disk::remove_tree(staging));
  TRY(ensure_store_dir(staging));
  fault::point("import.staging_created");
  TRY(link_or_copy_file(source.audio_path, staging / kAudioFile));
  fault::point("import.audio_placed");

  if (const auto& prepared = source.prepared; prepared && prepared->pcm_bytes != 0 && prepared->pcm_bytes % 2 == 0) {
    if (auto size = disk::regular_file_size(prepared->pcm_path); size && *size == prepared->pcm_bytes) {
      TRY(link_or_copy_file(prepared->pcm_path, staging / kPreparedPcmFile));
      fault::point("import.prepared_placed");
      TRY(write_store_text(staging / kPreparedJsonFile, std::to_string(prepared->pcm_bytes)));
      fault::point("import.prepared_written");
    }
  }

  Recording recording{metadata, RecordingStorage::self_hosted_server, AudioState::saved()};
  TRY(commit_staged_recording(store, staging, recording, "import"));
  return recording;
}

}  // namespace quorin::api
