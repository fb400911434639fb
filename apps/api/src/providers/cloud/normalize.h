#pragma once
// Converting a saved PCM WAV recording into 16 kHz mono 16-bit PCM beside it, so that every
// service receives small audio of one format; and the 44-byte header that makes such PCM a WAV.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "lib/api_error.h"
#include "lib/result.h"
#include "lib/store.h"
#include "recordings/audio_source.h"

namespace quorin::api::cloud {

inline constexpr std::uint64_t kMaxNormalizedBytes = 268'435'456;

// A recording source whose prepared copy may be a working file of its own.
struct OwnedAudio {
  RecordingAudioSource source;
  std::optional<TempFile> temp;
};

// A new name ".<purpose>-<uuid>.pcm" beside `audio_path`.
std::filesystem::path working_pcm_path(const std::filesystem::path& audio_path, std::string_view purpose);

// The converted copy; nothing when the saved file is not a convertible PCM WAV of its recorded
// length; an error text for I/O failures (the working file is then gone).
Result<std::optional<OwnedAudio>, std::string> normalize_audio(const RecordingAudioSource& audio,
                                                               std::stop_token stop = {});

// Appends samples as 16-bit little-endian and advances `total`; refuses to pass the size limit.
Result<void, std::string> write_pcm_samples(int fd, std::span<const std::int16_t> samples, std::uint64_t& total);

// "RIFF" header of 16 kHz mono 16-bit PCM of that length.
ApiResult<std::array<unsigned char, 44>> pcm_wav_header(std::uint64_t pcm_length);

}  // namespace quorin::api::cloud
