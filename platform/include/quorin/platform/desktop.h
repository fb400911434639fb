#pragma once
// The desktop the shell runs on: its event loop, and the capabilities it offers, each behind an
// interface of its own. Two implementations: the real Linux desktop and an in-memory one for
// tests and headless runs.
//
// Threads: the event loop runs on the thread that called Desktop::run ("the UI thread").
// Capabilities a desktop does not offer are null; the program runs on without them.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quorin/platform/accessibility.h"
#include "quorin/platform/audio_capture.h"
#include "quorin/platform/audio_ducking.h"
#include "quorin/platform/clipboard.h"
#include "quorin/platform/cue_sound.h"
#include "quorin/platform/dialogs.h"
#include "quorin/platform/dictation_command.h"
#include "quorin/platform/keyboard_observer.h"
#include "quorin/platform/launcher.h"
#include "quorin/platform/notifications.h"
#include "quorin/platform/shortcut_registrar.h"
#include "quorin/platform/synthetic_input.h"
#include "quorin/platform/tray.h"
#include "quorin/platform/window_host.h"

namespace quorin::platform {

enum class Session { x11, wayland };

// What serves a capability on this desktop; `none` where nothing does.
enum class Mechanism {
  none,
  grab_key,
  xinput2,
  xtest,
  x11_clipboard,
  active_window,
  x11_window,
  virtual_keyboard,
  data_control,
  foreign_toplevel,
  atspi_focus,
  layer_shell,
  xdg_toplevel,
  portal_shortcuts,
  portal_keyboard,
};

// How the desktop's own shortcut service answered while it has not said yes: `asking` until it
// answers (at start, or while the user confirms a bind), `declined` when it or the user said no,
// `failed` when it could not, `silent` when it never answered; `none` otherwise.
enum class ShortcutsAnswer { none, asking, declined, failed, silent };

// The short technical names the start-up log and the settings show; empty for `none`.
constexpr std::string_view name(Session s) { return s == Session::wayland ? "wayland" : "x11"; }
constexpr std::string_view name(Mechanism m) {
  switch (m) {
    case Mechanism::none:
      return "";
    case Mechanism::grab_key:
      return "XGrabKey";
    case Mechanism::xinput2:
      return "XInput2";
    case Mechanism::xtest:
      return "XTest";
    case Mechanism::x11_clipboard:
      return "X11 CLIPBOARD";
    case Mechanism::active_window:
      return "_NET_ACTIVE_WINDOW";
    case Mechanism::x11_window:
      return "X11 window";
    case Mechanism::virtual_keyboard:
      return "zwp_virtual_keyboard_v1";
    case Mechanism::data_control:
      return "zwlr_data_control_manager_v1";
    case Mechanism::foreign_toplevel:
      return "zwlr_foreign_toplevel_manager_v1";
    case Mechanism::atspi_focus:
      return "AT-SPI";
    case Mechanism::layer_shell:
      return "layer-shell";
    case Mechanism::xdg_toplevel:
      return "xdg_toplevel";
    case Mechanism::portal_shortcuts:
      return "org.freedesktop.portal.GlobalShortcuts";
    case Mechanism::portal_keyboard:
      return "org.freedesktop.portal.RemoteDesktop";
  }
  return "";
}
constexpr std::string_view name(ShortcutsAnswer a) {
  switch (a) {
    case ShortcutsAnswer::none:
      return "";
    case ShortcutsAnswer::asking:
      return "asking";
    case ShortcutsAnswer::declined:
      return "declined";
    case ShortcutsAnswer::failed:
      return "failed";
    case ShortcutsAnswer::silent:
      return "silent";
  }
  return "";
}

// Which mechanism serves each capability on this desktop.
struct DesktopMechanisms {
  Session session{Session::x11};
  Mechanism shortcuts{Mechanism::none};
  Mechanism keyboard_observer{Mechanism::none};
  Mechanism paste{Mechanism::none};
  Mechanism clipboard{Mechanism::none};
  Mechanism focus{Mechanism::none};
  Mechanism panel{Mechanism::none};
  ShortcutsAnswer shortcuts_answer{ShortcutsAnswer::none};
  bool operator==(const DesktopMechanisms&) const = default;
};

// Where the desktop asks the user before a program may send keys (its remote control portal):
// how that stands for the paste keystroke. `refused` where the user or the desktop said no,
// `failed` where it gave no keyboard for another reason; `not_needed` elsewhere.
enum class PasteConsent { not_needed, asking, granted, refused, failed };
// For the log and the pages; empty for not_needed.
constexpr std::string_view name(PasteConsent consent) {
  switch (consent) {
    case PasteConsent::asking:
      return "asking";
    case PasteConsent::granted:
      return "granted";
    case PasteConsent::refused:
      return "refused";
    case PasteConsent::failed:
      return "failed";
    case PasteConsent::not_needed:
      break;
  }
  return "";
}

class Desktop {
 public:
  virtual ~Desktop() = default;

