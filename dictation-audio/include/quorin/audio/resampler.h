#pragma once
// Streaming conversion of interleaved 16-bit PCM at any supported rate and channel count to
// 16 kHz mono 16-bit PCM, the one format speech recognition is given.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace quorin::audio {

// Failures are fixed texts with static storage; callers wrap them in their own messages.
using AudioError = std::string_view;

inline constexpr std::uint32_t kOutputRate = 16000;
inline constexpr std::uint32_t kMinInputRate = 8000;
inline constexpr std::uint32_t kMaxInputRate = 384000;
inline constexpr std::uint16_t kMaxChannels = 32;

inline constexpr AudioError kUnsupportedFormat = "unsupported sample rate or channel count";
inline constexpr AudioError kAlreadyFinalized = "resampler already finalized";
inline constexpr AudioError kIncompleteFrame = "incomplete channel frame";

// One converter per stream: frames are mixed to mono, then filtered by a windowed-sinc bank.
// Output sample i sits at input frame rate * i / 16000; a finished stream of N frames yields
// exactly floor(N * 16000 / rate) samples however the input was split. While streaming, the
// output lags `half_width()` input frames behind, the filter's right-hand reach.
class Resampler {
 public:
  static std::expected<Resampler, AudioError> create(std::uint32_t input_rate, std::uint16_t channels);

  // Appends every output sample that can already be computed. A frame may span two calls.
  std::expected<void, AudioError> push(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out);
  // Flushes the remaining output, treating frames past the end as silence. Idempotent once done;
  // with part of a frame pending it fails and the converter stays open.
  std::expected<void, AudioError> finish(std::vector<std::int16_t>& out);

  std::uint32_t input_rate() const { return input_rate_; }
  std::uint16_t channels() const { return channels_; }
  std::uint64_t half_width() const { return half_width_; }
  std::uint32_t phase_count() const { return phase_count_; }
  std::uint64_t input_frames() const { return input_frames_; }
  std::uint64_t output_count() const { return output_count_; }
  bool finished() const { return finished_; }
  // Frames kept for later output; bounded by one filter span whatever the stream's length.
  std::size_t history_size() const { return history_.size() - history_head_; }

 private:
  Resampler(std::uint32_t input_rate, std::uint16_t channels);
  // At most kFilterRun frames at a time.
  void take_frames(const std::int16_t* samples, std::size_t frames, std::vector<std::int16_t>& out);
  void filter(bool final_mode, std::vector<std::int16_t>& out);
  void filter_and_drop(std::vector<std::int16_t>& out);
  void drop_history();

  std::uint32_t input_rate_;
  std::uint16_t channels_;
  std::uint64_t half_width_;
  std::uint32_t phase_count_;
  std::vector<double> coefficients_;  // phase_count_ rows of 2H + 1 taps
  std::vector<std::int16_t> partial_frame_;
  std::vector<double> history_;  // frame means from history_start_; consumed from history_head_
  std::size_t history_head_{0};
  std::uint64_t history_start_{0};
  std::uint64_t input_frames_{0};
  std::uint64_t output_count_{0};
  bool finished_{false};
};

}  // namespace quorin::audio
