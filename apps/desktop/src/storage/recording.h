#pragma once
// The two small documents of a capture folder: recording.json (what audio.wav holds as of the
// last commit) and prepared.json (how much of the 16 kHz copy belongs to that commit).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"
#include "lib/uuid.h"

namespace quorin::desktop::storage {

inline constexpr std::string_view kCapturing = "capturing";
inline constexpr std::string_view kComplete = "complete";
inline constexpr std::string_view kInterrupted = "interrupted";
inline constexpr std::string_view kWavMimeType = "audio/wav";

// Read back leniently (any order, unknown members ignored, sample_rate and channels may be
// missing or null) so documents from other versions of the shell still load; every other
// member is required, and a repeated one makes the document unreadable.
struct Recording {
  Uuid id;
  std::uint64_t created_at_ms{0};
  std::string input_language;
  std::uint64_t duration_ms{0};
  std::uint64_t byte_length{0};  // audio.wav bytes committed, header included; 0 before any sample
  std::string mime_type{kWavMimeType};
  std::string capture_state{kCapturing};  // kept as free text
  std::uint64_t chunk_count{0};
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint16_t> channels;

  static Result<Recording, std::string> from_json(const json::Value& value);
  json::Value to_json() const;
  bool operator==(const Recording&) const = default;
};

// Compact, members in the order above; absent optionals are left out.
std::string to_json_text(const Recording& recording);

struct PreparedStamp {
  std::uint64_t source_bytes{0};  // the audio.wav size this state of the copy belongs to
  std::uint64_t pcm_bytes{0};
  bool complete{false};

  static Result<PreparedStamp, std::string> from_json(const json::Value& value);
  bool operator==(const PreparedStamp&) const = default;
};

std::string to_json_text(const PreparedStamp& stamp);

}  // namespace quorin::desktop::storage
