#pragma once
// The command bridge: every page call passes the trust rule, then its arguments are read and its
// body runs, on the UI thread or as a task of the shell's runtime.
#include "quorin/platform/desktop.h"

namespace quorin::desktop {

class AsyncRuntime;
class CommandTable;

// The invoke handler: refuses with "Untrusted document." unless the calling window shows its own
// page and may call the command; a trusted page naming no command is told so.
void guard_invoke(const CommandTable& commands, AsyncRuntime& runtime, platform::PageCall call);
// Runs a command already found trusted; false for a name no command has. `commands` and `runtime`
// outlive the async bodies.
bool dispatch_command(const CommandTable& commands, AsyncRuntime& runtime, platform::PageCall call);

}  // namespace quorin::desktop
