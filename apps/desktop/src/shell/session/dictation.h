#pragma once
// Starting and stopping a dictation for the recording shortcuts and the dictation commands: what
// a press and a release of each shortcut and each command do (the page is told of every press), a
// hold's release soon after its press being a tap, and a stop that waits until the page has begun
// the capture, so the page takes the start before the stop. The shortcuts only map keys and
// commands onto these; the timing reads the session's clock.
#include <string>

#include "shell/session/session.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

// The recording shortcut went down: with `toggle`, it ends the dictation under way or starts one
// that the next press ends; else it starts one that its release ends. False when a hold's start
// was not taken (the page still loading, or not yet reporting the last capture's end), so the
// press latches nothing and the held key's repeat asks again.
bool recording_pressed(SessionContext& area, bool toggle);
// The recording shortcut, whose text is `recording`, went up. A hold's release soon after its
// press is a tap, whichever way the press came: it records next to nothing, so its dictation is
// discarded at once (the microphone may still be opening) and the user is told how the shortcut
// works. A longer hold stops once no key of a modifier-only shortcut is down and the page has
// begun the capture, so that a short hold still records what was said from the press.
void recording_released(SessionContext& area, bool toggle, const std::string& recording);
// The cancel shortcut went down: the dictation under way is discarded.
void cancel_pressed(SessionContext& area);

// The dictation commands, which mean what they say whatever the shortcut's setting and do nothing
// when there is nothing to do. Start is a hold's press; `ends_at_release` is what the page is told
// of its end.
void start_command(SessionContext& area, bool ends_at_release);
// Stop is the release of the hold the start began, else the end of the dictation under way.
void stop_command(SessionContext& area, const std::string& recording);

}  // namespace quorin::desktop
