#pragma once
// The simulated desktop: every capability held in memory, so the shell's start-up, its bridge and
// its commands run in tests without a display. Tests reach each capability's test side through
// the sim_* accessors.
#include <atomic>

#include "quorin/platform/desktop.h"
#include "quorin/platform/sim/sim_accessibility.h"
#include "quorin/platform/sim/sim_audio_capture.h"
#include "quorin/platform/sim/sim_audio_ducking.h"
#include "quorin/platform/sim/sim_clipboard.h"
#include "quorin/platform/sim/sim_cue_sound.h"
#include "quorin/platform/sim/sim_dialogs.h"
#include "quorin/platform/sim/sim_keyboard_observer.h"
#include "quorin/platform/sim/sim_launcher.h"
#include "quorin/platform/sim/sim_loop.h"
#include "quorin/platform/sim/sim_notifications.h"
#include "quorin/platform/sim/sim_shortcut_registrar.h"
#include "quorin/platform/sim/sim_synthetic_input.h"
#include "quorin/platform/sim/sim_tray.h"
#include "quorin/platform/sim/sim_windows.h"

namespace quorin::platform::sim {

// What the simulated desktop offers; tests switch facilities off to see the shell cope.
struct SimConfig {
  bool tray_available{true};
  bool keyboard_observer_available{true};
  bool file_manager_available{true};
  bool another_copy_running{false};  // claim_single_instance answers false
  bool fail_create{false};           // create_desktop fails (no display)
  bool exit_when_idle{false};        // run() returns 0 once setup is done and nothing is queued
  Rect work_area{0, 0, 1920, 1040};
  // The monitors; none listed: one monitor of `work_area` at scale factor 1.
  std::vector<Monitor> monitors;
  std::optional<Point> cursor;
  DesktopMechanisms mechanisms{Session::x11,         Mechanism::grab_key,      Mechanism::xinput2,
                               Mechanism::xtest,     Mechanism::x11_clipboard, Mechanism::active_window,
                               Mechanism::x11_window};
};

class SimDesktop final : public Desktop {
 public:
  SimDesktop(DesktopOptions options, SimConfig config);

  WindowHost& windows() override { return windows_; }
  Dialogs& dialogs() override { return dialogs_; }
  Launcher& launcher() override { return launcher_; }
  Tray* tray() override { return &tray_; }
  KeyboardObserver* keyboard_observer() override { return &keyboard_; }
  ShortcutRegistrar* shortcuts() override { return &shortcuts_; }
  Clipboard* clipboard() override { return &clipboard_; }
  SyntheticInput* input() override { return &input_; }
  AudioCapture* audio_capture() override { return &audio_; }
  AudioDucking* audio_ducking() override { return &ducking_; }
  CueSound* cue_sound() override { return &cue_sound_; }
  Notifications* notifications() override { return &notifications_; }
  Accessibility* accessibility() override { return &accessibility_; }
  DesktopMechanisms mechanisms() override;
  void set_mechanisms_handler(std::function<void()> handler) override;
  PasteConsent paste_consent() override { return paste_consent_.load(); }
  void ask_paste_consent() override;

  void set_exit_request_handler(std::function<void()> handler) override;
  bool claim_single_instance(std::string identifier, std::function<void()> on_second_copy,
                             DictationHandler on_dictation) override;
  std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) override;
  void post(std::function<void()> task) override { loop_.post(std::move(task)); }
  void exit(int code) override { loop_.exit(code); }

  // Test side.
  SimWindowHost& sim_windows() { return windows_; }
  SimDialogs& sim_dialogs() { return dialogs_; }
  SimLauncher& sim_launcher() { return launcher_; }
  SimTray& sim_tray() { return tray_; }
  SimKeyboardObserver& sim_keyboard() { return keyboard_; }
  SimShortcutRegistrar& sim_shortcuts() { return shortcuts_; }
  SimClipboard& sim_clipboard() { return clipboard_; }
  SimSyntheticInput& sim_input() { return input_; }
  SimAudioCapture& sim_audio() { return audio_; }
  SimAudioDucking& sim_ducking() { return ducking_; }
  SimCueSound& sim_cue_sound() { return cue_sound_; }
  SimNotifications& sim_notifications() { return notifications_; }
  SimAccessibility& sim_accessibility() { return accessibility_; }
  // The desktop's answer on keyboard access for the paste: a refusal refuses the paste keys.
  void set_paste_consent(PasteConsent consent);
  // How often the program asked for that access again.
  int paste_consent_asks() const { return paste_consent_asks_.load(); }
  std::shared_ptr<SimWindow> sim_window(std::string_view label) const { return windows_.sim_window(label); }
  void request_exit();
  void second_copy_started();
  // Another process sent this dictation command to the copy that claimed the single instance.
  void dictation_sent(DictationCommand command);
  // The identifier the program holds for its commands; empty before it claimed one.
  std::string claimed_identifier();
  // A desktop service answers late: the mechanisms become `next`, and the shell is told.
  void change_mechanisms(DesktopMechanisms next);
  bool running() const { return loop_.running(); }
  std::optional<int> exit_code() const { return loop_.exit_code(); }
  const DesktopOptions& options() const { return options_; }

 private:
  const DesktopOptions options_;
  const SimConfig config_;
  std::mutex m_;
  std::function<void()> exit_request_handler_;
  std::function<void()> second_copy_handler_;
  DictationHandler dictation_handler_;
  std::string claimed_identifier_;
  std::function<void()> mechanisms_handler_;
  DesktopMechanisms mechanisms_;
  SimLoop loop_;
  SimWindowHost windows_;
  SimDialogs dialogs_;
  SimLauncher launcher_;
  SimTray tray_;
  SimKeyboardObserver keyboard_;
  SimShortcutRegistrar shortcuts_;
  SimClipboard clipboard_;
  SimSyntheticInput input_;
  SimAudioCapture audio_;
  SimAudioDucking ducking_;
  SimCueSound cue_sound_;
  SimNotifications notifications_;
  SimAccessibility accessibility_;
  std::atomic<PasteConsent> paste_consent_{PasteConsent::not_needed};
  std::atomic<int> paste_consent_asks_{0};
};

// The platform side: error boxes and the desktop, both kept for the test to look at.
class SimPlatform final : public Platform {
 public:
  explicit SimPlatform(SimConfig config = {}) : config_(config) {}
  void error_box(std::string_view caption, std::string_view text) override;
  std::expected<std::unique_ptr<Desktop>, std::string> create_desktop(DesktopOptions options) override;

  std::vector<std::pair<std::string, std::string>> error_boxes() const;  // caption, text
  // The desktop made by create_desktop (owned by its caller); null before.
  SimDesktop* desktop() const { return desktop_.load(); }
  // Called with the desktop as soon as it is made, before its loop runs (tests drive it from here).
  std::function<void(SimDesktop&)> on_created;

 private:
  SimConfig config_;
  mutable std::mutex m_;
  std::vector<std::pair<std::string, std::string>> boxes_;
  std::atomic<SimDesktop*> desktop_{nullptr};
};

}  // namespace quorin::platform::sim
