// The main window's transcript commands: the status, the upload preview and its confirmation,
// turning history off, pages (local, or restored from the cloud), edits and deletions.
#include <array>

#include "bridge/trust.h"
#include "shell/history/history_area.h"
#include "shell/sync/document_client.h"

namespace quorin::desktop {

namespace {

using Call = CommandCall<HistoryContext>;

constexpr std::array<std::string_view, 2> kModes{"future_only", "include_existing"};

std::optional<AccountKey> signed_in(HistoryContext& c) {
  if (!c.account) return std::nullopt;
  auto account = c.account->signed_in_account();
  if (!account) return std::nullopt;
  return account->identity;
}

// The history's failure as the page's code.
std::unexpected<std::string> refused(RemoteError e) {
  return std::unexpected(std::string(api::account_sync::remote_error_name(e)));
}

std::unexpected<std::string> collect_refused(const CollectFailure& failure) {
  return std::unexpected(std::string(api::account_sync::collect_failure_name(failure)));
}

// The history's answer, written as the page reads it.
template <class T, class Write>
CommandResult reply(const HistoryResult<T>& r, Write write) {
  if (!r) return refused(r.error());
  return write(*r);
}

json::Value page_value(const TranscriptPage& page) {
  return json::Value::parse(api::account_sync::transcript_page_json(page));
}

// A change the pass must carry: the task is woken and the page told.
CommandResult changed(HistoryContext& c, json::Value answer, bool wake = true) {
  if (wake && c.wake) c.wake();
  if (c.emit) c.emit("status");
  return answer;
}

// The signed-in account's client with the check of its sign-in.
struct Client {
  AuthorizedRemote authorized;
  AccountKey account;
  HistoryCloud cloud() { return {*authorized.remote, account_still_current_check}; }
  std::function<bool()> account_still_current_check;
};

std::expected<Client, std::string> client(HistoryContext& c) {
  if (!c.account) return std::unexpected(std::string("not_signed_in"));
  auto authorized = authorized_document_client(*c.account, c.documents);
  if (!authorized) return std::unexpected(authorized.error());
  AccountKey account = authorized->account.identity;
  auto check = account_still_current(*c.account, authorized->account);
  return Client{std::move(*authorized), std::move(account), std::move(check)};
}

#define HISTORY(c)                                                           \
  if (!(c).area.history) return std::unexpected(std::string("unavailable")); \
  auto& history = *(c).area.history

CommandResult transcript_status(Call& c) {
  HISTORY(c);
  auto account = signed_in(c.area);
  if (!account) return json::Value(nullptr);
  return reply(history.status(*account), [](const HistoryStatus& status) {
    return json::Value::parse(api::account_sync::history_status_json(status));
  });
}

CommandResult transcript_preview(Call& c) {
  HISTORY(c);
  if (auto collected = history.collect_candidates(); !collected) return collect_refused(collected.error());
  auto made = TRY(client(c.area));
  auto mode = api::account_sync::history_mode_from_name(c.args.text("mode"));
  if (!mode) return refused(RemoteError::invalid_response);
  return reply(history.preview(made.account, made.cloud(), *mode), api::account_sync::history_preview_json);
}

CommandResult transcript_confirm(Call& c) {
  HISTORY(c);
  if (auto collected = history.collect_candidates(); !collected) return collect_refused(collected.error());
  auto made = TRY(client(c.area));
  if (auto done = history.confirm(made.account, made.cloud(), c.args.uuid("id"), c.args.text("trust")); !done)
    return refused(done.error());
  return changed(c.area, nullptr);
}

CommandResult transcript_turn_off(Call& c) {
  HISTORY(c);
  auto made = TRY(client(c.area));
  if (auto done = history.turn_off(made.account, made.cloud()); !done) return refused(done.error());
  return changed(c.area, nullptr, false);
}

CommandResult transcript_page(Call& c) {
  HISTORY(c);
  std::optional<Uuid> after;
  if (c.args.get("after")) after = c.args.uuid("after");
  if (c.args.boolean("restore")) {
    auto made = TRY(client(c.area));
    return reply(history.restore_page(made.account, made.cloud(), after), page_value);
  }
  auto account = signed_in(c.area);
  return reply(history.page(account ? &*account : nullptr, after), page_value);
}

CommandResult transcript_edit(Call& c) {
  HISTORY(c);
  auto account = signed_in(c.area);
  if (!account) return std::unexpected(std::string("not_signed_in"));
  auto id = history.edit(*account, c.args.uuid("parent"), c.args.text("text"));
  if (!id) return refused(id.error());
  return changed(c.area, id->str());
}

CommandResult transcript_delete(Call& c) {
  HISTORY(c);
  auto account = signed_in(c.area);
  if (!account) return std::unexpected(std::string("not_signed_in"));
  if (auto done = history.remove(*account, c.args.uuid("id")); !done) return refused(done.error());
  return changed(c.area, nullptr);
}

CommandResult transcript_dismiss_set_aside(Call& c) {
  HISTORY(c);
  auto account = signed_in(c.area);
  if (!account) return std::unexpected(std::string("not_signed_in"));
  if (auto done = history.dismiss_set_aside(*account); !done) return refused(done.error());
  return changed(c.area, nullptr, false);
}

#undef HISTORY

}  // namespace

std::span<const AreaCommand<HistoryContext>> transcript_commands() {
  using enum ArgType;
  auto async = Runs::async;
  constexpr std::string_view M = kMainLabel;
  static const std::vector<AreaCommand<HistoryContext>> commands{
      {"transcript_status", M, async, {}, transcript_status, {}},
      {"transcript_preview", M, async, {choice("mode", kModes, false)}, transcript_preview, {}},
      {"transcript_confirm", M, async, {req("id", uuid), req("trust", text)}, transcript_confirm, {}},
      {"transcript_turn_off", M, async, {}, transcript_turn_off, {}},
      {"transcript_page", M, async, {opt("after", uuid), req("restore", boolean)}, transcript_page, {}},
      {"transcript_edit", M, async, {req("parent", uuid), req("text", text)}, transcript_edit, {}},
      {"transcript_delete", M, async, {req("id", uuid)}, transcript_delete, {}},
      {"transcript_dismiss_set_aside", M, async, {}, transcript_dismiss_set_aside, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
