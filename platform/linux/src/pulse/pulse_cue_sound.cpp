#include "pulse/pulse_cue_sound.h"

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quorin::platform::linux_desktop {

namespace {

constexpr std::uint32_t kRate = 48000;

class PulseCueSound final : public CueSound {
 public:
  void play(int frequency_hz, std::chrono::milliseconds duration) override {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
    // A missing sound server only costs the cue.
    pa_simple* stream = pa_simple_new(nullptr, "Velloran Dictate", PA_STREAM_PLAYBACK, nullptr, "Recording cue", &spec,
                                      nullptr, nullptr, nullptr);
    if (!stream) return;
    const auto count = static_cast<std::size_t>(kRate * duration.count() / 1000);
    std::vector<std::int16_t> samples(count);
    const std::size_t ramp = kRate / 200;  // 5 ms fades keep the edges from clicking
    for (std::size_t i = 0; i < count; ++i) {
      double gain = std::min({1.0, static_cast<double>(i) / ramp, static_cast<double>(count - i) / ramp});
      samples[i] = static_cast<std::int16_t>(
          0.3 * 32767 * gain * std::sin(2 * std::numbers::pi * frequency_hz * static_cast<double>(i) / kRate));
    }
    if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(std::int16_t), nullptr) == 0)
      pa_simple_drain(stream, nullptr);
    pa_simple_free(stream);
  }
};

}  // namespace

std::unique_ptr<CueSound> make_pulse_cue_sound() { return std::make_unique<PulseCueSound>(); }

}  // namespace quorin::platform::linux_desktop
