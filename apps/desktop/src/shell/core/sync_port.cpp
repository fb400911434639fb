#include "shell/core/sync_port.h"

namespace quorin::desktop {
namespace {

std::unexpected<std::string> unavailable() { return std::unexpected(std::string("unavailable")); }

}  // namespace

PortReply SyncPort::portable_status(const std::optional<AccountKey>&) { return unavailable(); }
std::expected<std::string, std::string> SyncPort::portable_export() { return unavailable(); }
PortReply SyncPort::portable_preview(std::string_view, const std::vector<std::string>&, bool) { return unavailable(); }
PortReply SyncPort::portable_apply(const Uuid&, const ImportChoices&) { return unavailable(); }
std::expected<void, std::string> SyncPort::portable_discard(const Uuid&) { return unavailable(); }
PortReply SyncPort::portable_rollback(const Uuid&, const Uuid&, std::uint64_t) { return unavailable(); }
std::expected<void, std::string> SyncPort::portable_theme(const std::string&, const std::string&) {
  return unavailable();
}
PortReply SyncPort::sync_preview(const AccountKey&, api::account_sync::SyncRemote&, const std::vector<std::string>&,
                                 bool) {
  return unavailable();
}
PortReply SyncPort::sync_confirm(const AccountKey&, api::account_sync::SyncRemote&, const std::function<bool()>&,
                                 const Uuid&, const ImportChoices&) {
  return unavailable();
}
std::expected<void, std::string> SyncPort::sync_turn_off(const AccountKey&, api::account_sync::SyncRemote&,
                                                         const std::string&) {
  return unavailable();
}

}  // namespace quorin::desktop
