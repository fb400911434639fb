#pragma once
// The tray icon and its menu window.
namespace quorin::desktop {

struct TrayState {
  // The icon is shown, so a hidden main window can be brought back from it.
  bool installed{false};
};

}  // namespace quorin::desktop
