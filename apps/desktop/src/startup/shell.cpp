// The composition: every area's part and context in one shell.
#include "startup/shell.h"

#include "shell/capture/capture_commands.h"

namespace quorin::desktop {

Shell::Shell(platform::Desktop& d, AsyncRuntime& r, SessionClock* clock)
    : ShellCore(d, r), session_clock(clock ? *clock : program_clock), commands(area_commands(this)) {
  // The recorder's stop waits on the disk: it runs on the pool, as the page's stop command does.
  links.stop_capture = [this](const Uuid& id) {
    runtime.spawn([this, id] { stop_session_capture(capture_context, id); });
  };
}

}  // namespace quorin::desktop
