#pragma once
// The shell: the shared core, the ports to the service, every area's part, the contexts each
// area's commands and work reach and the table that binds them, made by the setup hook and kept
// until exit. Members end in reverse order, so each part goes before what it uses.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/command_table.h"
#include "shell/account/account_commands.h"
#include "shell/capture/capture_area.h"
#include "shell/capture/storage_commands.h"
#include "shell/core/history_port.h"
#include "shell/core/shell_core.h"
#include "shell/delivery/delivery_area.h"
#include "shell/delivery/delivery_commands.h"
#include "shell/history/history_area.h"
#include "shell/modes/mode_shortcuts.h"
#include "shell/panel/panel_recovery.h"
#include "shell/periphery/periphery_context.h"
#include "shell/periphery/quit.h"
#include "shell/preferences/preferences_area.h"
#include "shell/preferences/preferences_commands.h"
#include "shell/preferences/window_place.h"
#include "shell/session/session.h"
#include "shell/session/session_clock.h"
#include "shell/session/session_commands.h"
#include "shell/session/shell_relay.h"
#include "shell/shortcuts/shortcuts.h"
#include "shell/sync/sync_commands.h"
#include "shell/sync/sync_task.h"
#include "shell/system/system_commands.h"
#include "shell/tray/tray.h"
#include "shell/tray/tray_area.h"
#include "shell/updates/updates.h"
#include "startup/service_port.h"

namespace quorin::desktop {

struct Shell : ShellCore {
  // `clock`: the session's, where a test gives its own (else the steady clock and the scheduler).
  Shell(platform::Desktop& d, AsyncRuntime& r, SessionClock* clock = nullptr);
  ~Shell() {  // before the members their handlers use go
    modes.stop();
    shortcuts.stop();
  }

  // The service's roles; a test may put others in their place before it drives the shell.
  ServicePorts ports{service_ports()};

  std::shared_ptr<PreferencesArea> preferences;
  QuitState quit;
  std::atomic<std::uint64_t> panel_moves{0};  // the last drag step, so only its write runs

  SteadySessionClock program_clock{scheduler};
  SessionClock& session_clock;  // program_clock, or a test's
  SessionState session;
  CaptureArea capture;
  DeliveryArea delivery;
  RecordingShortcutState shortcuts;
  ModeShortcutState modes;
  TrayState tray;
  PanelRecovery panel_recovery;
  WindowPlacement window_place;
  SessionLinks links;
  AutostartEntry login_entry;  // launch at login
  UpdatesState updates;
  std::unique_ptr<AccountService> account;  // made by the setup hook
  std::unique_ptr<HistoryPort> history;     // the account history, made by the setup hook
  std::unique_ptr<SyncPort> sync;           // settings and dictionary sync, made by the setup hook
  std::unique_ptr<PortablePort> portable;   // portable files over the same sync context, made beside it
  std::unique_ptr<SyncTask> sync_task;      // its background task, started by the setup hook

  // What each area's commands and work reach; the capture's live previews hold theirs in pending
  // work. The ports are referred to where they are, so a test's replacement reaches every area.
  PreferencesContext preferences_context{preferences};
  WindowPlaceContext window_place_context{desktop, scheduler, data_root, window_place};
  SessionContext session_context{desktop,        runtime,  scheduler,   session_clock,   maintenance,
                                 cleanup_reload, quitting, probe,       system_settings, recorder,
                                 session,        links,    preferences, *ports.latency};
  CaptureContext capture_context{desktop,
                                 runtime,
                                 scheduler,
                                 recorder,
                                 maintenance,
                                 cleanup_reload,
                                 probe,
                                 quitting,
                                 capture,
                                 session,
                                 delivery,
                                 ports.jobs,
                                 ports.recordings,
                                 ports.mode_settings,
                                 ports.captured_modes,
                                 ports.local_speech,
                                 *ports.latency};
  StorageContext storage_context{capture_context, data_root, history};
  DeliveryContext delivery_context{delivery,   session_context,     data_root,
                                   ports.jobs, ports.mode_settings, ports.delivery};
  QuitContext quit_context{quit, session_context, recorder, *ports.local_engine};
  PeripheryContext periphery_context{desktop, data_root, app_dir, recorder, probe, *ports.local_engine};
  SystemContext system_context{system_settings, data_root, login_entry, session_context, recorder};
  PanelContext panel_context{session_context, panel_recovery, data_root};
  RelayContext relay_context{session_context, relays, ports.jobs, *ports.local_engine};
  ShortcutsContext shortcuts_context{shortcuts, session_context};
  ModesContext modes_context{modes, shortcuts, session_context, ports.mode_settings};
  TrayContext tray_context{tray,           session_context,     system_context,      quit_context,
                           panel_context,  data_root,           ports.settings,      ports.jobs,
                           ports.delivery, ports.mode_settings, delivery.paste_locks};
  UpdatesContext updates_context{updates, session_context, app_dir, ports.jobs, *ports.local_engine};
  AccountContext account_context{account};
  SyncCommandsContext sync_context{sync,
                                   portable,
                                   account,
                                   desktop,
                                   *ports.documents,
                                   [this] {
                                     if (sync_task) sync_task->wake();
                                   },
                                   [this](std::string_view kind) { emit_sync_event(desktop, kind); }};
  HistoryContext history_context{account, history, *ports.documents,
                                 [this] {
                                   if (sync_task) sync_task->wake();
                                 },
                                 [this](std::string_view kind) { emit_sync_event(desktop, kind); }};
  CommandTable commands;  // every area's commands, bound to the contexts above

  Scheduler scheduler;               // its pending work uses the members above
  std::vector<std::jthread> relays;  // last: stopped before anything they use goes
};

// Every area's commands in the table's order: bound to `shell`'s contexts, or without one only
// what the pages see of them.
CommandTable area_commands(Shell* shell);

// The updater's settings (the built-in ones, or the configuration's), its rollback record under
// `root` and the command line a restart repeats.
void configure_updates(UpdatesState& updates, const std::filesystem::path& root, const std::string& version,
                       const std::vector<std::string>& args);

}  // namespace quorin::desktop
