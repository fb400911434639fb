#pragma once
// The sync and portable-file ports over the service's one sync context and its change counters.
#include "shell/core/portable_port.h"
#include "shell/core/sync_port.h"

namespace quorin::desktop {

class ServiceSyncPort final : public SyncPort {
 public:
  std::expected<void, std::string> open() override;
  SyncStep account_step(const AccountKey& account, api::account_sync::SyncRemote& remote,
                        const std::function<bool()>& still_current) override;
  void signed_out(const AccountKey& account) override;
  std::expected<void, std::string> set_paused(const AccountKey& account, bool paused) override;
  std::expected<void, std::string> dismiss_notices(const AccountKey& account) override;
  std::expected<void, std::string> resolve(const AccountKey& account, const Uuid& id, bool incoming) override;
  std::expected<FirstSyncPreview, std::string> sync_preview(const AccountKey& account,
                                                            api::account_sync::SyncRemote& remote,
                                                            const std::vector<std::string>& categories,
                                                            bool restore_and_sync) override;
  std::expected<ImportReceipt, std::string> sync_confirm(const AccountKey& account,
                                                         api::account_sync::SyncRemote& remote,
                                                         const std::function<bool()>& still_current,
                                                         const Uuid& import_id, const ImportChoices& choices) override;
  std::expected<void, std::string> sync_turn_off(const AccountKey& account, api::account_sync::SyncRemote& remote,
                                                 const std::string& category) override;
  std::uint64_t applied() const override;
  std::uint64_t wait_applied(std::uint64_t seen, std::stop_token stop) override;
  std::uint64_t local() const override;
  std::uint64_t wait_local(std::uint64_t seen, std::stop_token stop) override;
};

class ServicePortablePort final : public PortablePort {
 public:
  std::expected<void, std::string> open() override;
  std::expected<PortableStatus, std::string> portable_status(const std::optional<AccountKey>& account) override;
  std::expected<std::string, std::string> portable_export() override;
  std::expected<ImportPreview, std::string> portable_preview(std::string_view bytes,
                                                             const std::vector<std::string>& categories,
                                                             bool replace_selected) override;
  std::expected<ImportReceipt, std::string> portable_apply(const Uuid& import_id,
                                                           const ImportChoices& choices) override;
  std::expected<void, std::string> portable_discard(const Uuid& import_id) override;
  std::expected<ImportReceipt, std::string> portable_rollback(const Uuid& import_id, const Uuid& snapshot_id,
                                                              std::uint64_t expected_revision) override;
  std::expected<void, std::string> portable_theme(const std::string& id, const std::string& kind) override;
  std::expected<void, std::string> portable_dismiss_journal_notice() override;
};

}  // namespace quorin::desktop
