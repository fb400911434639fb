#pragma once
// Microphones through PulseAudio's client library (PipeWire desktops serve the same calls): the
// sources that are not monitors of outputs, and record streams in the source's own rate and
// channel count, read on the library's threaded main loop.
#include <memory>

#include "quorin/platform/audio_capture.h"

namespace quorin::platform::linux_desktop {

// Connects to the sound server on first use and again after the server went away.
std::unique_ptr<AudioCapture> make_pulse_audio_capture();

}  // namespace quorin::platform::linux_desktop
