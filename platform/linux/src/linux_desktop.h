#pragma once
// The Linux desktop: the GLib main loop, single instance over the session bus, and the
// capabilities built so far (microphones through PulseAudio, keys through XInput 2 and key
// grabs, the clipboard and paste through X11 or the Wayland compositor's protocols, other
// applications' volume through PulseAudio). Notifications are not offered yet.
#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "atspi/accessibility.h"
#include "gtk/dialogs.h"
#include "gtk/window_host.h"
#include "mechanisms.h"
#include "portal/portal_keyboard.h"
#include "portal/portal_shortcuts.h"
#include "pulse/pulse_audio_capture.h"
#include "pulse/pulse_audio_ducking.h"
#include "pulse/pulse_cue_sound.h"
#include "quorin/platform/desktop.h"
#include "session/dictation_service.h"
#include "session/launcher.h"
#include "session/session_client.h"
#include "session/tray.h"
#include "wayland/wayland_connection.h"
#include "x11/keyboard_observer.h"
#include "x11/shortcut_registrar.h"

namespace quorin::platform::linux_desktop {

class LinuxDesktop final : public Desktop {
 public:
  explicit LinuxDesktop(const DesktopOptions& options);
  ~LinuxDesktop() override;

  WindowHost& windows() override { return windows_; }
  Dialogs& dialogs() override { return dialogs_; }
  Launcher& launcher() override { return launcher_; }
  Tray* tray() override { return &tray_; }
  KeyboardObserver* keyboard_observer() override { return wayland_ ? nullptr : &keyboard_; }
  ShortcutRegistrar* shortcuts() override;
  std::vector<AssignedShortcut> assigned_shortcuts() override;
  void set_mechanisms_handler(std::function<void()> handler) override { mechanisms_changed_ = std::move(handler); }
  PasteConsent paste_consent() override;
  void ask_paste_consent() override;
  Clipboard* clipboard() override { return clipboard_.get(); }
  SyntheticInput* input() override { return input_.get(); }
  AudioCapture* audio_capture() override { return audio_capture_.get(); }
  AudioDucking* audio_ducking() override { return audio_ducking_.get(); }
  CueSound* cue_sound() override { return cue_sound_.get(); }
  Notifications* notifications() override { return nullptr; }
  Accessibility* accessibility() override { return &accessibility_; }
  DesktopMechanisms mechanisms() override {
    std::lock_guard lock(mechanisms_mutex_);
    return mechanisms_;
  }

  void set_exit_request_handler(std::function<void()> handler) override { exit_request_ = std::move(handler); }
  bool claim_single_instance(std::string identifier, std::function<void()> on_second_copy,
                             DictationHandler on_dictation) override;
  std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;

 private:
  void portal_changed();
  void keyboard_changed();
  void request_exit() {
    if (exit_request_)
      exit_request_();
    else
      exit(0);
  }

  std::string application_id_;
  // A Wayland session: the toolkit draws on a compositor, and this connection of our own reads
  // its globals.
  bool wayland_{false};
  std::shared_ptr<WaylandConnection> compositor_;
  mechanism::SessionOffers offers_;
  // On Wayland, the desktop portal's global shortcuts where it offers them.
  std::unique_ptr<PortalShortcutRegistrar> portal_shortcuts_;
  // Where the compositor has no virtual keyboard, the portal's remote control for the paste; the
  // paste input holds it too.
  std::shared_ptr<PortalKeyboard> portal_keyboard_;
  bool keyboard_chosen_{false};  // on the loop's thread
  std::mutex mechanisms_mutex_;
  DesktopMechanisms mechanisms_;
  std::vector<AssignedShortcut> assigned_;
  std::function<void()> mechanisms_changed_;
  GMainLoop* loop_{nullptr};
  GApplication* single_instance_{nullptr};
  std::function<void()> second_copy_;
  DictationService dictation_;
  std::function<void()> exit_request_;
  std::atomic<bool> exiting_{false};
  std::atomic<int> exit_code_{0};
  SessionClient session_;
  // Ended in reverse order: the key thread first, the windows last.
  LinuxWindowHost windows_;
  LinuxDialogs dialogs_{[this] { return windows_.dialog_parent(); }};
  LinuxLauncher launcher_;
  LinuxAccessibility accessibility_;
  LinuxTray tray_;
  LinuxKeyboardObserver keyboard_;
  LinuxShortcutRegistrar shortcuts_;
  std::unique_ptr<AudioCapture> audio_capture_{make_pulse_audio_capture()};
  std::unique_ptr<Clipboard> clipboard_;
  std::unique_ptr<SyntheticInput> input_;
  std::unique_ptr<AudioDucking> audio_ducking_{make_pulse_audio_ducking()};
  std::unique_ptr<CueSound> cue_sound_{make_pulse_cue_sound()};
};

}  // namespace quorin::platform::linux_desktop
