#include "recordings/resume.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <shared_mutex>

#include <quorin/platform/file_io.h>

#include "lib/crypto.h"
#include "lib/log.h"
#include "lib/store.h"
#include "recordings/disk.h"
#include "recordings/fault_points.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kReservationMargin = 32768;

bool visible_ascii(std::string_view v) {
  for (char c : v)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return false;
  return true;
}

UploadSession session_of(const Journal& j, bool saved) {
  return UploadSession{j.session_id, j.offset, j.expires_at_ms, saved, j.identity.sha256};
}

Journal new_journal(const RecordingStore& store, const Identity& identity, std::uint64_t offset) {
  return Journal{identity, Uuid::generate_v4(), offset,
                 saturating_add(store.clock->now_ms(), kUploadSessionLifetimeMs)};
}

// A journal that exists but does not read is kept aside rather than overwritten.
void set_aside_if_damaged(const fs::path& journal, const RecordingStore& store) {
  auto exists = disk::exists(journal);
  if (!exists || !*exists) return;
  fs::path aside = journal;
  aside += ".damaged-" + std::to_string(store.clock->now_ms());
  if (platform::rename_path(journal, aside)) log::warn("damaged upload journal {} renamed aside", journal.string());
}

// A recording already in its folder: answer its journal, rebuilding a missing one only for the
// very same metadata and audio.
ApiResult<UploadSession> open_saved(RecordingStore& store, const Identity& identity, const fs::path& folder) {
  auto stored = TRY(load_stored_recording(store, identity.metadata.id));
  if (stored.audio.kind != AudioState::Kind::saved) return std::unexpected(upload_checkpoint_error());
  fs::path journal_path = folder / kUploadJournalFile;
  auto journal = read_store_record<Journal>(journal_path);
  if (!journal) {
    if (!(stored.metadata == identity.metadata)) return std::unexpected(upload_checkpoint_error());
    if (TRY(sha256_stored_audio(folder / kAudioFile)) != identity.sha256)
      return std::unexpected(upload_checkpoint_error());
    set_aside_if_damaged(journal_path, store);
    journal = new_journal(store, identity, identity.metadata.byte_length);
    TRY(write_store_json(journal_path, *journal));
  }
  if (!(journal->identity == identity)) return std::unexpected(upload_checkpoint_error());
  return session_of(*journal, true);
}

}  // namespace

ApiError upload_checkpoint_error() {
  return ApiError::transient(ErrorCode::idempotency_conflict,
                             "Upload checkpoint changed or expired; reopen the saved-audio upload from byte zero.");
}

std::optional<Uuid> parse_upload_session_header(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  return Uuid::parse(value);
}

std::optional<std::uint64_t> parse_upload_offset_header(std::string_view value) {
  if (!visible_ascii(value)) return std::nullopt;
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;  // 2^64 or more
  return n;
}

