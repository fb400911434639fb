#include "shell/periphery/quit.h"

#include <thread>

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

// The page had its time to drain; whatever it did, the shell completes the quit itself, unless
// the quit went on to the exit or was abandoned and requested again meanwhile.
void finish_quit(QuitContext& area, std::uint64_t generation) {
  auto& quit = area.quit;
  {
    std::unique_lock lock(quit.m);
    if (quit.cv.wait_for(lock, quit.page_timeout, [&] { return quit.exiting || quit.generation != generation; }))
      return;
  }
  if (area.session.quitting->load()) complete_quit(area);
}

void abandon_quit(QuitContext& area) {
  area.session.quitting->store(false);
  show_main_window(area.session.desktop);
}

// Stops the local engine and waits, within bounds, for it to be idle. Only an engine that was
// started has anything to stop, so the service's context is never built here.
void stop_engine(const QuitContext& area) {
  const auto& quit = area.quit;
  if (!area.local_engine.stop()) return;
  for (int i = 0; i < quit.engine_reads; ++i) {
    if (area.local_engine.idle()) return;
    std::this_thread::sleep_for(quit.engine_read_interval);
  }
}

CommandResult quit_ready(CommandCall<QuitContext>& c) {
  if (c.area.session.quitting->load()) complete_quit(c.area);
  return json::Value();
}

CommandResult request_quit_command(CommandCall<QuitContext>& c) {
  request_quit(c.area);
  return json::Value();
}

}  // namespace

void request_quit(QuitContext& area) {
  auto& session = area.session;
  if (session.quitting->exchange(true)) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(area.quit.m);
    area.quit.exiting = false;
    generation = ++area.quit.generation;
  }
  area.quit.cv.notify_all();  // an abandoned quit's fallback ends now
  if (auto main = session.desktop.windows().window(kMainLabel)) main->emit("quorin-quit", "null");
  session.runtime.spawn([&area, generation] { finish_quit(area, generation); });
}

void complete_quit(QuitContext& area) {
  set_recording_cues(area.session, false, false);
  auto drained = area.recorder.confirm_drain();
  if (!drained || (drained->error && !drained->drain_confirmed)) return abandon_quit(area);
  {
    std::lock_guard lock(area.quit.m);
    area.quit.exiting = true;
  }
  area.quit.cv.notify_all();
  stop_engine(area);
  area.session.desktop.exit(0);
}

std::span<const AreaCommand<QuitContext>> quit_commands() {
  static const std::vector<AreaCommand<QuitContext>> commands{
      {"quit_ready", kMainLabel, Runs::async, {}, quit_ready, {}},
      {"request_quit_command", kMainLabel, Runs::loop, {}, request_quit_command, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
