#include "providers/cloud/normalize.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

#include <quorin/platform/file_io.h>

#include "lib/store.h"
#include "lib/uuid.h"
#include "providers/cloud/errors.h"
#include "quorin/audio/resampler.h"

namespace quorin::api::cloud {

namespace fs = std::filesystem;

namespace {

static_assert(std::endian::native == std::endian::little, "PCM is written as native 16-bit samples");

constexpr std::size_t kWriteSamples = 24'576;

std::uint32_t le32(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint64_t le64(const unsigned char* p) { return std::uint64_t{le32(p)} | std::uint64_t{le32(p + 4)} << 32; }

void put32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string errno_text(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads up to `n` bytes at `offset`; fewer only at the end of the file.
Result<std::size_t, std::string> read_at(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    auto r = platform::read_some_at(fd, static_cast<char*>(buf) + got, n - got, offset + got);
    if (r < 0) return std::unexpected(errno_text("read"));
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

Result<void, std::string> read_exact(int fd, void* buf, std::size_t n, std::uint64_t offset) {
  auto got = TRY(read_at(fd, buf, n, offset));
  if (got != n) return std::unexpected(std::string("unexpected end of file"));
  return {};
}

struct WavFormat {
  std::uint32_t rate{0};
  std::uint16_t channels{0};
};

Result<OwnedAudio, std::string> convert(const RecordingAudioSource& audio, int in, std::uint64_t offset,
                                        std::uint64_t size, WavFormat format, std::stop_token stop) {
  fs::path path = working_pcm_path(audio.audio_path, "cloud");
  UniqueFd out(platform::open_file(
      path, platform::open_flags::write | platform::open_flags::create | platform::open_flags::exclusive));
  if (!out) return std::unexpected(errno_text("create"));
  TempFile temp(path);  // from here on every failure removes the file
  auto resampler = audio::Resampler::create(format.rate, format.channels);
  if (!resampler) return std::unexpected(std::string(resampler.error()));

  std::vector<unsigned char> buffer(8192 * std::size_t{format.channels});
  std::vector<std::int16_t> samples;
  std::vector<std::int16_t> output;
  std::uint64_t total = 0;
  while (size > 0) {
    if (stop.stop_requested()) return std::unexpected(std::string("cancelled"));
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size));
    TRY(read_exact(in, buffer.data(), n, offset));
    offset += n;
    size -= n;
    samples.resize(n / 2);
    std::memcpy(samples.data(), buffer.data(), n);
    output.clear();
    if (auto pushed = resampler->push(samples, output); !pushed) return std::unexpected(std::string(pushed.error()));
    TRY(write_pcm_samples(out.get(), output, total));
  }
  output.clear();
  if (auto done = resampler->finish(output); !done) return std::unexpected(std::string(done.error()));
  TRY(write_pcm_samples(out.get(), output, total));

  OwnedAudio result{audio, std::move(temp)};
  result.source.prepared = PreparedAudioSource{path, total};
  return result;
}

}  // namespace

fs::path working_pcm_path(const fs::path& audio_path, std::string_view purpose) {
  return working_file_path(audio_path.parent_path(), purpose);
}

Result<std::optional<OwnedAudio>, std::string> normalize_audio(const RecordingAudioSource& audio,
                                                               std::stop_token stop) {
  UniqueFd in(platform::open_file(audio.audio_path, platform::open_flags::read));
  if (!in) return std::unexpected(errno_text("open"));
  auto st = platform::file_info(in.get());
  if (!st) return std::unexpected(errno_text("stat"));
  const auto length = st->size;
  if (length > kMaxNormalizedBytes || length != audio.metadata.byte_length) return std::nullopt;

  unsigned char head[12];
  auto got = read_at(in.get(), head, sizeof head, 0);
  if (!got || *got != sizeof head) return std::nullopt;
  if ((std::memcmp(head, "RIFF", 4) != 0 && std::memcmp(head, "RF64", 4) != 0) || std::memcmp(head + 8, "WAVE", 4) != 0)
    return std::nullopt;

  std::optional<std::uint64_t> ds64_data;
  std::optional<WavFormat> format;
  std::uint64_t offset = 12;
  while (offset + 8 <= length) {
    unsigned char chunk[8];
    TRY(read_exact(in.get(), chunk, 8, offset));
    std::uint64_t size = le32(chunk + 4);
    const bool is_data = std::memcmp(chunk, "data", 4) == 0;
    if (is_data && size == 0xFFFFFFFFu) {
      if (!ds64_data) return std::nullopt;
      size = *ds64_data;
    }
    if (size > length || offset + 8 + size > length) return std::nullopt;
    const std::uint64_t end = offset + 8 + size;
    if (std::memcmp(chunk, "ds64", 4) == 0 && size >= 28) {
      unsigned char ds[28];
      TRY(read_exact(in.get(), ds, sizeof ds, offset + 8));
      ds64_data = le64(ds + 8);
    } else if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char f[16];
      TRY(read_exact(in.get(), f, sizeof f, offset + 8));
      const auto tag = le16(f), channels = le16(f + 2), align = le16(f + 12), bits = le16(f + 14);
      const auto rate = le32(f + 4);
      if (tag != 1 || channels < 1 || channels > audio::kMaxChannels || rate < audio::kMinInputRate ||
          rate > audio::kMaxInputRate || align != 2 * channels || bits != 16)
        return std::nullopt;
      format = WavFormat{rate, channels};
    } else if (is_data) {
      if (!format || size % (2 * std::uint64_t{format->channels}) != 0) return std::nullopt;
      return convert(audio, in.get(), offset + 8, size, *format, stop);
    }
    offset = end + (size % 2);
  }
  return std::nullopt;
}

Result<void, std::string> write_pcm_samples(int fd, std::span<const std::int16_t> samples, std::uint64_t& total) {
  total += 2 * std::uint64_t{samples.size()};
  if (total > kMaxNormalizedBytes) return std::unexpected(std::string("Normalized PCM exceeds supported size."));
  while (!samples.empty()) {
    auto piece = samples.first(std::min(samples.size(), kWriteSamples));
    auto bytes = std::as_bytes(piece);
    if (auto w = write_all(fd, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())); !w)
      return std::unexpected(std::string("write failed"));
    samples = samples.subspan(piece.size());
  }
  return {};
}

ApiResult<std::array<unsigned char, 44>> pcm_wav_header(std::uint64_t pcm_length) {
  if (pcm_length > 0xFFFFFFFFull - 36) return std::unexpected(request_size_error());
  std::array<unsigned char, 44> h{};
  auto text = [&](std::size_t at, const char* four) { std::memcpy(h.data() + at, four, 4); };
  text(0, "RIFF");
  put32(h.data() + 4, static_cast<std::uint32_t>(pcm_length + 36));
  text(8, "WAVE");
  text(12, "fmt ");
  put32(h.data() + 16, 16);
  h[20] = 1;  // PCM
  h[22] = 1;  // one channel
  put32(h.data() + 24, 16000);
  put32(h.data() + 28, 32000);
  h[32] = 2;   // block alignment
  h[34] = 16;  // bits per sample
  text(36, "data");
  put32(h.data() + 40, static_cast<std::uint32_t>(pcm_length));
  return h;
}

}  // namespace quorin::api::cloud
