#pragma once
// Sound made at a chosen moment, heard in real time by whoever records from the session's
// "timingmic" (the monitor of the null sink QUORIN_TIMING_SINK, remapped as a source). The sink
// renders only while something plays into it, so silence is played from the start, paced in real
// time, and a 1 kHz tone takes its place from the moment asked. Unlike the pipe microphone, which
// is read only while someone records and so never loses audio, this one loses what is played while
// nobody records: what a recording holds tells when it began.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop_tools.h"

namespace quorin::testing::desktop {

class TimingSound {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // Starts playing silence and returns once the sink has settled (a few seconds); `playing()` says
  // whether it could.
  explicit TimingSound(const Session& session);
  ~TimingSound();
  TimingSound(const TimingSound&) = delete;
  TimingSound& operator=(const TimingSound&) = delete;

  bool playing() const;
  // A tone of `length` whose first sample is written for `when` (heard a player latency later).
  void tone_at(Time when, std::chrono::milliseconds length);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The first sample of the tone in signed 16-bit little-endian mono samples, if it is there.
std::optional<std::size_t> tone_onset(std::string_view samples);

}  // namespace quorin::testing::desktop
