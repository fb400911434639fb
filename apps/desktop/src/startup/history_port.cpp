#include "startup/history_port.h"

namespace quorin::desktop {
namespace {

api::history::AccountIdentity identity(const HistoryAccount& account) { return {account.project_id, account.uid}; }

std::string code(api::history::RemoteError e) { return std::string(api::account_sync::remote_error_name(e)); }

}  // namespace

std::uint64_t ServiceHistoryPort::account_slot(const HistoryAccount& account) {
  return api::history::history_account_slot(*service_, identity(account));
}

std::expected<void, std::string> ServiceHistoryPort::unjoin(const HistoryAccount& account) {
  auto done = api::history::unjoin_history_state(*service_, identity(account));
  if (!done) return std::unexpected(code(done.error()));
  return {};
}

std::expected<std::string, std::string> ServiceHistoryPort::status(const HistoryAccount& account) {
  auto status = api::history::history_status(*service_, identity(account));
  if (!status) return std::unexpected(code(status.error()));
  return api::history::history_status_json(*status);
}

std::shared_ptr<api::history::HistoryService> make_history_service(const std::filesystem::path& data_root) {
  return std::make_shared<api::history::HistoryService>(data_root / "State" / "account-history",
                                                        data_root / "Accounts");
}

}  // namespace quorin::desktop
