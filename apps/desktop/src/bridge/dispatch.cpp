#include "bridge/dispatch.h"

#include <exception>

#include "bridge/command_table.h"
#include "bridge/trust.h"
#include "lib/log.h"
#include "shell/core/async_runtime.h"

namespace quorin::desktop {

namespace {

CommandResult run_body(const BoundCommand& command, const platform::PageCall& call) {
  auto args = TRY(read_command_args(command.name, command.args, call.args_json));
  TRY(ensure_trusted_window(*call.window, command.window));
  if (!command.body) return std::unexpected(std::string(command.unavailable));
  try {
    return command.body(*call.window, args);
  } catch (const std::exception& e) {
    log::error("command {} failed: {}", command.name, e.what());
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

void guard_invoke(const CommandTable& commands, AsyncRuntime& runtime, platform::PageCall call) {
  if (!call.window || !call.answer) {
    if (call.answer) call.answer->fail(kUntrustedDocument);
    return;
  }
  if (!is_command_allowed(call.command, *call.window)) {
    call.answer->fail(command_refusal(call.command, *call.window));
    return;
  }
  if (!dispatch_command(commands, runtime, call)) call.answer->fail("Command " + call.command + " not found.");
}

bool dispatch_command(const CommandTable& commands, AsyncRuntime& runtime, platform::PageCall call) {
  const BoundCommand* command = commands.find(call.command);
  if (!command) return false;
  if (command->runs == Runs::loop) {
    answer(call, run_body(*command, call));
  } else {
    runtime.spawn([command, call = std::move(call)] { answer(call, run_body(*command, call)); });
  }
  return true;
}

}  // namespace quorin::desktop
