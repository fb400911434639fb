#pragma once
// Resumable uploads: a session is opened for a declared identity (metadata and SHA-256), fed
// chunk by chunk at the offset its journal "upload.json" records, and finished by checking the
// digest and moving the staging folder into place. The journal survives restarts.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/api_error.h"
#include "recordings/store.h"
#include "recordings/wire.h"

namespace quorin::api {

inline constexpr std::uint64_t kMaxChunkBytes = 1048576;

// The retryable refusal of every step whose checkpoint is missing, stale or expired.
ApiError upload_checkpoint_error();

// Header values: visible ASCII only; a UUID for "upload-session", decimal digits (one leading
// "+" allowed) below 2^64 for "upload-offset".
std::optional<Uuid> parse_upload_session_header(std::string_view value);
std::optional<std::uint64_t> parse_upload_offset_header(std::string_view value);

struct UploadJournalLookup {
  std::filesystem::path folder;  // the recording's folder when it exists, else its staging folder
  Journal journal;
  bool saved{false};
};

ApiResult<UploadJournalLookup> load_upload_journal(const RecordingStore& store, const Uuid& id, const Uuid& session);

// SHA-256 of a stored file as 64 lower-case hex characters, read in 64 KiB pieces.
ApiResult<std::string> sha256_stored_audio(const std::filesystem::path& path);

// The open (or reopen) step; the caller has checked that the metadata's id is the route's.
ApiResult<UploadSession> open_upload_session(RecordingStore& store, const Identity& identity);
// The chunk step: `chunk` starts at `offset`, which must be the journal's offset.
ApiResult<UploadSession> append_upload_chunk(RecordingStore& store, const Uuid& id, const Uuid& session,
                                             std::uint64_t offset, std::string_view chunk);
// The finish step: checks the digest, writes the documents and moves the folder into place. A
// digest that differs resets the session to byte zero, so a reopen starts afresh.
ApiResult<UploadSession> finish_upload(RecordingStore& store, const Uuid& id, const Uuid& session);

}  // namespace quorin::api
