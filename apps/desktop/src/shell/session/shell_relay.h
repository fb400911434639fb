#pragma once
// State pushed to the pages without their asking: every 100 ms the recorder's status to the main
// window when it runs or changed (and the job of the dictation it shows as queued or
// transcribing), the shown panel to the monitor in use, and every fifth pass the speech engine's
// readiness to the panel while it shows a queued dictation; and every job change of the service
// to the main window as it is broadcast. While nothing records, waits or is shown, the passes
// stop until the recorder, the page's session or the panel wakes them.
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lib/sync.h"
#include "quorin/platform/desktop.h"
#include "shell/core/ports/service_ports.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

// What the relays reach, bound by the composition root (startup/shell.h): the session, the
// threads they run on, the jobs they show and the engine whose readiness the panel shows.
struct RelayContext {
  SessionContext& session;
  std::vector<std::jthread>& relays;
  const PortSource<JobsReader>& jobs;
  const LocalEnginePort& local_engine;
};

// What one pass of the shell relay leaves to the next: `pass` counts passes modulo 5, and the
// model readiness goes out when it comes round to 0; the recorder status last sent.
struct RelayState {
  std::uint8_t pass{0};
  std::string last_status;
};
// True while the next pass has something to follow: a capture, a queued or transcribing
// dictation, or the panel shown.
bool relay_pass(RelayContext& area, RelayState& relay);
// Runs until stopped. While a quit is under way the passes pause; an abandoned quit lets them go on.
void relay_shell_events(RelayContext& area, std::stop_token stop, std::chrono::milliseconds period);
// Forwards each broadcast job change until the broadcast closes or the relay is stopped.
void relay_job_changes(platform::Desktop& desktop, Broadcast<api::Job>::Receiver receiver, std::stop_token stop);

// Starts both relays on threads the shell owns (setup, outside probe runs).
void start_shell_relays(RelayContext& area, Broadcast<api::Job>::Receiver jobs);

}  // namespace quorin::desktop
