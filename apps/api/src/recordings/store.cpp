#include "recordings/store.h"

#include <algorithm>
#include <cerrno>

#include "lib/log.h"
#include "lib/store.h"
#include "quorin/platform/file_io.h"
#include "quorin/platform/files.h"
#include "recordings/disk.h"
#include "recordings/fault_points.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace disk {

namespace {
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }
}  // namespace

ApiResult<bool> exists(const fs::path& path) {
  if (platform::path_info(path)) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(storage_io_error(last_error()));
}

std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
  auto info = platform::path_info(path);
  if (!info || info->kind != platform::FileKind::file) return std::nullopt;
  return info->size;
}

ApiResult<void> remove_tree(const fs::path& path) {
  if (auto removed = platform::remove_tree(path); !removed)
    return std::unexpected(storage_io_error(removed.error().code));
  return {};
}

ApiResult<void> remove_file_if_present(const fs::path& path) {
  if (platform::remove_file(path) || errno == ENOENT) return {};
  return std::unexpected(storage_io_error(last_error()));
}

ApiResult<void> sync_file(const fs::path& path) {
  UniqueFd fd(platform::open_file(path, platform::open_flags::write));
  if (!fd || !platform::sync_file(fd.get())) return std::unexpected(storage_io_error(last_error()));
  return {};
}

StagingGuard::~StagingGuard() {
  if (!dir_.empty()) (void)platform::remove_tree(dir_);  // best effort; the next opening sweeps leftovers
}

}  // namespace disk

ApiError rate_limited_error(std::string_view message) {
  return ApiError::transient(ErrorCode::rate_limited, std::string(message));
}

ApiResult<void> commit_staged_recording(const RecordingStore& store, const fs::path& staging,
                                        const Recording& recording, std::string_view step_prefix) {
  auto step = [&](std::string_view name) { fault::point(std::string(step_prefix) + "." + std::string(name)); };
  TRY(write_store_text(staging / kExtentsFile, extents_json(recording.metadata.byte_length)));
  step("extents_written");
  TRY(write_store_json(staging / kRecordingFile, recording));
  step("record_written");
  TRY(rename_store_file(staging, stored_recording_dir(store.recordings_root, recording.metadata.id)));
  step("moved");
  return sync_dir(store.recordings_root);
}

std::shared_ptr<RecordingStore> new_recording_store(fs::path data_folder, std::shared_ptr<StorageBudget> budget,
                                                    std::uint64_t device_upload_concurrency,
                                                    std::uint64_t max_upload_bytes, const Clock& clock) {
  auto store = std::make_shared<RecordingStore>();
  store->recordings_root = data_folder / "recordings";
  store->data_folder = std::move(data_folder);
  store->device_upload_slots = std::make_shared<TrySemaphore>(device_upload_concurrency);
  store->budget = std::move(budget);
  store->max_upload_bytes = max_upload_bytes;
  store->clock = &clock;
  return store;
}

namespace {

std::optional<Uuid> staging_id(std::string_view name) {
  if (!name.ends_with(kStagingSuffix)) return std::nullopt;
  return Uuid::parse(name.substr(0, name.size() - kStagingSuffix.size()));
}

// The names of a folder's entries with their types (links not followed).
ApiResult<std::vector<std::pair<std::string, bool>>> list_folder(const fs::path& dir) {
  std::vector<std::pair<std::string, bool>> out;
  auto d = platform::FolderReader::open(dir);
  if (!d) return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
  for (;;) {
    auto e = d->next();
    if (!e) {
      if (errno) return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
      return out;
    }
    auto info = d->info(e->name);
    if (!info) {
      if (errno == ENOENT) continue;
      return std::unexpected(storage_io_error(std::error_code(errno, std::generic_category())));
    }
    out.emplace_back(std::move(e->name), info->kind == platform::FileKind::folder);
  }
}

template <class Pred>
ApiResult<void> remove_files_named(const fs::path& folder, Pred named) {
  for (const auto& [name, is_dir] : TRY(list_folder(folder)))
    if (!is_dir && named(name)) TRY(disk::remove_file_if_present(folder / name));
  return {};
}

}  // namespace

ApiResult<void> remove_working_files(const fs::path& folder) {
  return remove_files_named(folder, is_working_file_name);
}

ApiResult<void> remove_deleted_audio(const fs::path& folder) {
  for (auto name : {kAudioFile, kPreparedPcmFile, kPreparedJsonFile, kCloudCheckpointFile}) {
    TRY(disk::remove_file_if_present(folder / name));
    fault::point("delete.file_removed");
  }
  // A transcription cut off by a stop may have left its converted copy of the audio.
  return remove_working_files(folder);
}

