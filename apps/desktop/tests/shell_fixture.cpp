#include "shell_fixture.h"

#include "bridge/dispatch.h"

namespace quorin::desktop::testing {

void ShellFixture::guard(platform::PageCall call) { guard_invoke(shell->commands, runtime, std::move(call)); }

}  // namespace quorin::desktop::testing
