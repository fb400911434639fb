#pragma once
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "shell/core/sync_port.h"

namespace quorin::desktop::testing {

// Settings and dictionary sync that records its account steps and sign-outs and answers each step
// with `answer`; the commands' changes succeed and the portable ones are the port's "unavailable".
// Its two change counters are raised by the test, as the service's change signals are.
class FakeSync final : public SyncPort {
 public:
  struct Counter {
    mutable std::mutex m;
    std::condition_variable_any cv;
    std::uint64_t value{0};
    void raise();
    std::uint64_t get() const;
    std::uint64_t wait(std::uint64_t seen, std::stop_token stop);
  };
  std::mutex m;  // guards the records below
  SyncStep answer{SyncStep::completed};
  std::vector<AccountKey> steps, signed_out_accounts;
  std::expected<void, std::string> opening;  // what `open` answers
  Counter applied_changes, local_changes;
  std::function<void()> during_step;  // runs at the start of each account step

  std::expected<void, std::string> open() override { return opening; }
  SyncStep account_step(const AccountKey& account, api::account_sync::SyncRemote& remote,
                        const std::function<bool()>& still_current) override;
  void signed_out(const AccountKey& account) override;
  std::expected<void, std::string> set_paused(const AccountKey&, bool) override { return {}; }
  std::expected<void, std::string> dismiss_notices(const AccountKey&) override { return {}; }
  std::expected<void, std::string> resolve(const AccountKey&, const Uuid&, bool) override { return {}; }
  std::uint64_t applied() const override { return applied_changes.get(); }
  std::uint64_t wait_applied(std::uint64_t seen, std::stop_token stop) override {
    return applied_changes.wait(seen, stop);
  }
  std::uint64_t local() const override { return local_changes.get(); }
  std::uint64_t wait_local(std::uint64_t seen, std::stop_token stop) override { return local_changes.wait(seen, stop); }
};

}  // namespace quorin::desktop::testing
