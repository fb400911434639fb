#pragma once
// Resumable upload of large audio to the Gemini files service. A checkpoint beside the recording
// remembers the session and, once known, the uploaded file, so a later attempt on the same audio
// with the same key continues where the service stands or reuses the file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/http_client.h"
#include "lib/json.h"
#include "providers/cloud/call.h"
#include "providers/cloud/credentials.h"
#include "providers/cloud/upload_body.h"

namespace quorin::api::cloud {

inline constexpr std::uint64_t kUploadChunk = 8'388'608;
inline constexpr std::uint64_t kCheckpointLifetimeMs = 169'200'000;

struct Checkpoint {
  std::string binding;  // hex SHA-256 of the identity digest, the base address and "gemini-files-v1"
  std::string location;
  std::string name;
  std::uint64_t expires_at_ms{0};
  json::Value file;  // null until the uploaded file is known; else its name, uri and state
};

std::string to_json_text(const Checkpoint& checkpoint);
// Nothing when the file is missing, unreadable or not a checkpoint.
std::optional<Checkpoint> read_checkpoint(const std::filesystem::path& path);
std::string checkpoint_binding(const Digest& identity, std::string_view base_address);

// The upload session address must stay on the base address's origin, without user or fragment.
ApiResult<void> validate_session_location(std::string_view location, std::string_view base_address);
// "/upload" + the base path + "/files", on the base address's origin.
ApiResult<std::string> upload_address(std::string_view base_address);

struct GeminiUpload {
  const HttpClient& client;
  std::string_view base_address;
  const Credential& credential;
  const Clock& clock;
  CallLimits limits;
};

// Uploads `body` (or finds it uploaded) and returns the service's file resource. The caller holds
// the upload lock of the checkpoint path for the whole call.
ApiResult<json::Value> upload_gemini_file(const Digest& identity, const GeminiUpload& ctx, UploadBody& body);

}  // namespace quorin::api::cloud
