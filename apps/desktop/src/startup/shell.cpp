// The composition: every area's part and context in one shell.
#include "startup/shell.h"

namespace quorin::desktop {

Shell::Shell(platform::Desktop& d, AsyncRuntime& r) : ShellCore(d, r), commands(area_commands(this)) {}

}  // namespace quorin::desktop
