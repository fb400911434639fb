#include "shell/window_commands.h"

#include "bridge/trust.h"
#include "shell/session_commands.h"
#include "shell/shell.h"
#include "shell/tray/tray_area.h"
#include "shell/window_place/window_place.h"

namespace quorin::desktop {

namespace {

CommandResult window_command(CommandContext& c) {
  auto command = c.args.text("command");
  if (command == "close") c.window.request_close();
  else if (command == "minimize") c.window.minimize();
  else if (command == "toggle-maximize") {
    if (c.window.is_maximized().value_or(false)) c.window.unmaximize();
    else c.window.maximize();
  } else if (command == "start-drag") {
    c.window.begin_drag();
  } else {
    return std::unexpected("Invalid window command.");
  }
  return json::Value();
}

CommandResult window_state(CommandContext& c) {
  return json::Value{{"maximized", c.window.is_maximized().value_or(false)}};
}

}  // namespace

std::span<const CommandSpec> window_commands() {
  static const std::vector<CommandSpec> commands{
      {"window_command", kMainLabel, Runs::loop, {req("command", ArgType::text)}, window_command, {}},
      {"window_state", kMainLabel, Runs::loop, {}, window_state, {}},
  };
  return commands;
}

void show_main_window(platform::Desktop& desktop) {
  if (auto main = desktop.windows().window(kMainLabel)) {
    main->unminimize();
    main->show(true);
    main->set_focus();
  }
}

void on_main_page_load(Shell& shell, platform::Window& window) {
  if (window.label() != kMainLabel) return;
  set_recording_cues(shell, false, false);
  shell.shortcuts.capture_active.store(false);
  // A new page starts without a capture; the stop waits on the disk, so not on this thread.
  shell.runtime.spawn([recorder = shell.recorder] { (void)recorder.stop(); });
  shell.session.forget();
  if (auto overlay = shell.desktop.windows().window(kOverlayLabel)) overlay->emit("quorin-waiting", R"({"count":0})");
  shell.cleanup_reload.store(false);
}

void on_window_event(Shell& shell, platform::Window& window, platform::WindowEvent event) {
  using platform::WindowEvent;
  const auto& label = window.label();
  if (label == kMainLabel && event == WindowEvent::close_requested) {
    // The program lives on in the tray; with no tray a hidden window could not be brought back,
    // so it is only minimised.
    if (shell.tray.installed) window.hide();
    else window.minimize();
  } else if (label == kMainLabel && (event == WindowEvent::moved || event == WindowEvent::resized)) {
    capture_window_frame(shell, window);
  } else if (label == kTrayMenuLabel && (event == WindowEvent::focus_gained || event == WindowEvent::focus_lost)) {
    on_tray_menu_focus(shell, event == WindowEvent::focus_gained);
  }
  // The panel refuses to close (nothing to do); a drag is remembered by the preferences.
  if (label == kOverlayLabel && event == WindowEvent::moved && shell.preferences)
    if (auto at = window.outer_position(); at && shell.preferences->panel_moved(*at)) {
      // A drag sends a move for every step: the file is written once, when the moves stop.
      const auto move = ++shell.panel_moves;
      shell.scheduler.after(kPanelDragSettle, [&shell, move] {
        if (shell.panel_moves.load() == move) shell.preferences->save_panel_position();
      });
    }
}

}  // namespace quorin::desktop
