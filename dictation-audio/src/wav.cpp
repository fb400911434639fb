#include "quorin/audio/wav.h"

#include <cstring>
#include <limits>
#include <optional>

namespace quorin::audio {

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t le64(const std::uint8_t* p) { return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32); }

bool is_id(const std::uint8_t* p, const char (&id)[5]) { return std::memcmp(p, id, 4) == 0; }

struct Format {
  std::uint32_t sample_rate;
  std::uint16_t channels;
};

std::expected<Format, AudioError> read_format(const std::uint8_t* body) {
  const std::uint16_t tag = le16(body);
  const std::uint16_t channels = le16(body + 2);
  const std::uint32_t rate = le32(body + 4);
  const std::uint16_t block_align = le16(body + 12);
  const std::uint16_t bits = le16(body + 14);
  if (tag != 1 || channels < 1 || channels > kMaxChannels || bits != 16 || rate < kMinInputRate ||
      rate > kMaxInputRate || block_align != 2u * channels)
    return std::unexpected(kUnsupportedWavFormat);
  return Format{rate, channels};
}

}  // namespace

std::expected<WavAudio, AudioError> parse_wav(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* in = bytes.data();
  const std::uint64_t size = bytes.size();
  if (size < 12 || !(is_id(in, "RIFF") || is_id(in, "RF64")) || !is_id(in + 8, "WAVE")) return std::unexpected(kNotWav);
  if (size < 20) return std::unexpected(kWavMissingAudio);

  std::optional<std::uint64_t> ds64_data_size;
  std::optional<Format> format;
  std::uint64_t offset = 12;
  for (;;) {
    const std::uint8_t* header = in + offset;
    const std::uint32_t size32 = le32(header + 4);
    const std::uint64_t body = offset + 8;
    std::uint64_t chunk_size = size32;
    const bool is_data = is_id(header, "data");
    if (is_data && size32 == 0xFFFFFFFFu) {
      if (!ds64_data_size) return std::unexpected(kRf64MissingDs64);
      chunk_size = *ds64_data_size;
    }
    if (chunk_size > std::numeric_limits<std::uint64_t>::max() - body) return std::unexpected(kWavSizeOverflow);
    if (body + chunk_size > size) return std::unexpected(kTruncatedChunk);

    const std::uint8_t* content = in + body;
    if (is_data) {
      if (!format) return std::unexpected(kWavMissingFormat);
      if (chunk_size % (2u * format->channels) != 0) return std::unexpected(kIncompleteWavFrame);
      return WavAudio{bytes.subspan(body, chunk_size), format->sample_rate, format->channels};
    }
    if (is_id(header, "ds64") && chunk_size >= 28) {
      ds64_data_size = le64(content + 8);
    } else if (is_id(header, "fmt ") && chunk_size >= 16) {
      auto read = read_format(content);
      if (!read) return std::unexpected(read.error());
      format = *read;
    }

    // Chunks are padded to an even length.
    const std::uint64_t next = body + chunk_size + (chunk_size & 1);
    if (next > size || size - next < 8) return std::unexpected(kWavMissingAudio);
    offset = next;
  }
}

namespace {

void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_id(std::uint8_t* p, const char (&id)[5]) { std::memcpy(p, id, 4); }

}  // namespace

CaptureHeader capture_wav_header(std::uint64_t data_bytes, std::uint32_t sample_rate, std::uint16_t channels) {
  CaptureHeader h{};
  std::uint8_t* p = h.data();
  const bool rf64 = data_bytes >= kRf64DataThreshold;
  const std::uint64_t riff_size = data_bytes + 72;
  const std::uint32_t frame_bytes = 2u * channels;
  put_id(p + 0, rf64 ? "RF64" : "RIFF");
  put32(p + 4, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riff_size));
  put_id(p + 8, "WAVE");
  put_id(p + 12, rf64 ? "ds64" : "JUNK");
  put32(p + 16, 28);
  put64(p + 20, riff_size);
  put64(p + 28, data_bytes);
  put64(p + 36, frame_bytes == 0 ? 0 : data_bytes / frame_bytes);
  put32(p + 44, 0);
  put_id(p + 48, "fmt ");
  put32(p + 52, 16);
  put16(p + 56, 1);
  put16(p + 58, channels);
  put32(p + 60, sample_rate);
  put32(p + 64, sample_rate * frame_bytes);
  put16(p + 68, static_cast<std::uint16_t>(frame_bytes));
  put16(p + 70, 16);
  put_id(p + 72, "data");
  put32(p + 76, rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data_bytes));
  return h;
}

}  // namespace quorin::audio
