#include "local_stt/vad.h"

#include <algorithm>
#include <cmath>

namespace quorin::api {

namespace {

class EnergyVad final : public VoiceActivityDetector {
 public:
  float probability(std::span<const std::int16_t, kVadFrameSamples> frame) override {
    double sum = 0;
    for (auto s : frame) {
      double x = static_cast<double>(s) - 0.95 * previous_;
      previous_ = s;
      sum += x * x;
    }
    double level = 10.0 * std::log10(sum / kVadFrameSamples + 1.0);
    // The floor starts low (an RMS of about 10) so that speech at the very start still counts.
    if (level < floor_)
      floor_ += 0.25 * (level - floor_);
    else
      floor_ += 0.004 * (level - floor_);
    double margin = level - floor_;
    double raw = 1.0 / (1.0 + std::exp(-(margin - 10.0) / 2.5));
    if (level < kAbsoluteFloorDb) raw = 0;
    smoothed_ = 0.55 * smoothed_ + 0.45 * raw;
    return static_cast<float>(std::clamp(smoothed_, 0.0, 1.0));
  }

 private:
  static constexpr double kAbsoluteFloorDb = 24.0;  // an RMS of about 16 after pre-emphasis
  double previous_{0};
  double floor_{20.0};
  double smoothed_{0};
};

}  // namespace

std::unique_ptr<VoiceActivityDetector> new_energy_vad() { return std::make_unique<EnergyVad>(); }

const VadFactory& default_vad() {
  static const VadFactory factory = [] { return new_energy_vad(); };
  return factory;
}

}  // namespace quorin::api
