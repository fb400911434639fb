#pragma once
// The command bridge: every page call passes the trust rule, then its arguments are read and its
// body runs, on the UI thread or as a task of the shell's runtime.
#include "quorin/platform/desktop.h"

namespace quorin::desktop {

struct ShellCore;

// The invoke handler: refuses with "Untrusted document." unless the calling window shows its own
// page and may call the command.
void guard_invoke(ShellCore& shell, platform::PageCall call);
// Runs a command already found trusted; false for a name no command has.
bool dispatch_command(ShellCore& shell, platform::PageCall call);

}  // namespace quorin::desktop