ApiResult<std::string> sha256_stored_audio(const fs::path& path) {
  UniqueFd fd(platform::open_file(path, platform::open_flags::read));
  if (!fd) return std::unexpected(storage_error());
  Sha256 hash;
  std::string buf(65536, '\0');
  for (;;) {
    auto n = platform::read_some(fd.get(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(storage_error());
    if (n == 0) return hash.finish_hex();
    hash.update(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

ApiResult<UploadJournalLookup> load_upload_journal(const RecordingStore& store, const Uuid& id, const Uuid& session) {
  fs::path final_dir = stored_recording_dir(store.recordings_root, id);
  bool saved = TRY(disk::exists(final_dir));
  fs::path folder = saved ? final_dir : uploading_dir(store.recordings_root, id);
  auto journal = read_store_record<Journal>(folder / kUploadJournalFile);
  if (!journal || journal->session_id != session) return std::unexpected(upload_checkpoint_error());
  if (!saved && journal->expires_at_ms <= store.clock->now_ms()) return std::unexpected(upload_checkpoint_error());
  return UploadJournalLookup{folder, std::move(*journal), saved};
}

ApiResult<UploadSession> open_upload_session(RecordingStore& store, const Identity& identity) {
  const auto& metadata = identity.metadata;
  TRY(validate_recording_metadata(store.max_upload_bytes, metadata));
  if (!is_lowercase_sha256(identity.sha256))
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "Upload requires a lowercase SHA-256 source digest."));
  std::unique_lock maintenance(store.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock()) return std::unexpected(rate_limited_error("An upload is active; retry shortly."));
  std::unique_lock setup(store.setup_lock);

  fs::path final_dir = stored_recording_dir(store.recordings_root, metadata.id);
  if (TRY(disk::exists(final_dir))) return open_saved(store, identity, final_dir);

  fs::path staging = uploading_dir(store.recordings_root, metadata.id);
  if (auto journal = read_store_record<Journal>(staging / kUploadJournalFile)) {
    auto staged = disk::regular_file_size(staging / kAudioFile);
    if (journal->identity == identity && store.clock->now_ms() < journal->expires_at_ms && staged &&
        *staged >= journal->offset)
      return session_of(*journal, false);
  }

  // A new session: the whole recording must fit now; each chunk reserves again for itself.
  auto reservation =
      TRY(store.budget->reserve(store.data_folder, staging, saturating_add(metadata.byte_length, kReservationMargin)));
  if (TRY(disk::exists(staging))) TRY(disk::remove_tree(staging));
  fault::point("open.old_session_removed");
  TRY(ensure_store_dir(staging));
  {
    auto audio = TRY(create_store_file(staging / kAudioFile));
    if (!platform::sync_file(audio.get())) return std::unexpected(storage_error());
  }
  fault::point("open.audio_created");
  TRY(write_store_json(staging / kRecordingFile,
                       Recording{metadata, RecordingStorage::self_hosted_server, AudioState::uploading(0)}));
  fault::point("open.record_written");
  Journal journal = new_journal(store, identity, 0);
  TRY(write_store_json(staging / kUploadJournalFile, journal));
  fault::point("open.journal_written");
  return session_of(journal, false);
}

ApiResult<UploadSession> append_upload_chunk(RecordingStore& store, const Uuid& id, const Uuid& session,
                                             std::uint64_t offset, std::string_view chunk) {
  if (chunk.empty() || chunk.size() > kMaxChunkBytes)
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, "Upload chunks must contain 1 byte to 1 MiB."));
  std::shared_lock maintenance(store.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock()) return std::unexpected(rate_limited_error("History maintenance is active."));
  auto server_slot = store.budget->upload_slots().try_acquire();
  if (!server_slot) return std::unexpected(rate_limited_error("Upload slots are full."));
  auto device_slot = store.device_upload_slots->try_acquire();
  if (!device_slot) return std::unexpected(rate_limited_error("Device upload slots are full."));
  std::unique_lock setup(store.setup_lock);

  auto [folder, journal, saved] = TRY(load_upload_journal(store, id, session));
  const std::uint64_t length = journal.identity.metadata.byte_length;
  if (saved || offset != journal.offset || saturating_add(offset, chunk.size()) > length)
    return std::unexpected(upload_checkpoint_error());
  auto reservation =
      TRY(store.budget->reserve(store.data_folder, folder, saturating_add(length - offset, kReservationMargin)));

  UniqueFd audio(platform::open_file(folder / kAudioFile, platform::open_flags::write));
  if (!audio) return std::unexpected(storage_error());
  // Bytes beyond the checkpoint are what an earlier, failed chunk left: cut them off.
  if (!platform::set_file_size(audio.get(), offset)) return std::unexpected(storage_error());
  fault::point("append.truncated");
  if (!platform::seek_to(audio.get(), offset)) return std::unexpected(storage_error());
  TRY(write_all(audio.get(), chunk));
  fault::point("append.written");
  if (!platform::sync_file(audio.get())) return std::unexpected(storage_error());
  journal.offset += chunk.size();
  TRY(write_store_json(folder / kUploadJournalFile, journal));
  fault::point("append.journal_written");
  return session_of(journal, false);
}

ApiResult<UploadSession> finish_upload(RecordingStore& store, const Uuid& id, const Uuid& session) {
  std::unique_lock maintenance(store.maintenance_lock, std::try_to_lock);
  if (!maintenance.owns_lock()) return std::unexpected(rate_limited_error("An upload is active."));
  std::unique_lock setup(store.setup_lock);

  auto [folder, journal, saved] = TRY(load_upload_journal(store, id, session));
  if (saved) {
    auto stored = TRY(load_stored_recording(store, id));
    if (stored.audio.kind != AudioState::Kind::saved) return std::unexpected(upload_checkpoint_error());
    return session_of(journal, true);
  }
  const auto& metadata = journal.identity.metadata;
  if (journal.offset != metadata.byte_length) return std::unexpected(upload_checkpoint_error());
  if (TRY(sha256_stored_audio(folder / kAudioFile)) != journal.identity.sha256) {
    // Start the session again from byte zero, so that reopening does not resume broken audio.
    journal.offset = 0;
    TRY(write_store_json(folder / kUploadJournalFile, journal));
    if (UniqueFd audio(platform::open_file(folder / kAudioFile, platform::open_flags::write)); audio) {
      if (platform::set_file_size(audio.get(), 0))
        (void)platform::sync_file(audio.get());  // the next chunk cuts it anyway
    }
    return std::unexpected(ApiError::permanent(
        ErrorCode::invalid_request,
        "Uploaded audio digest differs from saved source; keep the original and restart with its current identity."));
  }
  TRY(commit_staged_recording(
      store, folder, Recording{metadata, RecordingStorage::self_hosted_server, AudioState::saved()}, "finish"));
  return session_of(journal, true);
}

}  // namespace quorin::api
