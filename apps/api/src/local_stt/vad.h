#pragma once
// The voice-activity detector of local recognition: a speech probability for each frame of 256
// samples (16 ms) of 16 kHz mono audio. A detector keeps state from frame to frame, so every
// analysis creates a fresh one and feeds it its frames in order.
//
// The built-in detector compares the frame's speech-band energy with an adaptive noise floor:
// the samples are pre-emphasised (x[n] - 0.95 x[n-1], which removes hum and the DC offset), the
// band energy is taken in decibels, the floor follows quieter frames quickly and louder ones
// slowly, and the margin above the floor goes through a logistic curve that is then smoothed
// over neighbouring frames, so single clicks do not count as speech and short gaps inside words
// do not count as silence. Frames below an absolute level never count as speech.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace quorin::api {

inline constexpr std::size_t kVadFrameSamples = 256;

class VoiceActivityDetector {
 public:
  virtual ~VoiceActivityDetector() = default;
  virtual float probability(std::span<const std::int16_t, kVadFrameSamples> frame) = 0;
};

using VadFactory = std::function<std::unique_ptr<VoiceActivityDetector>()>;

std::unique_ptr<VoiceActivityDetector> new_energy_vad();
// The detector every analysis uses unless a caller (a test) passes its own.
const VadFactory& default_vad();

}  // namespace quorin::api
