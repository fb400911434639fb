#include "quorin/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

namespace quorin::audio {

namespace {

// Filtering drops consumed frames by moving a head index; the buffer is compacted only now and
// then so a long stream neither grows nor pays a shift per frame.
constexpr std::size_t kCompactAfter = 4096;
// Frames taken before the filter runs over them.
constexpr std::size_t kFilterRun = 1024;

std::uint32_t gcd_u32(std::uint32_t a, std::uint32_t b) {
  while (b != 0) {
    std::uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

std::int16_t to_sample(double y) {
  double r = std::round(y);  // halves away from zero
  r = std::clamp(r, -32768.0, 32767.0);
  return static_cast<std::int16_t>(r);
}

double kernel(double x, double half_width, double cutoff) {
  if (std::abs(x) >= half_width) return 0.0;
  const double pi = std::numbers::pi;
  double window = 0.42 + 0.5 * std::cos(pi * x / half_width) + 0.08 * std::cos(2.0 * pi * x / half_width);
  double low_pass = std::abs(x) < 1e-12 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * x) / (pi * x);
  return window * low_pass;
}

// The filter's multiply-adds over contiguous taps and frames, in eight independent lanes so the
// compiler keeps them in vector registers (about 65 terms per output sample at 48 kHz).
// Built for AVX2 too where the processor has it (same arithmetic, wider registers).
__attribute__((target_clones("avx2", "default"))) double dot(const double* taps, const double* frames,
                                                              std::size_t n) {
  using Lanes = double __attribute__((vector_size(32)));
  Lanes a{0, 0, 0, 0};
  Lanes b{0, 0, 0, 0};
  std::size_t k = 0;
  for (; k + 8 <= n; k += 8) {
    Lanes t0, f0, t1, f1;
    std::memcpy(&t0, taps + k, sizeof t0);
    std::memcpy(&f0, frames + k, sizeof f0);
    std::memcpy(&t1, taps + k + 4, sizeof t1);
    std::memcpy(&f1, frames + k + 4, sizeof f1);
    a += t0 * f0;
    b += t1 * f1;
  }
  a += b;
  double y = (a[0] + a[1]) + (a[2] + a[3]);
  for (; k < n; ++k) y += taps[k] * frames[k];
  return y;
}

}  // namespace

std::expected<Resampler, AudioError> Resampler::create(std::uint32_t input_rate, std::uint16_t channels) {
  if (input_rate < kMinInputRate || input_rate > kMaxInputRate || channels < 1 || channels > kMaxChannels)
    return std::unexpected(kUnsupportedFormat);
  return Resampler(input_rate, channels);
}

Resampler::Resampler(std::uint32_t input_rate, std::uint16_t channels)
    : input_rate_(input_rate),
      channels_(channels),
      half_width_(32 * ((std::uint64_t{input_rate} + 47999) / 48000)),
      phase_count_(std::min<std::uint32_t>(kOutputRate / gcd_u32(input_rate, kOutputRate), 256)) {
  const double cutoff = 0.45 * std::min(1.0, double(kOutputRate) / double(input_rate));
  const std::size_t taps = 2 * half_width_ + 1;
  const double h = double(half_width_);
  coefficients_.resize(std::size_t{phase_count_} * taps);
  for (std::uint32_t p = 0; p < phase_count_; ++p) {
    double u = double(p) / double(phase_count_);
    double* row = coefficients_.data() + std::size_t{p} * taps;
    double sum = 0.0;
    for (std::size_t k = 0; k < taps; ++k) {
      row[k] = kernel(double(k) - h - u, h, cutoff);
      sum += row[k];
    }
    for (std::size_t k = 0; k < taps; ++k) row[k] /= sum;  // unity gain for a constant signal
  }
  partial_frame_.reserve(channels_);
}

std::expected<void, AudioError> Resampler::push(std::span<const std::int16_t> samples,
                                                std::vector<std::int16_t>& out) {
  if (finished_) return std::unexpected(kAlreadyFinalized);
  std::size_t i = 0;
  // Complete the frame left over from the previous call first.
  while (!partial_frame_.empty() && i < samples.size()) {
    partial_frame_.push_back(samples[i++]);
    if (partial_frame_.size() == channels_) {
      double sum = 0.0;
      for (auto s : partial_frame_) sum += s;
      partial_frame_.clear();
      take_frame(sum / channels_, out);
    }
  }
  // Whole frames straight from the input: their means go to the history first, and the filter
  // then runs over a run of them at once, so the history stays one contiguous, bounded span.
  std::size_t run = 0;
  for (; i + channels_ <= samples.size(); i += channels_) {
    double sum = 0.0;
    for (std::uint16_t c = 0; c < channels_; ++c) sum += samples[i + c];
    take_frame(sum / channels_, out);
    if (++run == kFilterRun) {
      run = 0;
      filter_and_drop(out);
    }
  }
  partial_frame_.insert(partial_frame_.end(), samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end());
  filter_and_drop(out);
  return {};
}

std::expected<void, AudioError> Resampler::finish(std::vector<std::int16_t>& out) {
  if (finished_) return {};
  if (!partial_frame_.empty()) return std::unexpected(kIncompleteFrame);
  if (input_rate_ != kOutputRate) {
    filter(true, out);
    drop_history();
  }
  finished_ = true;
  return {};
}

void Resampler::take_frame(double mean, std::vector<std::int16_t>& out) {
  ++input_frames_;
  if (input_rate_ == kOutputRate) {
    out.push_back(to_sample(mean));
    ++output_count_;
    return;
  }
  history_.push_back(mean);
}

void Resampler::filter_and_drop(std::vector<std::int16_t>& out) {
  if (input_rate_ == kOutputRate) return;
  filter(false, out);
  drop_history();
}

void Resampler::filter(bool final_mode, std::vector<std::int16_t>& out) {
  const std::uint64_t rate = input_rate_;
  const std::uint64_t n = input_frames_;
  const std::uint64_t h = half_width_;
  const std::uint64_t end = n * kOutputRate / rate;
  const std::size_t taps = 2 * h + 1;
  if (output_count_ >= end) return;
  out.reserve(out.size() + (end - output_count_));
  // Output i sits at input frame rate * i / 16000: its whole part c and remainder r advance by
  // fixed steps, so no division per sample but the phase's.
  const std::uint64_t step_c = rate / kOutputRate;
  const std::uint64_t step_r = rate % kOutputRate;
  std::uint64_t c = rate * output_count_ / kOutputRate;
  std::uint64_t r = rate * output_count_ % kOutputRate;
  for (; output_count_ < end; ++output_count_) {
    if (!final_mode && c + h >= n) break;
    const std::uint64_t p = std::uint64_t{phase_count_} * r / kOutputRate;
    const double* row = coefficients_.data() + p * taps;
    // Frames before the stream and after its end are silence, so their taps are skipped.
    const std::uint64_t k_lo = c < h ? h - c : 0;
    const std::uint64_t last_frame = c + h;  // frame under the last tap
    const std::uint64_t k_hi = last_frame < n ? 2 * h : 2 * h - (last_frame - (n - 1));
    const double* frames = history_.data() + history_head_ + (c + k_lo - h - history_start_);
    out.push_back(to_sample(dot(row + k_lo, frames, k_hi - k_lo + 1)));
    c += step_c;
    r += step_r;
    if (r >= kOutputRate) {
      r -= kOutputRate;
      ++c;
    }
  }
}

void Resampler::drop_history() {
  const std::uint64_t c = input_rate_ * output_count_ / kOutputRate;
  const std::uint64_t keep_from = c > half_width_ ? c - half_width_ : 0;
  if (history_start_ < keep_from) {
    const std::uint64_t drop = std::min<std::uint64_t>(keep_from - history_start_, history_.size() - history_head_);
    history_head_ += drop;
    history_start_ += drop;
  }
  if (history_head_ >= kCompactAfter) {
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(history_head_));
    history_head_ = 0;
  }
}

}  // namespace quorin::audio
