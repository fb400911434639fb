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

// Rounds half away from zero and clamps to 16 bits, without a library call: the difference from
// the truncated value is exact for every value that survives the clamp.
inline std::int16_t to_sample(double y) {
  y = std::clamp(y, -32768.0, 32767.0);
  auto whole = static_cast<std::int32_t>(y);  // truncates toward zero
  double rest = y - whole;
  whole += (rest >= 0.5) - (rest <= -0.5);
  return static_cast<std::int16_t>(whole);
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
inline double dot(const double* taps, const double* frames, std::size_t n) {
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

// Where the next output sample sits and what the run may use (see `Resampler::filter`).
struct FilterRun {
  const double* bank;
  std::size_t taps;
  std::uint64_t rate, h, n, phases;
  const double* history;  // the frame at absolute index `first`
  std::uint64_t first;
  bool final_mode;
};

// Computes outputs from `count` on into `out` (room for up to `end - count` samples) and answers
// the new count. The whole loop is one function, built for AVX2 too where the processor has it
// (same arithmetic in the same order, wider registers), so the filter inlines into it.
__attribute__((target_clones("avx2", "default"))) std::uint64_t run_filter(const FilterRun& f, std::uint64_t count,
                                                                           std::uint64_t end, std::int16_t* out) {
  // Output i sits at input frame rate * i / 16000: its whole part c and remainder r advance by
  // fixed steps, so no division per sample but the phase's.
  const std::uint64_t step_c = f.rate / kOutputRate;
  const std::uint64_t step_r = f.rate % kOutputRate;
  std::uint64_t c = f.rate * count / kOutputRate;
  std::uint64_t r = f.rate * count % kOutputRate;
  const std::uint64_t h = f.h, n = f.n;
  for (; count < end; ++count) {
    if (!f.final_mode && c + h >= n) break;
    const double* row = f.bank + (f.phases == 1 ? 0 : f.phases * r / kOutputRate) * f.taps;
    // Frames before the stream and after its end are silence, so their taps are skipped.
    const std::uint64_t k_lo = c < h ? h - c : 0;
    const std::uint64_t last_frame = c + h;  // frame under the last tap
    const std::uint64_t k_hi = last_frame < n ? 2 * h : 2 * h - (last_frame - (n - 1));
    *out++ = to_sample(dot(row + k_lo, f.history + (c + k_lo - h - f.first), k_hi - k_lo + 1));
    c += step_c;
    r += step_r;
    if (r >= kOutputRate) {
      r -= kOutputRate;
      ++c;
    }
  }
  return count;
}

// Frame means of whole interleaved frames; the common layouts get loops the compiler vectorises
// (a mean of one or two samples is exact either way).
void frame_means(const std::int16_t* s, std::size_t frames, std::uint16_t channels, double* means) {
  if (channels == 1) {
    for (std::size_t f = 0; f < frames; ++f) means[f] = s[f];
  } else if (channels == 2) {
    for (std::size_t f = 0; f < frames; ++f) means[f] = (double(s[2 * f]) + double(s[2 * f + 1])) / 2.0;
  } else {
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0.0;
      for (std::uint16_t ch = 0; ch < channels; ++ch) sum += s[f * channels + ch];
      means[f] = sum / channels;
    }
  }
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

std::expected<void, AudioError> Resampler::push(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out) {
  if (finished_) return std::unexpected(kAlreadyFinalized);
  std::size_t i = 0;
  // Complete the frame left over from the previous call first.
  while (!partial_frame_.empty() && i < samples.size()) {
    partial_frame_.push_back(samples[i++]);
    if (partial_frame_.size() == channels_) {
      take_frames(partial_frame_.data(), 1, out);
      partial_frame_.clear();
    }
  }
  // Whole frames straight from the input: their means go to the history first, and the filter
  // then runs over a run of them at once, so the history stays one contiguous, bounded span.
  while (i + channels_ <= samples.size()) {
    const std::size_t frames = std::min<std::size_t>((samples.size() - i) / channels_, kFilterRun);
    take_frames(samples.data() + i, frames, out);
    i += frames * channels_;
    filter_and_drop(out);
  }
  partial_frame_.insert(partial_frame_.end(), samples.begin() + static_cast<std::ptrdiff_t>(i), samples.end());
  filter_and_drop(out);  // also after a frame completed from the previous call alone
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

void Resampler::take_frames(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out) {
  input_frames_ += frames;
  if (input_rate_ == kOutputRate) {  // nothing to filter: the means go straight out
    double means[kFilterRun];
    frame_means(samples, frames, channels_, means);
    for (std::size_t f = 0; f < frames; ++f) out.push_back(to_sample(means[f]));
    output_count_ += frames;
    return;
  }
  const std::size_t at = history_.size();
  history_.resize(at + frames);
  frame_means(samples, frames, channels_, history_.data() + at);
}

void Resampler::filter_and_drop(std::vector<std::int16_t>& out) {
  if (input_rate_ == kOutputRate) return;
  filter(false, out);
  drop_history();
}

void Resampler::filter(bool final_mode, std::vector<std::int16_t>& out) {
  const std::uint64_t end = input_frames_ * kOutputRate / input_rate_;
  if (output_count_ >= end) return;
  const std::size_t before = out.size();
  out.resize(before + (end - output_count_));
  FilterRun run{coefficients_.data(),
                2 * half_width_ + 1,
                input_rate_,
                half_width_,
                input_frames_,
                phase_count_,
                history_.data() + history_head_,
                history_start_,
                final_mode};
  const std::uint64_t done = run_filter(run, output_count_, end, out.data() + before);
  out.resize(before + (done - output_count_));
  output_count_ = done;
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
