#include "bridge/dispatch.h"

#include <exception>

#include "bridge/command_table.h"
#include "bridge/trust.h"
#include "lib/log.h"
#include "shell/core/shell_core.h"

namespace quorin::desktop {

namespace {

CommandResult run_body(const CommandSpec& spec, ShellCore& shell, const platform::PageCall& call) {
  auto args = TRY(read_command_args(spec.name, spec.args, call.args_json));
  TRY(ensure_trusted_window(*call.window, spec.window));
  if (!spec.body) return std::unexpected(std::string(spec.unavailable));
  CommandContext context{*call.window, shell, args};
  try {
    return spec.body(context);
  } catch (const std::exception& e) {
    log::error("command {} failed: {}", spec.name, e.what());
    return std::unexpected("The command could not finish. Try again.");
  }
}

void answer(const platform::PageCall& call, const CommandResult& result) {
  if (result)
    call.answer->ok(result->dump(-1, ' ', false, json::Value::error_handler_t::replace));
  else
    call.answer->fail(result.error());
}

}  // namespace

void guard_invoke(ShellCore& shell, platform::PageCall call) {
  if (!call.window || !call.answer || !is_command_allowed(call.command, *call.window)) {
    if (call.answer) call.answer->fail(kUntrustedDocument);
    return;
  }
  if (!dispatch_command(shell, call)) call.answer->fail("Command " + call.command + " not found.");
}

bool dispatch_command(ShellCore& shell, platform::PageCall call) {
  const CommandSpec* spec = find_command(call.command);
  if (!spec) return false;
  if (spec->runs == Runs::loop) {
    answer(call, run_body(*spec, shell, call));
  } else {
    shell.runtime.spawn([spec, &shell, call = std::move(call)] { answer(call, run_body(*spec, shell, call)); });
  }
  return true;
}

}  // namespace quorin::desktop
