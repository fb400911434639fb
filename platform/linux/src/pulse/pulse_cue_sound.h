#pragma once
// The cue tone through the sound server's default output. The stream is the program's own, so the
// ducking of other applications never lowers it.
#include <memory>

#include "quorin/platform/cue_sound.h"

namespace quorin::platform::linux_desktop {

std::unique_ptr<CueSound> make_pulse_cue_sound();

}  // namespace quorin::platform::linux_desktop
