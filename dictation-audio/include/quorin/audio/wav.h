#pragma once
// The WAV forms the program reads and writes: uncompressed 16-bit PCM in classic RIFF/WAVE or
// in 64-bit RF64, for files that grow past 4 GiB.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quorin/audio/resampler.h"

namespace quorin::audio {

inline constexpr AudioError kNotWav = "not WAV";
inline constexpr AudioError kWavMissingAudio = "WAV missing audio";
inline constexpr AudioError kRf64MissingDs64 = "RF64 missing ds64";
inline constexpr AudioError kWavSizeOverflow = "WAV size overflow";
inline constexpr AudioError kTruncatedChunk = "truncated WAV chunk";
inline constexpr AudioError kUnsupportedWavFormat = "unsupported WAV format";
inline constexpr AudioError kWavMissingFormat = "WAV missing format";
inline constexpr AudioError kIncompleteWavFrame = "incomplete WAV frame";

struct WavAudio {
  std::span<const std::uint8_t> data;  // the "data" chunk's body inside the caller's buffer
  std::uint32_t sample_rate{0};
  std::uint16_t channels{0};
};

// Reads a whole WAV file held in memory. Accepts only 16-bit PCM with 1..32 channels at
// 8000..384000 Hz; the walk stops at the first "data" chunk. Copies nothing.
std::expected<WavAudio, AudioError> parse_wav(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kCaptureHeaderSize = 80;
// Data lengths from here on need the RF64 form: D + 72 no longer fits the 32-bit RIFF size.
inline constexpr std::uint64_t kRf64DataThreshold = (std::uint64_t{1} << 32) - 72;

using CaptureHeader = std::array<std::uint8_t, kCaptureHeaderSize>;

// The fixed-size header of a growing capture for `data_bytes` of samples. Both forms share one
// layout (a 28-byte "JUNK" chunk that becomes "ds64", then "fmt " and "data"), so a file turns
// from RIFF into RF64 by rewriting these 80 bytes in place.
CaptureHeader capture_wav_header(std::uint64_t data_bytes, std::uint32_t sample_rate, std::uint16_t channels);

}  // namespace quorin::audio
