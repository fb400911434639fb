#pragma once
// The sync port over the service's one sync context and its change counters.
#include "shell/core/sync_port.h"

namespace quorin::desktop {

class ServiceSyncPort final : public SyncPort {
 public:
  bool open() override;
  SyncStep account_step(const SyncAccount& account, api::account_sync::SyncRemote& remote,
                        const std::function<bool()>& still_current) override;
  void signed_out(const SyncAccount& account) override;
  std::expected<void, std::string> set_paused(const SyncAccount& account, bool paused) override;
  std::expected<void, std::string> dismiss_notices(const SyncAccount& account) override;
  std::expected<void, std::string> resolve(const SyncAccount& account, const Uuid& id, bool incoming) override;
  std::uint64_t applied() const override;
  std::uint64_t wait_applied(std::uint64_t seen, std::stop_token stop) override;
  std::uint64_t local() const override;
  std::uint64_t wait_local(std::uint64_t seen, std::stop_token stop) override;
};

}  // namespace quorin::desktop
