#pragma once
// The quit hand-shake: the shell asks the main page to drain its dictation ("quorin-quit"), the
// page answers `quit_ready`, and the shell confirms the last capture is on disk, stops the speech
// engine and ends the program. Without an answer the same completion runs after a time-out; if
// the capture cannot be confirmed the quit is abandoned and the main window shown.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "bridge/command_table.h"
#include "shell/core/ports/local_engine_port.h"
#include "shell/recorder/recorder.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

// The quit's own state beside the shell's quitting flag.
struct QuitState {
  std::chrono::milliseconds page_timeout{5000};
  int engine_reads{100};
  std::chrono::milliseconds engine_read_interval{50};

  std::mutex m;
  std::condition_variable cv;
  bool exiting{false};  // a completion went on to the exit: the fallback need not wait any more
  // Raised by every request, so an abandoned quit's fallback never completes a later quit.
  std::uint64_t generation{0};
};

// What the quit reaches, bound by the composition root (startup/shell.h): the session for the
// quitting flag, the recording cues, the desktop and the pool.
struct QuitContext {
  QuitState& quit;
  SessionContext& session;
  const RecorderHandle& recorder;
  const LocalEnginePort& local_engine;
};

std::span<const AreaCommand<QuitContext>> quit_commands();

// Starts the hand-shake; a second request while one runs does nothing.
void request_quit(QuitContext& area);
// The completion shared by the page's answer and the fallback; returns only when it abandoned.
void complete_quit(QuitContext& area);

}  // namespace quorin::desktop
