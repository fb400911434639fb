#pragma once
// Which audio a cloud service takes: the MIME type announced for a declared type, and the
// container signature the audio's first bytes must show.
#include <span>
#include <string_view>

#include "lib/api_error.h"
#include "speech/provider_id.h"

namespace quorin::api::cloud {

struct AudioFormat {
  std::string_view mime_type;  // sent to the service
  std::string_view container;  // wav, mp3, m4a, webm, ogg, aac, flac or aiff
  bool operator==(const AudioFormat&) const = default;
};

inline constexpr AudioFormat kPreparedWav{"audio/wav", "wav"};

// Maps a declared MIME type (parameters dropped, trimmed, lower-cased) for one provider.
ApiResult<AudioFormat> cloud_audio_format(ProviderId provider, std::string_view declared);

// Whether the leading bytes (at most 12 are looked at) show the container's signature.
bool container_matches(const AudioFormat& format, std::span<const unsigned char> leading);

}  // namespace quorin::api::cloud
