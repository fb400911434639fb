#pragma once
// Settings and dictionary sync as the shell's sync task and commands reach it. Start-up defines it
// over the service's sync context (startup/sync_port.cpp); tests use a fake.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "account_sync/remote.h"
#include "lib/uuid.h"
#include "shell/core/account_key.h"
#include "shell/core/portable_port.h"

namespace quorin::desktop {

enum class SyncStep : std::uint8_t { skipped, completed, failed, local_error };

class SyncPort {
 public:
  virtual ~SyncPort() = default;
  // Opens the service's sync context at its first use (settling a change a crash interrupted);
  // while it cannot be opened, the context's own message.
  virtual std::expected<void, std::string> open() = 0;
  // The account step of one pass, under the account lock.
  virtual SyncStep account_step(const AccountKey& account, api::account_sync::SyncRemote& remote,
                                const std::function<bool()>& still_current) = 0;
  virtual void signed_out(const AccountKey& account) = 0;
  // The commands' changes; the error is the sentence the page shows.
  virtual std::expected<void, std::string> set_paused(const AccountKey& account, bool paused) = 0;
  virtual std::expected<void, std::string> dismiss_notices(const AccountKey& account) = 0;
  virtual std::expected<void, std::string> resolve(const AccountKey& account, const Uuid& id, bool incoming) = 0;

  // The first sync with the signed-in account, and turning a category off on every device; the
  // preview and the receipt are records, the error the text the page shows. A port without
  // them answers "unavailable".
  virtual std::expected<FirstSyncPreview, std::string> sync_preview(const AccountKey& account,
                                                                    api::account_sync::SyncRemote& remote,
                                                                    const std::vector<std::string>& categories,
                                                                    bool restore_and_sync);
  virtual std::expected<ImportReceipt, std::string> sync_confirm(const AccountKey& account,
                                                                 api::account_sync::SyncRemote& remote,
                                                                 const std::function<bool()>& still_current,
                                                                 const Uuid& import_id, const ImportChoices& choices);
  virtual std::expected<void, std::string> sync_turn_off(const AccountKey& account,
                                                         api::account_sync::SyncRemote& remote,
                                                         const std::string& category);

  // Two counters: changes applied to the device from synced or imported data, and every saved
  // change of the service's data. Each wait returns once its counter passed `seen`, or on a stop.
  virtual std::uint64_t applied() const = 0;
  virtual std::uint64_t wait_applied(std::uint64_t seen, std::stop_token stop) = 0;
  virtual std::uint64_t local() const = 0;
  virtual std::uint64_t wait_local(std::uint64_t seen, std::stop_token stop) = 0;
};

}  // namespace quorin::desktop
