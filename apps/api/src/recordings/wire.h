#pragma once
// The records of a resumable upload (Identity, Journal "upload.json", UploadSession), the
// version-one envelope as recording requests read it, and the check of incoming metadata.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/api_error.h"
#include "lib/json.h"
#include "recordings/record.h"

namespace quorin::api {

struct Identity {
  RecordingMetadata metadata;
  std::string sha256;  // lower-case hex of the whole audio, checked when a session opens

  bool operator==(const Identity&) const = default;
  void write(json::Writer& w) const;
  static Result<Identity, std::string> from_json(const json::Value& v);
};

struct Journal {
  Identity identity;
  Uuid session_id;
  std::uint64_t offset{0};
  std::uint64_t expires_at_ms{0};

  bool operator==(const Journal&) const = default;
  // Read leniently: unknown members are skipped, missing ones refused.
  static Result<Journal, std::string> from_json(const json::Value& v);
};

std::string to_json_text(const Journal& journal);

struct UploadSession {
  Uuid session_id;
  std::uint64_t offset{0};
  std::uint64_t expires_at_ms{0};
  bool saved{false};
  std::string sha256;

  bool operator==(const UploadSession&) const = default;
  std::string to_json() const;
};

inline constexpr std::uint64_t kUploadSessionLifetimeMs = 604800000;

// The data member of a version-one envelope: {"api_version":"1","data":...}, the version also
// as {"1":null}, or the array ["1", data]; anything else is refused.
Result<json::Value, std::string> read_version_one_envelope(const json::Value& v);

// True for exactly 64 characters of 0-9 and a-f.
bool is_lowercase_sha256(std::string_view text);

// The one check of incoming metadata: numbers below 2^53, length within `max_upload_bytes`,
// an audio media type without control characters, and a finished capture.
ApiResult<void> validate_recording_metadata(std::uint64_t max_upload_bytes, const RecordingMetadata& m);

inline constexpr std::string_view kInvalidMetadataMessage =
    "Upload requires nonempty completed/interrupted audio, a valid audio MIME and safe metadata within the "
    "configured byte limit.";

}  // namespace quorin::api
