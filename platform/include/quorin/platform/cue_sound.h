#pragma once
// A short tone that marks the start or the end of a recording.
#include <chrono>

namespace quorin::platform {

class CueSound {
 public:
  virtual ~CueSound() = default;
  // Plays a sine tone and returns once it has been played (or could not be); callers that must not
  // wait run it on a thread of their own.
  virtual void play(int frequency_hz, std::chrono::milliseconds duration) = 0;
};

}  // namespace quorin::platform