  virtual WindowHost& windows() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual Launcher& launcher() = 0;
  virtual Tray* tray() = 0;
  virtual KeyboardObserver* keyboard_observer() = 0;
  virtual ShortcutRegistrar* shortcuts() = 0;
  virtual Clipboard* clipboard() = 0;
  virtual SyntheticInput* input() = 0;
  virtual AudioCapture* audio_capture() = 0;
  virtual AudioDucking* audio_ducking() = 0;
  virtual CueSound* cue_sound() = 0;
  virtual Notifications* notifications() = 0;
  virtual Accessibility* accessibility() = 0;
  virtual DesktopMechanisms mechanisms() = 0;
  // Empty where the program's shortcuts are the triggers themselves.
  virtual std::vector<AssignedShortcut> assigned_shortcuts() { return {}; }
  // Called on the UI thread each time mechanisms() or assigned_shortcuts() change after the
  // desktop was made (a desktop service that answers late, or changes its mind).
  virtual void set_mechanisms_handler(std::function<void()> handler) { (void)handler; }
  virtual PasteConsent paste_consent() { return PasteConsent::not_needed; }
  // Asks the user again, as a new start does: where consent is not needed, nothing happens.
  virtual void ask_paste_consent() {}

  // Called when the system asks the program to end (a termination signal, the session ending).
  virtual void set_exit_request_handler(std::function<void()> handler) = 0;

  // Makes this the only copy of the program that holds `identifier` for the user. False when
  // another copy already holds it: that copy's `on_second_copy` has been called and this one
  // should end. Without `on_second_copy` the identifier only takes the commands: where another
  // copy holds it, this one goes on. Once held, each dictation command another process sends (the
  // program's "--dictation" command line) reaches `on_dictation` on the UI thread, unless it came
  // after the deadline it carries or is a start sent before the last stop (`DictationOrder`); its
  // sender learns what became of it.
  virtual bool claim_single_instance(std::string identifier, std::function<void()> on_second_copy,
                                     DictationHandler on_dictation) = 0;

  // Runs the event loop: `setup` first, then events until exit(). A failed setup ends the loop
  // at once with its message. Returns the exit code, or the setup failure.
  virtual std::expected<int, std::string> run(std::function<std::expected<void, std::string>()> setup) = 0;
  virtual void post(std::function<void()> task) = 0;
  virtual void exit(int code) = 0;
};

struct DesktopOptions {
  std::string product_name;
  std::string application_id;  // reverse-domain identifier, for single instance
  std::string web_data_dir;    // where the web views keep their own data
  PageSource pages;
  // Keeps a small secret of the desktop's between runs (the remote control portal's restore
  // token) where only this user can read it: load() gives the last one saved, empty when none.
  // Without them nothing is kept.
  std::function<std::string()> load_desktop_token;
  std::function<void(const std::string&)> save_desktop_token;
};

// The entry's view of the platform: what it needs before and to make the desktop.
class Platform {
 public:
  virtual ~Platform() = default;
  // An error message box with the given caption; blocks until it is closed. Without a display
  // the message goes to standard error.
  virtual void error_box(std::string_view caption, std::string_view text) = 0;
  virtual std::expected<std::unique_ptr<Desktop>, std::string> create_desktop(DesktopOptions options) = 0;
};

}  // namespace quorin::platform
