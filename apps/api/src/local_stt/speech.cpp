#include "local_stt/speech.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <quorin/platform/file_io.h>

namespace quorin::api {

namespace {

constexpr double kQuietEnergyPerSample = 262'144.0;  // an RMS of 512
constexpr std::uint64_t kVoiceMargin = 5'120;
constexpr std::uint64_t kPauseNeeded = 10'240;
constexpr std::uint64_t kShortestFirstWindow = 64'000;
constexpr std::uint64_t kLongChunk = 454'400;
constexpr std::uint64_t kSearchReach = 1'536;
constexpr std::uint64_t kSearchAfterSpeech = 5'632;
constexpr std::uint64_t kBlockBytes = 320;
constexpr std::uint64_t kDigitalSilenceRun = 9'600;
constexpr std::uint64_t kDigitalSilenceCut = 3'200;
constexpr int kTrailingSampleLimit = 328;
constexpr double kBlockQuietEnergy = 1'073'741.824;  // mean square of about -30 dBFS

std::int16_t sample_at(ByteView pcm, std::uint64_t offset) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[offset]) | static_cast<std::uint16_t>(pcm[offset + 1])
                                                                                 << 8);
}

bool voiced(float p) { return !std::isfinite(p) || p > 0.1F; }
bool speech(float p) { return p > 0.5F; }

// Mean of the squared whole samples of a block.
double mean_energy(ByteView block) {
  std::uint64_t n = block.size() / 2;
  if (n == 0) return 0;
  return frame_energy(block) / static_cast<double>(n);
}

}  // namespace

std::array<std::int16_t, kVadFrameSamples> frame_samples(ByteView pcm, std::uint64_t offset) {
  std::array<std::int16_t, kVadFrameSamples> out{};
  for (std::size_t i = 0; i < kVadFrameSamples; ++i) {
    std::uint64_t at = offset + 2 * i;
    if (at + 1 >= pcm.size()) break;
    out[i] = sample_at(pcm, at);
  }
  return out;
}

double frame_energy(ByteView bytes) {
  double sum = 0;
  for (std::uint64_t at = 0; at + 1 < bytes.size(); at += 2) {
    double s = sample_at(bytes, at);
    sum += s * s;
  }
  return sum;
}

bool all_zero(ByteView bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool is_quiet_window(ByteView pcm, const VadFactory& vad) {
  if (pcm.size() % 2 != 0) return false;
  if (all_zero(pcm)) return true;
  auto detector = vad();
  for (std::uint64_t at = 0; at < pcm.size(); at += kPcmFrameBytes) {
    auto piece = pcm.subspan(at, std::min<std::uint64_t>(kPcmFrameBytes, pcm.size() - at));
    double n = static_cast<double>(piece.size() / 2);
    if (frame_energy(piece) >= n * kQuietEnergyPerSample) return false;
    auto frame = frame_samples(pcm.first(at + piece.size()), at);
    float p = detector->probability(frame);
    if (!std::isfinite(p) || p >= 0.5F) return false;
  }
  return true;
}

bool is_quiet_tail(ByteView buffer, std::uint64_t end, std::uint64_t start, const VadFactory& vad) {
  end = std::min<std::uint64_t>(end, buffer.size());
  if (start > end) return false;
  if (all_zero(buffer.subspan(start, end - start))) return true;
  auto detector = vad();
  std::uint64_t speech_frames = 0;
  std::uint64_t last_voice = 0;
  std::uint64_t whole = end / kPcmFrameBytes * kPcmFrameBytes;
  for (std::uint64_t at = 0; at < whole; at += kPcmFrameBytes) {
    float p = detector->probability(frame_samples(buffer, at));
    if (speech(p)) ++speech_frames;
    if (voiced(p)) last_voice = at + kPcmFrameBytes;
  }
  if (speech_frames < 4) return false;
  if (last_voice + kVoiceMargin > start) return false;
  if (end < last_voice || end - last_voice < kPauseNeeded) return false;
  for (std::uint64_t at = whole; at + 1 < end; at += 2)
    if (std::abs(static_cast<int>(sample_at(buffer, at))) >= kTrailingSampleLimit) return false;
  return true;
}

std::optional<std::uint64_t> find_speech_cut(ByteView pcm, std::uint64_t length, std::uint64_t limit,
                                             const VadFactory& vad) {
  length = std::min<std::uint64_t>(length, pcm.size());
  auto detector = vad();
  std::optional<std::uint64_t> first_speech;
  std::uint64_t scan = std::min(length, limit) / kPcmFrameBytes * kPcmFrameBytes;
  for (std::uint64_t at = 0; at < scan; at += kPcmFrameBytes) {
    if (speech(detector->probability(frame_samples(pcm, at)))) {
      first_speech = at;
      break;
    }
  }
  if (!first_speech) return std::nullopt;
  std::uint64_t f0 = std::max(kShortestFirstWindow, *first_speech + kSearchAfterSpeech) / kPcmFrameBytes;
  std::uint64_t n = std::min(length, limit + kSearchReach) / kPcmFrameBytes;
  std::vector<double> energy(n);
  for (std::uint64_t i = 0; i < n; ++i) energy[i] = frame_energy(pcm.subspan(i * kPcmFrameBytes, kPcmFrameBytes));
  std::optional<std::uint64_t> best;
  double best_sum = 0;
  for (std::uint64_t f = std::max<std::uint64_t>(f0, 3); f <= limit / kPcmFrameBytes && f + 3 <= n; ++f) {
    double sum = energy[f - 3] + energy[f - 2] + energy[f - 1] + energy[f] + energy[f + 1] + energy[f + 2];
    if (!best || sum <= best_sum) {
      best = f;
      best_sum = sum;
    }
  }
  if (!best) return std::nullopt;
  return *best * kPcmFrameBytes;
}

std::vector<PcmWindow> plan_speech_windows(ByteView chunk, const VadFactory& vad) {
  const std::uint64_t len = chunk.size();
  // Without a usable pause only a long chunk is cut, at its quietest point.
  auto without_pause = [&]() -> std::vector<PcmWindow> {
    if (len < kLongChunk) return {{0, len}};
    auto cut = find_speech_cut(chunk, len, kLongestFirstWindow, vad).value_or(kLongestFirstWindow);
    return {{0, cut}, {cut, len}};
  };
  std::optional<std::uint64_t> cut;
  {
    auto detector = vad();
    std::uint64_t speech_frames = 0;
    std::uint64_t last_voice = 0;
    for (std::uint64_t at = 0; at + kPcmFrameBytes <= len; at += kPcmFrameBytes) {
      float p = detector->probability(frame_samples(chunk, at));
      if (speech(p)) ++speech_frames;
      if (voiced(p)) last_voice = at + kPcmFrameBytes;
      if (speech_frames >= 4) {
        std::uint64_t candidate = last_voice + kVoiceMargin;
        if (candidate >= kShortestFirstWindow && at + kPcmFrameBytes - last_voice >= kPauseNeeded) {
          cut = candidate;
          break;
        }
      }
    }
  }
  if (!cut) {
    std::uint64_t blocks = len / kBlockBytes * kBlockBytes;
    if (blocks == 0) return {{0, len}};
    std::optional<std::uint64_t> run;
    for (std::uint64_t at = 0; at < blocks; at += kBlockBytes) {
      if (!all_zero(chunk.subspan(at, kBlockBytes))) {
        run.reset();
        continue;
      }
      if (!run) run = at;
      if (*run >= kShortestFirstWindow && at + kBlockBytes - *run >= kDigitalSilenceRun) {
        cut = *run + kDigitalSilenceCut;
        break;
      }
    }
  }
  if (cut && *cut <= kLongestFirstWindow) return {{0, *cut}, {*cut, len}};
  return without_pause();
}

bool file_tail_is_quiet(int fd, std::uint64_t from, std::uint64_t to, const VadFactory& vad) {
  if (from >= to) return from == to;
  std::uint64_t context = std::min(from, kTailContext);
  std::vector<std::uint8_t> buffer(to - from + context);
  std::uint64_t done = 0;
  while (done < buffer.size()) {
    auto n = platform::read_some_at(fd, buffer.data() + done, buffer.size() - done, from - context + done);
    if (n <= 0) return false;
    done += static_cast<std::uint64_t>(n);
  }
  return is_quiet_tail(buffer, buffer.size(), context, vad);
}

bool has_pitch(std::span<const std::int16_t, kVadFrameSamples> frame) {
  std::array<double, 128> x{};
  double mean = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    x[j] = frame[2 * j];
    mean += x[j];
  }
  mean /= static_cast<double>(x.size());
  for (std::size_t lag = 20; lag <= 100; lag += 4) {
    double a = 0, p = 0, q = 0;
    for (std::size_t i = lag; i < x.size(); ++i) {
      double u = x[i] - mean;
      double v = x[i - lag] - mean;
      a += u * v;
      p += u * u;
      q += v * v;
    }
    if (p > 1 && q > 1 && a > 0.9 * std::sqrt(p * q)) return true;
  }
  return false;
}

