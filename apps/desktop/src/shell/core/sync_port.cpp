#include "shell/core/sync_port.h"

namespace quorin::desktop {
namespace {

std::unexpected<std::string> unavailable() { return std::unexpected(std::string("unavailable")); }

}  // namespace

std::expected<FirstSyncPreview, std::string> SyncPort::sync_preview(const AccountKey&, api::account_sync::SyncRemote&,
                                                                    const std::vector<std::string>&, bool) {
  return unavailable();
}
std::expected<ImportReceipt, std::string> SyncPort::sync_confirm(const AccountKey&, api::account_sync::SyncRemote&,
                                                                 const std::function<bool()>&, const Uuid&,
                                                                 const ImportChoices&) {
  return unavailable();
}
std::expected<void, std::string> SyncPort::sync_turn_off(const AccountKey&, api::account_sync::SyncRemote&,
                                                         const std::string&) {
  return unavailable();
}

}  // namespace quorin::desktop
