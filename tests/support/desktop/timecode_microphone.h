#pragma once
// A microphone whose every sample tells when it was heard, to time a recorder's start from the
// audio it saved. Inside scripts/desktop-session it adds to the session's PulseAudio a null sink
// and a source over that sink's monitor (an input device like any microphone, named `source()`),
// plays a timecode into the sink in real time, and keeps its own low-latency recorder on the
// source, which learns when each sample of the timecode is heard and holds the sink to a small
// latency, so a recorder that opens later hears the timecode from its opening on. `check()`
// proves that last point against recorders whose opening it times itself: the session's pipe
// microphone, for one, would fail it, as it keeps what was written before anyone recorded.
//
// The timecode: 16-bit samples in pairs, the low then the high 14 bits of the pair's number, each
// tagged in its two lowest bits (01 low, 11 high), so no sample of it is silence and any two
// consecutive samples of a recording place it in the stream. Signed 16-bit little-endian mono
// at rate(), which a recorder gets bit for bit (no volume, no conversion).
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorin::testing::desktop {

// The wall clock the microphone's times are on: ms since the epoch.
double wall_ms();

class TimecodeMicrophone {
 public:
  static constexpr int kRate = 16000;

  // Set up in the current session's sound server; `name` makes the devices' names its own.
  static std::expected<TimecodeMicrophone, std::string> open(std::string_view name = "timecode");
  TimecodeMicrophone(TimecodeMicrophone&&) noexcept;
  TimecodeMicrophone& operator=(TimecodeMicrophone&&) noexcept;
  // Stops playing and recording and removes the devices.
  ~TimecodeMicrophone();

  // The source's PulseAudio name, which is also its description: the name a program's microphone
  // choice holds.
  const std::string& source() const;
  int rate() const { return kRate; }

  // When (wall clock, ms since the epoch) the first sample of `pcm` was heard: `pcm` is what a
  // recorder of source() saved from its first sample on (signed 16-bit little-endian mono at
  // rate(), without a header). Waits up to 2 s for the timecode to be heard that far. Nothing when
  // `pcm` holds no timecode, or the timecode it holds was played before this object kept count
  // of it, or across a break in playing.
  std::optional<double> first_sample_wall_ms(std::string_view pcm) const;
  // The same, with how much later than when it was due the microphone's own recorder got the
  // fragment that holds that sample (ms): a sink held up by a loaded machine renders what it owes
  // at once, to any recorder that opened meanwhile too, so over one 10 ms fragment the first
  // sample may have been heard up to that much later than `heard_ms` says.
  struct Placement {
    double heard_ms;
    double late_ms;
  };
  std::optional<Placement> first_sample(std::string_view pcm) const;

  // Opens `recorders` fresh recorders on source() one after another (as a program does: 20 ms
  // fragments), timing each opening; the most (ms) by which a first sample was heard before its
  // recorder opened (negative: every first sample came after its opening). An error when a
  // recorder cannot open or its audio is not the timecode; one that opened across a break of the
  // timecode, or whose first sample reached the microphone's own recorder more than a fragment
  // late (the sink was held up), is opened again instead, a few times at most.
  std::expected<double, std::string> check(int recorders = 5) const;

  // How often the timecode has broken off so far (the player fell behind): each break shifts what
  // is heard later, and first_sample_wall_ms does not look across one.
  int breaks() const;

 private:
  struct State;
  explicit TimecodeMicrophone(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorin::testing::desktop
