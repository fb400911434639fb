#include "lib/sync.h"

namespace quorin {

void TrySemaphore::Permit::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->m);
    state_->available += count_;
  }
  state_.reset();
}

std::optional<TrySemaphore::Permit> TrySemaphore::try_acquire(std::uint64_t n) {
  std::lock_guard lock(state_->m);
  if (state_->available < n) return std::nullopt;
  state_->available -= n;
  return Permit(state_, n);
}

std::uint64_t TrySemaphore::available() const {
  std::lock_guard lock(state_->m);
  return state_->available;
}

void FifoMutex::lock() {
  std::unique_lock l(m_);
  auto ticket = next_ticket_++;
  cv_.wait(l, [&] { return serving_ == ticket; });
}

bool FifoMutex::try_lock() {
  std::lock_guard l(m_);
  if (serving_ != next_ticket_) return false;
  ++next_ticket_;
  return true;
}

void FifoMutex::unlock() {
  {
    std::lock_guard l(m_);
    ++serving_;
  }
  cv_.notify_all();
}

void Notify::notify_one() {
  {
    std::lock_guard l(m_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool Notify::wait(std::stop_token stop, std::optional<std::chrono::steady_clock::duration> timeout) {
  std::unique_lock l(m_);
  bool got =
      timeout ? cv_.wait_for(l, stop, *timeout, [&] { return permit_; }) : cv_.wait(l, stop, [&] { return permit_; });
  if (got) permit_ = false;
  return got;
}

}  // namespace quorin
