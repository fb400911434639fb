#pragma once
// The records read at the speech engine boundary: the health reply, the recognition reply and
// the live preview's request. Each is read from a complete buffer as strict JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/uuid.h"
#include "speech/transcription.h"

namespace quorin::api {

// The health reply, read from at most this many bytes: an object, or (where `allow_array`) an
// array of its values in key order.
inline constexpr std::uint64_t kHealthBodyLimit = 4096;
struct EngineHealth {
  std::string status;
  std::optional<std::uint32_t> quorin_protocol;
  std::optional<bool> warm;
  // Protocol 1 with its model warm: the engine takes previews (and the managed worker has started).
  bool warm_on_protocol_1() const { return quorin_protocol == 1u && warm == true; }
};
Result<EngineHealth, std::string> read_engine_health(std::string_view body, bool allow_array = true);

// The recognised text of a reply: {"text": ...} with no other key, or ["..."].
Result<std::string, std::string> read_engine_output(std::string_view body);

struct PreviewRequest {
  Uuid recording_id;
  TranscriptionOptions options;
};
Result<PreviewRequest, std::string> read_preview_request(std::string_view body);

// A file that opens for reading, is neither a folder nor a link, is not empty, and gives its
// first byte.
bool is_usable_file(const std::filesystem::path& path);

}  // namespace quorin::api
