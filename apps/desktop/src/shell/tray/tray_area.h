#pragma once
// The tray: the icon drawn for the dictation status, the two tasks that keep it and the menu's
// model current, the menu window placed at the click, and the menu page's commands.
#include <chrono>
#include <expected>
#include <span>
#include <string>

#include "bridge/command_table.h"
#include "shell/core/ports/service_ports.h"
#include "shell/delivery/paste.h"
#include "shell/panel/panel_recovery.h"
#include "shell/periphery/quit.h"
#include "shell/session/session_commands.h"
#include "shell/system/system_commands.h"
#include "shell/tray/tray.h"
#include "shell/tray/tray_model.h"

namespace quorin::desktop {

// What the tray's tasks, its click and its menu reach, bound by the composition root
// (startup/shell.h): its own state, the session (with the desktop, the pool, the scheduler, the
// recorder, the system settings and the preferences), the neighbours whose entries the menu
// shows, and the service's settings, jobs, mode results and writing modes it quotes and chooses.
struct TrayContext {
  TrayState& tray;
  SessionContext& session;
  SystemContext& system;
  QuitContext& quit;
  PanelContext& panel;
  const std::filesystem::path& data_root;
  const PortSource<SettingsPort>& settings;
  const PortSource<JobsReader>& jobs;
  const PortSource<DeliveryPort>& delivery;
  const PortSource<ModeSettingsPort>& modes;
  PasteLocks& paste_locks;  // the delivery area's: a copy waits for a paste's clipboard work
};

inline constexpr std::chrono::milliseconds kTrayUpdaterPeriod{2000};

// Creates the icon and starts the icon task and the updater; "Tray icon unavailable." without a
// tray host (no tray state is set up then, and the refreshes do nothing).
std::expected<void, std::string> install_tray(TrayContext& area);
// Wakes the icon task; nothing before the tray is installed.
void request_tray_refresh(TrayContext& area);
// Keeps the start of the recording the status row counts from; refreshes the tray.
void set_tray_recording(TrayContext& area, bool recording);

DerivedStatus derive_tray_status(TrayContext& area);
// Redraws the icon for `mark` at the current scale unless that is what it shows (UI thread).
void update_tray_icon(TrayContext& area, TrayMark mark);
// One pass of the collection; reuses `previous` where a timer pass needs no fresh reading.
TrayModel collect_tray_model(TrayContext& area, const TrayModel& previous, bool requested);

void set_tray_menu_anchor(TrayContext& area, double x, double y);
void emit_tray_menu(TrayContext& area, const TrayModel& model);
void hide_tray_menu(TrayContext& area);
// The menu window gained or lost the keyboard focus: a loss closes a menu that had it.
void on_tray_menu_focus(TrayContext& area, bool gained);

// Where the menu window goes for a measured size against its anchor (physical pixels).
struct MenuPlace {
  std::int32_t x, y, width, height;
};
std::expected<MenuPlace, std::string> place_tray_menu(double width, double height, const MenuAnchor& anchor);

// tray_menu_ready, tray_menu_measured, tray_menu_dismiss, tray_menu_command.
std::span<const AreaCommand<TrayContext>> tray_commands();

}  // namespace quorin::desktop
