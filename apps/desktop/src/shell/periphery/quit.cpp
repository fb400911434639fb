#include "shell/periphery/quit.h"

#include <thread>

#include "bridge/trust.h"
#include "shell/core/service_port.h"
#include "shell/core/shell_core.h"
#include "shell/session/session_commands.h"

namespace quorin::desktop {

namespace {

// The page had its time to drain; whatever it did, the shell completes the quit itself, unless
// the quit went on to the exit or was abandoned and requested again meanwhile.
void finish_quit(ShellCore& shell, std::uint64_t generation) {
  {
    std::unique_lock lock(quit_part(shell).m);
    if (quit_part(shell).cv.wait_for(lock, quit_part(shell).page_timeout, [&] {
          return quit_part(shell).exiting || quit_part(shell).generation != generation;
        }))
      return;
  }
  if (shell.quitting->load()) complete_quit(shell);
}

void abandon_quit(ShellCore& shell) {
  shell.quitting->store(false);
  show_main_window(shell.desktop);
}

// Stops the local engine and waits, within bounds, for it to be idle. Only an engine that was
// started has anything to stop, so the service's context is never built here.
void stop_engine(const QuitState& quit) {
  if (!stop_local_engine()) return;
  for (int i = 0; i < quit.engine_reads; ++i) {
    if (local_engine_idle()) return;
    std::this_thread::sleep_for(quit.engine_read_interval);
  }
}

CommandResult quit_ready(CommandContext& c) {
  if (c.shell.quitting->load()) complete_quit(c.shell);
  return json::Value();
}

CommandResult request_quit_command(CommandContext& c) {
  request_quit(c.shell);
  return json::Value();
}

}  // namespace

void request_quit(ShellCore& shell) {
  if (shell.quitting->exchange(true)) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(quit_part(shell).m);
    quit_part(shell).exiting = false;
    generation = ++quit_part(shell).generation;
  }
  quit_part(shell).cv.notify_all();  // an abandoned quit's fallback ends now
  if (auto main = shell.desktop.windows().window(kMainLabel)) main->emit("quorin-quit", "null");
  shell.runtime.spawn([&shell, generation] { finish_quit(shell, generation); });
}

void complete_quit(ShellCore& shell) {
  set_recording_cues(shell, false, false);
  auto drained = shell.recorder.confirm_drain();
  if (!drained || (drained->error && !drained->drain_confirmed)) return abandon_quit(shell);
  {
    std::lock_guard lock(quit_part(shell).m);
    quit_part(shell).exiting = true;
  }
  quit_part(shell).cv.notify_all();
  stop_engine(quit_part(shell));
  shell.desktop.exit(0);
}

std::span<const CommandSpec> quit_commands() {
  static const std::vector<CommandSpec> commands{
      {"quit_ready", kMainLabel, Runs::async, {}, quit_ready, {}},
      {"request_quit_command", kMainLabel, Runs::loop, {}, request_quit_command, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
