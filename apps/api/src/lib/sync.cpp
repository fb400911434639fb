#include "lib/sync.h"

#include <quorin/platform/process.h>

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

bool SerialTasks::forked() const {
  auto started = started_in_.load();
  return started != 0 && started != platform::current_process_id();
}

SerialTasks::~SerialTasks() {
  if (!thread_) return;
  if (forked()) {
    (void)thread_.release();  // the parent's thread: this process cannot join it
    return;
  }
  drain();
  thread_->join();
}

void SerialTasks::post(std::function<void()> task) {
  if (forked()) {
    try {
      task();
    } catch (...) {
    }
    return;
  }
  {
    std::lock_guard lock(m_);
    tasks_.push_back(std::move(task));
    ++posted_;
    if (!running_) {
      // The runner of the last tasks has ended (it let go of the lock for good) or none was started.
      if (thread_) thread_->join();
      started_in_ = platform::current_process_id();
      running_ = true;
      thread_ = std::make_unique<std::jthread>([this] { run(); });
    }
  }
  cv_.notify_all();
}

void SerialTasks::drain() {
  if (forked()) return;
  std::unique_lock lock(m_);
  if (thread_ && thread_->get_id() == std::this_thread::get_id()) return;
  const auto target = posted_;
  cv_.wait(lock, [&] { return done_ >= target; });
}

void SerialTasks::run() {
  std::unique_lock lock(m_);
  // Ends once nothing is left, so that no thread stays behind idle (a forked child, or a test that
  // forks, would find it there); the next task starts another.
  while (!tasks_.empty()) {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
    lock.lock();
    ++done_;
    cv_.notify_all();
  }
  running_ = false;
}

}  // namespace quorin
