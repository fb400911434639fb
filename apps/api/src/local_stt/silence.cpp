#include "local_stt/silence.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>

#include <quorin/platform/file_io.h>

#include "latency/registry.h"
#include "recordings/record.h"

namespace quorin::api {

namespace {

constexpr double kQuietFrameEnergy = 32.0 * 32.0 * 256;
constexpr std::uint64_t kLongQuietRun = 160'000;
constexpr std::uint64_t kMargin = 16'000;
constexpr std::uint64_t kCopyChunk = 65'536;
constexpr std::size_t kMaxSummaries = 64;

bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    auto got = platform::read_some(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_exact(int fd, const std::uint8_t* in, std::size_t n) {
  while (n > 0) {
    auto put = platform::write_some(fd, in, n);
    if (put <= 0) return false;
    in += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  auto d = std::chrono::steady_clock::now() - since;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The ranges outside the cuts, in order.
std::vector<PcmWindow> kept_ranges(const std::vector<PcmWindow>& cuts, std::uint64_t n) {
  std::vector<PcmWindow> kept;
  std::uint64_t at = 0;
  for (const auto& [start, end] : cuts) {
    if (start > at) kept.emplace_back(at, start);
    at = end;
  }
  if (at < n) kept.emplace_back(at, n);
  return kept;
}

}  // namespace

void SilenceDetector::push_frame(ByteView frame) {
  auto samples = frame_samples(frame, 0);
  double energy = frame_energy(frame);
  float p = vad_->probability(samples);
  bool quiet = all_zero(frame);
  if (!quiet) {
    bool voiced = energy > kQuietFrameEnergy || !std::isfinite(p) || p >= 0.2F || has_pitch(samples);
    quiet = !voiced;
  }
  if (quiet) {
    if (!run_start_) run_start_ = position_;
  } else {
    close_run(position_);
  }
  position_ += kPcmFrameBytes;
}

void SilenceDetector::close_run(std::uint64_t end) {
  if (!run_start_) return;
  std::uint64_t start = *run_start_;
  run_start_.reset();
  if (end - start >= kLongQuietRun) cuts_.emplace_back(start + kMargin, end - kMargin);
}

std::vector<PcmWindow> SilenceDetector::finish() {
  close_run(position_);
  return cuts_;
}

void record_audio_preparation(PreparationTable* table, const Uuid& recording_id, std::uint64_t input_bytes,
                              std::uint64_t output_bytes, std::uint64_t preparation_ms, LatencyRegistry& latency) {
  AudioPreparation s{input_bytes,
                     output_bytes,
                     input_bytes / 32,
                     output_bytes / 32,
                     output_bytes > input_bytes ? 0 : (input_bytes - output_bytes) / 32,
                     preparation_ms};
  if (table) {
    std::lock_guard lock(table->m);
    if (table->entries.size() >= kMaxSummaries && !table->entries.contains(recording_id)) {
      auto oldest = table->entries.begin();
      for (auto it = table->entries.begin(); it != table->entries.end(); ++it)
        if (it->second.first < oldest->second.first) oldest = it;
      table->entries.erase(oldest);
    }
    table->entries.insert_or_assign(recording_id, std::pair{table->next++, s});
  }
  latency.set_detail(recording_id, "silence_input_bytes", s.input_bytes);
  latency.set_detail(recording_id, "silence_output_bytes", s.output_bytes);
  latency.set_detail(recording_id, "silence_input_ms", s.input_ms);
  latency.set_detail(recording_id, "silence_output_ms", s.output_ms);
  latency.set_detail(recording_id, "silence_removed_ms", s.removed_ms);
  latency.set_detail(recording_id, "silence_prepare_ms", s.preparation_ms);
}

std::optional<AudioPreparation> take_audio_preparation(PreparationTable& table, const Uuid& recording_id) {
  std::lock_guard lock(table.m);
  auto it = table.entries.find(recording_id);
  if (it == table.entries.end()) return std::nullopt;
  auto summary = it->second.second;
  table.entries.erase(it);
  return summary;
}

std::string trim_silence(PreparationTable* summaries, const Uuid& recording_id, ByteView pcm, LatencyRegistry& latency,
                         const VadFactory& vad) {
  auto started = std::chrono::steady_clock::now();
  std::vector<PcmWindow> cuts;
  if (pcm.size() % 2 == 0) {
    SilenceDetector detector(vad);
    for (std::uint64_t at = 0; at + kPcmFrameBytes <= pcm.size(); at += kPcmFrameBytes)
      detector.push_frame(pcm.subspan(at, kPcmFrameBytes));
    cuts = detector.finish();
  }
  std::uint64_t removed = 0;
  for (const auto& [s, e] : cuts) removed += e - s;
  std::string out;
  out.reserve(pcm.size() - removed);
  for (const auto& [s, e] : kept_ranges(cuts, pcm.size()))
    out.append(reinterpret_cast<const char*>(pcm.data() + s), e - s);
  record_audio_preparation(summaries, recording_id, pcm.size(), out.size(), elapsed_ms(started), latency);
  return out;
}

ApiError saved_audio_unreadable_error() {
  return ApiError::permanent(ErrorCode::audio_not_saved, "Saved audio is missing or unreadable.");
}

ApiResult<TrimmedAudio> trim_prepared_copy(PreparationTable* summaries, const RecordingAudioSource& audio,
                                           LatencyRegistry& latency, const VadFactory& vad) {
  if (!audio.prepared) return std::unexpected(saved_audio_unreadable_error());
  auto started = std::chrono::steady_clock::now();
  const auto& prepared = *audio.prepared;
  UniqueFd in(platform::open_file(prepared.pcm_path, platform::open_flags::read));
  if (!in) return std::unexpected(saved_audio_unreadable_error());
  auto st = platform::file_info(in.get());
  const std::uint64_t n = prepared.pcm_bytes;
  if (!st || n == 0 || n % 2 != 0 || st->size != n) return std::unexpected(saved_audio_unreadable_error());

  SilenceDetector detector(vad);
  std::array<std::uint8_t, kPcmFrameBytes> frame{};
  for (std::uint64_t i = 0; i < n / kPcmFrameBytes; ++i) {
    if (!read_exact(in.get(), frame.data(), frame.size())) return std::unexpected(saved_audio_unreadable_error());
    detector.push_frame(frame);
  }
  auto cuts = detector.finish();
  if (cuts.empty()) {
    record_audio_preparation(summaries, audio.metadata.id, n, n, elapsed_ms(started), latency);
    return TrimmedAudio{audio, std::nullopt};
  }

  auto path = working_file_path(prepared.pcm_path.parent_path(), "inference");
  UniqueFd out(platform::open_file(
      path, platform::open_flags::write | platform::open_flags::create | platform::open_flags::exclusive));
  if (!out) return std::unexpected(saved_audio_unreadable_error());
  TempFile temp(path);  // every later failure removes the file
  std::vector<std::uint8_t> buffer(kCopyChunk);
  std::uint64_t kept = 0;
  for (const auto& [start, end] : kept_ranges(cuts, n)) {
    if (!platform::seek_to(in.get(), start)) return std::unexpected(saved_audio_unreadable_error());
    for (std::uint64_t at = start; at < end;) {
      auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, end - at));
      if (!read_exact(in.get(), buffer.data(), piece) || !write_exact(out.get(), buffer.data(), piece))
        return std::unexpected(saved_audio_unreadable_error());
      at += piece;
      kept += piece;
    }
  }
  record_audio_preparation(summaries, audio.metadata.id, n, kept, elapsed_ms(started), latency);
  TrimmedAudio result{audio, std::move(temp)};
  result.source.prepared = PreparedAudioSource{path, kept};
  return result;
}

}  // namespace quorin::api