std::vector<PcmWindow> split_preview_windows(ByteView pcm) {
  std::vector<PcmWindow> out;
  const std::uint64_t len = pcm.size();
  std::uint64_t w = 0, r = 0;
  bool in_quiet = false;
  for (std::uint64_t h = 0; h + kBlockBytes <= len; h += kBlockBytes) {
    bool quiet = mean_energy(pcm.subspan(h, kBlockBytes)) <= kBlockQuietEnergy;
    if (quiet) {
      if (!in_quiet) r = h;
      if (h + kBlockBytes - r >= 9'600 && r + 3'200 >= w + 64'000) {
        out.emplace_back(w, r + 3'200);
        w = r + 3'200;
      }
    }
    if (h < w + 256'000) {
      in_quiet = quiet;
    } else {
      out.emplace_back(w, h);
      w = h;
      in_quiet = false;
    }
  }
  if (w < len) out.emplace_back(w, len);
  return out;
}

std::vector<PcmWindow> split_mixed_windows(ByteView pcm) {
  std::vector<PcmWindow> out;
  const std::uint64_t len = pcm.size();
  std::uint64_t w = 0, r = 0;
  bool previous_quiet = false;
  for (std::uint64_t f = 0; f < len; f += kBlockBytes) {
    auto chunk = pcm.subspan(f, std::min(kBlockBytes, len - f));
    bool quiet = mean_energy(chunk) <= kBlockQuietEnergy;
    if (quiet) {
      if (!previous_quiet) r = f;
    } else if (previous_quiet && f - r >= 6'400) {
      std::uint64_t c = (r + f) / 2 / 2 * 2;
      if (c >= w + 64'000 && len - c >= 32'000) {
        out.emplace_back(w, c);
        w = c;
      }
    }
    previous_quiet = quiet;
    if (f >= w + 960'000) {
      out.emplace_back(w, f);
      w = f;
      previous_quiet = false;
    }
  }
  if (w < len) out.emplace_back(w, len);
  return out;
}

std::string wav_from_pcm_window(ByteView pcm) {
  auto n = static_cast<std::uint32_t>(pcm.size());
  std::string out;
  out.reserve(44 + pcm.size());
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  u32(n + 36);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(16'000);
  u32(32'000);
  u16(2);
  u16(16);
  out += "data";
  u32(n);
  out.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  return out;
}

}  // namespace quorin::api
