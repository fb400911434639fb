#pragma once
// The tray: the icon drawn for the dictation status, the two tasks that keep it and the menu's
// model current, the menu window placed at the click, and the menu page's commands.
#include <chrono>
#include <expected>
#include <span>
#include <string>

#include "bridge/command_table.h"
#include "shell/tray/tray.h"
#include "shell/tray/tray_model.h"

namespace quorin::desktop {

struct ShellCore;

inline constexpr std::chrono::milliseconds kTrayUpdaterPeriod{2000};

// Creates the icon and starts the icon task and the updater; "Tray icon unavailable." without a
// tray host (no tray state is set up then, and the refreshes do nothing).
std::expected<void, std::string> install_tray(ShellCore& shell);
// Wakes the icon task; nothing before the tray is installed.
void request_tray_refresh(ShellCore& shell);
// Keeps the start of the recording the status row counts from; refreshes the tray.
void set_tray_recording(ShellCore& shell, bool recording);

DerivedStatus derive_tray_status(ShellCore& shell);
// Redraws the icon for `mark` at the current scale unless that is what it shows (UI thread).
void update_tray_icon(ShellCore& shell, TrayMark mark);
// One pass of the collection; reuses `previous` where a timer pass needs no fresh reading.
TrayModel collect_tray_model(ShellCore& shell, const TrayModel& previous, bool requested);

void set_tray_menu_anchor(ShellCore& shell, double x, double y);
void emit_tray_menu(ShellCore& shell, const TrayModel& model);
void hide_tray_menu(ShellCore& shell);
// The menu window gained or lost the keyboard focus: a loss closes a menu that had it.
void on_tray_menu_focus(ShellCore& shell, bool gained);

// Where the menu window goes for a measured size against its anchor (physical pixels).
struct MenuPlace {
  std::int32_t x, y, width, height;
};
std::expected<MenuPlace, std::string> place_tray_menu(double width, double height, const MenuAnchor& anchor);

// What the menu page's commands reach, bound by the composition root (startup/shell.h); the core
// for the menu's hiding and its entries, which reach most areas.
struct TrayContext {
  ShellCore& core;
  TrayState& tray;
};

// tray_menu_ready, tray_menu_measured, tray_menu_dismiss, tray_menu_command.
std::span<const AreaCommand<TrayContext>> tray_commands();

}  // namespace quorin::desktop
