#pragma once
// Simulated cue tones: each one played is kept for the test to read.
#include <mutex>
#include <vector>

#include "quorin/platform/cue_sound.h"

namespace quorin::platform::sim {

class SimCueSound final : public CueSound {
 public:
  void play(int frequency_hz, std::chrono::milliseconds duration) override {
    std::lock_guard lock(m_);
    played_.push_back({frequency_hz, duration});
  }
  struct Tone {
    int frequency_hz;
    std::chrono::milliseconds duration;
    bool operator==(const Tone&) const = default;
  };
  std::vector<Tone> played() const {
    std::lock_guard lock(m_);
    return played_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Tone> played_;
};

}  // namespace quorin::platform::sim
