#pragma once
// Settings and dictionary sync as the shell's sync task and commands reach it. Start-up defines it
// over the service's sync context (startup/sync_port.cpp); tests use a fake.
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "account_sync/remote.h"
#include "lib/uuid.h"

namespace quorin::desktop {

struct SyncAccount {
  std::string project_id;
  std::string uid;
  bool operator==(const SyncAccount&) const = default;
};

enum class SyncStep : std::uint8_t { skipped, completed, failed, local_error };

class SyncPort {
 public:
  virtual ~SyncPort() = default;
  // Opens the service's sync context at its first use (settling a change a crash interrupted);
  // false while it cannot be opened.
  virtual bool open() = 0;
  // The account step of one pass, under the account lock.
  virtual SyncStep account_step(const SyncAccount& account, api::account_sync::SyncRemote& remote,
                                const std::function<bool()>& still_current) = 0;
  virtual void signed_out(const SyncAccount& account) = 0;
  // The commands' changes; the error is the sentence the page shows.
  virtual std::expected<void, std::string> set_paused(const SyncAccount& account, bool paused) = 0;
  virtual std::expected<void, std::string> dismiss_notices(const SyncAccount& account) = 0;
  virtual std::expected<void, std::string> resolve(const SyncAccount& account, const Uuid& id, bool incoming) = 0;
  // Two counters: changes applied to the device from synced or imported data, and every saved
  // change of the service's data. Each wait returns once its counter passed `seen`, or on a stop.
  virtual std::uint64_t applied() const = 0;
  virtual std::uint64_t wait_applied(std::uint64_t seen, std::stop_token stop) = 0;
  virtual std::uint64_t local() const = 0;
  virtual std::uint64_t wait_local(std::uint64_t seen, std::stop_token stop) = 0;
};

}  // namespace quorin::desktop
