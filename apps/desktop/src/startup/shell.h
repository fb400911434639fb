#pragma once
// The shell: the shared core and every area's part, made by the setup hook and kept until exit.
// Members end in reverse order, so each part goes before what it uses.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "shell/capture/capture_area.h"
#include "shell/core/shell_core.h"
#include "shell/delivery/delivery_area.h"
#include "shell/panel/panel_recovery.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/preferences_area.h"
#include "shell/preferences/window_place.h"
#include "shell/session/session.h"
#include "shell/session/session_commands.h"
#include "shell/shortcuts/shortcuts.h"
#include "shell/tray/tray.h"

namespace quorin::desktop {

struct Shell : ShellCore {
  Shell(platform::Desktop& d, AsyncRuntime& r) : ShellCore(d, r) {}
  ~Shell() { shortcuts.stop(); }  // before the members its handlers use go

  std::shared_ptr<PreferencesArea> preferences;
  QuitState quit;
  std::atomic<std::uint64_t> panel_moves{0};  // the last drag step, so only its write runs

  SessionState session;
  CaptureArea capture;
  DeliveryArea delivery;
  ShortcutState shortcuts;
  TrayState tray;
  PanelRecovery panel_recovery;
  WindowPlacement window_place;
  SessionLinks links;

  Scheduler scheduler;               // its pending work uses the members above
  std::vector<std::jthread> relays;  // last: stopped before anything they use goes
};

}  // namespace quorin::desktop
