#pragma once
// Simulated cue tones: each one played is kept for the test to read. A tone can be made to last,
// as a real one does, and a tone started while another still sounds is noted.
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "quorin/platform/cue_sound.h"

namespace quorin::platform::sim {

class SimCueSound final : public CueSound {
 public:
  void play(int frequency_hz, std::chrono::milliseconds duration) override {
    std::chrono::milliseconds hold;
    {
      std::lock_guard lock(m_);
      overlapped_ = overlapped_ || sounding_;
      sounding_ = true;
      played_.push_back({frequency_hz, duration});
      hold = hold_;
    }
    std::this_thread::sleep_for(hold);
    std::lock_guard lock(m_);
    sounding_ = false;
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
  void hold_each_tone(std::chrono::milliseconds hold) {
    std::lock_guard lock(m_);
    hold_ = hold;
  }
  bool overlapped() const {
    std::lock_guard lock(m_);
    return overlapped_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Tone> played_;
  std::chrono::milliseconds hold_{0};
  bool sounding_{false};
  bool overlapped_{false};
};

}  // namespace quorin::platform::sim
