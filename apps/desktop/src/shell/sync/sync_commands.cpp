#include "shell/sync/sync_commands.h"

#include <array>

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

using Call = CommandCall<SyncCommandsContext>;
constexpr std::array<std::string_view, 2> kChoices{"incoming", "local"};

// The shared steps: the context, the signed-in account, the action, then a wake and "status".
CommandResult run(Call& c,
                  const std::function<std::expected<void, std::string>(SyncPort&, const AccountKey&)>& action) {
  if (!c.area.port) return std::unexpected(std::string("unavailable"));
  TRY(c.area.port->open());
  auto account = c.area.account ? c.area.account->signed_in_account() : std::nullopt;
  if (!account) return std::unexpected(std::string("not_signed_in"));
  if (auto done = action(*c.area.port, account->identity); !done) return std::unexpected(done.error());
  c.area.wake();
  c.area.emit("status");
  return json::Value(nullptr);
}

CommandResult sync_control(Call& c) {
  auto action = c.args.text("action");
  return run(c, [&](SyncPort& port, const AccountKey& account) -> std::expected<void, std::string> {
    if (action == "pause" || action == "resume") return port.set_paused(account, action == "pause");
    if (action == "dismiss") return port.dismiss_notices(account);
    if (action == "now") return {};
    return std::unexpected(std::string("Unknown sync action."));
  });
}

CommandResult sync_resolve(Call& c) {
  auto id = c.args.uuid("id");
  bool incoming = c.args.text("choice") == "incoming";
  return run(c, [&](SyncPort& port, const AccountKey& account) { return port.resolve(account, id, incoming); });
}

}  // namespace

void emit_sync_event(platform::Desktop& desktop, std::string_view kind) {
  if (auto main = desktop.windows().window(kMainLabel)) main->emit("quorin-sync", json::Value{{"kind", kind}}.dump());
}

std::span<const AreaCommand<SyncCommandsContext>> sync_commands() {
  static const std::vector<AreaCommand<SyncCommandsContext>> commands{
      {"sync_control", kMainLabel, Runs::async, {req("action", ArgType::text)}, sync_control, {}},
      {"sync_resolve",
       kMainLabel,
       Runs::async,
       {req("id", ArgType::uuid), choice("choice", kChoices)},
       sync_resolve,
       {}},
  };
  return commands;
}

}  // namespace quorin::desktop