ApiResult<void> recover_recording_folders(const fs::path& root) {
  TRY(ensure_store_dir(root));
  for (const auto& [name, is_dir] : TRY(list_folder(root))) {
    if (!is_dir) continue;
    fs::path dir = root / name;
    if (staging_id(name)) {
      if (!TRY(disk::exists(dir / kUploadJournalFile))) {
        TRY(disk::remove_tree(dir));
        continue;
      }
    } else if (!Uuid::parse(name)) {
      continue;
    }
    TRY(remove_files_named(dir, [](std::string_view n) { return is_temporary_name(n) || is_working_file_name(n); }));
    if (staging_id(name)) continue;
    // A damaged record is left for the listing to set aside.
    auto record = read_store_record<Recording>(dir / kRecordingFile);
    if (record && record->audio.kind == AudioState::Kind::deleted) TRY(remove_deleted_audio(dir));
  }
  return {};
}

ApiResult<Recording> load_stored_recording(const fs::path& root, const Uuid& id) {
  fs::path final_record = stored_recording_dir(root, id) / kRecordingFile;
  if (TRY(disk::exists(final_record))) return read_store_record<Recording>(final_record);

  fs::path staging = uploading_dir(root, id);
  fs::path staged_record = staging / kRecordingFile;
  if (!TRY(disk::exists(staged_record)))
    return std::unexpected(ApiError::permanent(ErrorCode::recording_not_found, std::string(kRecordingNotFoundMessage)));
  auto recording = TRY(read_store_record<Recording>(staged_record));
  auto audio = platform::path_info(staging / kAudioFile);
  std::uint64_t staged = audio ? audio->size : 0;
  std::uint64_t received = staged;
  if (auto journal = read_store_json(staging / kUploadJournalFile)) {
    const json::Value* offset = nullptr;
    if (journal->is_object()) {
      auto it = journal->find("offset");
      if (it != journal->end()) offset = &*it;
    }
    auto n = offset ? json::as_u64(*offset) : std::nullopt;
    received = n ? std::min(*n, staged) : 0;
  }
  recording.audio = AudioState::uploading(received);
  return recording;
}

ApiResult<Recording> load_stored_recording(const RecordingStore& store, const Uuid& id) {
  return load_stored_recording(store.recordings_root, id);
}

namespace {

// Reads one listed record; a damaged one is renamed aside so it stops failing every listing.
std::optional<Recording> load_listed(const fs::path& root, const Uuid& id, const Clock& clock) {
  fs::path record = stored_recording_dir(root, id) / kRecordingFile;
  auto exists = disk::exists(record);
  if (exists && *exists) {
    auto text = read_file(record);
    if (text) {
      auto value = json::parse_strict(*text);
      Result<Recording, std::string> recording =
          value ? Recording::from_json(*value) : Result<Recording, std::string>(std::unexpected(value.error()));
      if (recording) return std::move(*recording);
      fs::path aside = record;
      aside += ".damaged-" + std::to_string(clock.now_ms());
      bool moved = platform::rename_path(record, aside);
      log::warn("recording {} has a damaged record ({}); {}", id.str(), recording.error(),
                moved ? "renamed it aside and left it out of the listing" : "left it out of the listing");
      return std::nullopt;
    }
  } else if (exists) {
    // A folder without a record is still no saved recording (a staging record is never saved).
    auto staged = load_stored_recording(root, id);
    if (staged) return std::move(*staged);
    if (staged.error().code == ErrorCode::recording_not_found) {
      log::warn("recording folder {} holds no record; left out of the listing", id.str());
      return std::nullopt;
    }
  }
  log::warn("recording {} could not be read; left out of the listing", id.str());
  return std::nullopt;
}

}  // namespace

ApiResult<std::vector<Recording>> list_stored_recordings(const fs::path& root, const Clock& clock) {
  std::vector<Recording> out;
  for (const auto& [name, is_dir] : TRY(list_folder(root))) {
    auto id = Uuid::parse(name);
    if (!id) continue;
    auto recording = load_listed(root, *id, clock);
    if (recording && recording->audio.kind == AudioState::Kind::saved) out.push_back(std::move(*recording));
  }
  std::stable_sort(out.begin(), out.end(), [](const Recording& a, const Recording& b) {
    return a.metadata.created_at_ms > b.metadata.created_at_ms;
  });
  return out;
}

}  // namespace quorin::api
