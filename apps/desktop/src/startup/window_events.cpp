#include "startup/window_events.h"

#include "bridge/trust.h"
#include "shell/preferences/window_place.h"
#include "shell/session/dictation.h"
#include "shell/session/session_commands.h"
#include "shell/tray/tray_area.h"
#include "startup/startup_log.h"

namespace quorin::desktop {

void on_main_page_load(Shell& shell, platform::Window& window) {
  if (window.label() != kMainLabel) return;
  // The capture is the shell's: it goes on, and the new page takes it over (its cues with it), so
  // a dictation under way when the old page went away, or stopped and not yet handed on, is still
  // stopped, transcribed and pasted. A stop the old page never took is the new page's to take.
  // A page that lost its web process comes here twice, at the loss and at its new load.
  if (auto held = shell.session.message()) {
    const auto id = session_id_of(*held);
    const auto uuid = id ? Uuid::parse(*id) : std::nullopt;
    const bool stopped = uuid && shell.session.stops.find(*uuid);
    const bool capturing = session_in_capture(*held);
    shell.session.carried.set(capturing || (stopped && session_after_stop(*held)) ? id : std::nullopt);
    shell.session.carried_action.set(capturing && stopped ? std::optional<std::string>("stop") : std::nullopt);
  }
  if (!shell.session.carried.get()) set_recording_cues(shell.session_context, false, false);
  shell.shortcuts.capture_active.store(false);
  // A start sent to the old page is never taken up: the microphone stops listening for it.
  if (auto pending = shell.session.pending_start.get())
    if (auto id = Uuid::parse(*pending)) shell.recorder.drop_ahead(*id);
  shell.session.forget();
  if (auto overlay = shell.desktop.windows().window(kOverlayLabel)) overlay->emit("quorin-waiting", R"({"count":0})");
  shell.cleanup_reload.store(false);
}

void on_window_event(Shell& shell, platform::Window& window, platform::WindowEvent event) {
  using platform::WindowEvent;
  const auto& label = window.label();
  // The window is loading its page again; the main page's load resets the session as at start-up.
  if (event == WindowEvent::page_process_lost) {
    log_startup(shell.data_root, "web process of window " + label + " ended; its page loads again");
    // Its new load may be long in coming: meanwhile nothing is sent to the page that is gone.
    on_main_page_load(shell, window);
  }
  if (label == kMainLabel && event == WindowEvent::close_requested) {
    // The program lives on in the tray; with no tray a hidden window could not be brought back,
    // so it is only minimised.
    if (shell.tray.installed)
      window.hide();
    else
      window.minimize();
  } else if (label == kMainLabel && (event == WindowEvent::moved || event == WindowEvent::resized)) {
    capture_window_frame(shell.window_place_context, window);
  } else if (label == kTrayMenuLabel && (event == WindowEvent::focus_gained || event == WindowEvent::focus_lost)) {
    on_tray_menu_focus(shell.tray_context, event == WindowEvent::focus_gained);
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
