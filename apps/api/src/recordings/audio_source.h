#pragma once
// A saved recording as speech work reads it: its record, its audio file and, when the capture
// left one, the prepared 16 kHz mono copy. A value; the store that fills it lies elsewhere.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "recordings/record.h"

namespace quorin::api {

struct PreparedAudioSource {
  std::filesystem::path pcm_path;
  std::uint64_t pcm_bytes{0};
  bool operator==(const PreparedAudioSource&) const = default;
};

struct RecordingAudioSource {
  RecordingMetadata metadata;
  std::filesystem::path audio_path;
  std::optional<PreparedAudioSource> prepared;
};

}  // namespace quorin::api
