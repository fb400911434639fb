#pragma once
// Other applications' playback as PulseAudio sink inputs (PipeWire desktops serve the same
// protocol). The program's own streams are left out. Used from one thread (the ducking worker).
#include <memory>

#include "quorin/platform/audio_ducking.h"

namespace quorin::platform::linux_desktop {

std::unique_ptr<AudioDucking> make_pulse_audio_ducking();

}  // namespace quorin::platform::linux_desktop
