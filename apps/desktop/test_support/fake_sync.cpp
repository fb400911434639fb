#include "fake_sync.h"

namespace quorin::desktop::testing {

void FakeSync::Counter::raise() {
  {
    std::lock_guard l(m);
    ++value;
  }
  cv.notify_all();
}

std::uint64_t FakeSync::Counter::get() const {
  std::lock_guard l(m);
  return value;
}

std::uint64_t FakeSync::Counter::wait(std::uint64_t seen, std::stop_token stop) {
  std::unique_lock l(m);
  cv.wait(l, stop, [&] { return value != seen; });
  return value;
}

SyncStep FakeSync::account_step(const AccountKey& account, api::account_sync::SyncRemote&,
                                const std::function<bool()>&) {
  if (during_step) during_step();
  std::lock_guard l(m);
  steps.push_back(account);
  return answer;
}

void FakeSync::signed_out(const AccountKey& account) {
  std::lock_guard l(m);
  signed_out_accounts.push_back(account);
}

}  // namespace quorin::desktop::testing
