#include "shell/account/account_commands.h"

#include <array>

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

using Call = CommandCall<AccountContext>;

constexpr std::array<std::string_view, 3> kLocalCopy{"leave", "keep", "remove"};

std::unexpected<std::string> refused(SignInError e) { return std::unexpected(std::string(name_of(e))); }

CommandResult done(const Result<void, SignInError>& r) {
  if (!r) return refused(r.error());
  return json::Value(nullptr);
}

LocalCopy local_copy(const Call& c) {
  auto choice = c.args.optional_text("localCopy");
  if (choice == "keep") return LocalCopy::keep;
  if (choice == "remove") return LocalCopy::remove;
  return LocalCopy::leave;
}

// Every command needs the service; before start-up made it there is none to ask.
#define ACCOUNT_SERVICE(c)                                         \
  if (!(c).area.service) return refused(SignInError::unavailable); \
  auto& service = *(c).area.service

CommandResult account_snapshot(Call& c) {
  ACCOUNT_SERVICE(c);
  return json::Value::parse(service.snapshot_json());
}

CommandResult account_sign_in(Call& c) {
  ACCOUNT_SERVICE(c);
  return done(service.start_sign_in(c.args.uuid("attemptId"), false));
}

CommandResult account_reauthenticate(Call& c) {
  ACCOUNT_SERVICE(c);
  return done(service.start_sign_in(c.args.uuid("attemptId"), true));
}

CommandResult account_cancel_sign_in(Call& c) {
  ACCOUNT_SERVICE(c);
  service.cancel_sign_in(c.args.uuid("attemptId"));
  return json::Value(nullptr);
}

CommandResult account_sign_out(Call& c) {
  ACCOUNT_SERVICE(c);
  auto out = service.sign_out();
  Result<void, SignInError> copy;
  if (out.account) copy = service.run_local_copy_choice(*out.account, local_copy(c));
  if (out.vault_failed) return refused(SignInError::unavailable);
  return done(copy);
}

CommandResult account_switch(Call& c) {
  ACCOUNT_SERVICE(c);
  return done(service.switch_account(c.args.uuid("attemptId"), local_copy(c)));
}

CommandResult account_local_copy(Call& c) {
  ACCOUNT_SERVICE(c);
  auto counts = service.local_copy_summary();
  if (!counts) return refused(counts.error());
  return json::Value{{"items", counts->first}, {"unsynced", counts->second}};
}

CommandResult account_tasks(Call& c) {
  ACCOUNT_SERVICE(c);
  return json::Value{{"configured", service.account_service_configured()}, {"unfinished", service.unfinished_tasks()}};
}

CommandResult account_sensitive(Call& c) {
  ACCOUNT_SERVICE(c);
  auto action = read_cleanup_action(c.args.value("action"));
  if (!action) return refused(SignInError::unavailable);
  auto started = service.account_sensitive_action(c.args.uuid("attemptId"), *action, local_copy(c));
  if (!started) return refused(started.error());
  return json::Value(started->str());
}

#undef ACCOUNT_SERVICE

}  // namespace

std::span<const AreaCommand<AccountContext>> account_commands() {
  using enum ArgType;
  auto async = Runs::async;
  constexpr std::string_view M = kMainLabel;
  static const std::vector<AreaCommand<AccountContext>> commands{
      {"account_snapshot", M, async, {}, account_snapshot, {}},
      {"account_sign_in", M, async, {req("attemptId", uuid)}, account_sign_in, {}},
      {"account_reauthenticate", M, async, {req("attemptId", uuid)}, account_reauthenticate, {}},
      {"account_cancel_sign_in", M, async, {req("attemptId", uuid)}, account_cancel_sign_in, {}},
      {"account_sign_out", M, async, {choice("localCopy", kLocalCopy, true)}, account_sign_out, {}},
      {"account_switch", M, async, {req("attemptId", uuid), choice("localCopy", kLocalCopy, true)}, account_switch, {}},
      {"account_local_copy", M, async, {}, account_local_copy, {}},
      {"account_tasks", M, async, {}, account_tasks, {}},
      {"account_sensitive",
       M,
       async,
       {req("attemptId", uuid), req("action", json), choice("localCopy", kLocalCopy, true)},
       account_sensitive,
       {}},
  };
  return commands;
}

}  // namespace quorin::desktop
