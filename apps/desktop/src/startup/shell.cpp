// The composition, and the areas' accessors onto it: every ShellCore is a Shell.
#include "startup/shell.h"

#include "shell/session/shell_relay.h"

namespace quorin::desktop {

namespace {
Shell& whole(ShellCore& core) { return static_cast<Shell&>(core); }
}  // namespace

Shell::Shell(platform::Desktop& d, AsyncRuntime& r) : ShellCore(d, r), commands(area_commands(this)) {}

Scheduler& scheduler_part(ShellCore& shell) { return whole(shell).scheduler; }
std::shared_ptr<PreferencesArea>& preferences_part(ShellCore& shell) { return whole(shell).preferences; }
QuitContext& quit_context(ShellCore& shell) { return whole(shell).quit_context; }
SessionState& session_part(ShellCore& shell) { return whole(shell).session; }
SessionContext& session_context(ShellCore& shell) { return whole(shell).session_context; }
SystemContext& system_context(ShellCore& shell) { return whole(shell).system_context; }
std::vector<std::jthread>& relays_part(ShellCore& shell) { return whole(shell).relays; }
ShortcutState& shortcuts_part(ShellCore& shell) { return whole(shell).shortcuts; }
TrayState& tray_part(ShellCore& shell) { return whole(shell).tray; }
PanelRecovery& panel_recovery_part(ShellCore& shell) { return whole(shell).panel_recovery; }
WindowPlacement& window_place_part(ShellCore& shell) { return whole(shell).window_place; }

}  // namespace quorin::desktop
