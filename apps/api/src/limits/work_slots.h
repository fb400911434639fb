#pragma once
// Work and queue permits, always taken without waiting.
#include <atomic>
#include <memory>
#include <optional>

#include "lib/api_error.h"
#include "lib/sync.h"
#include "limits/limits.h"

namespace quorin::api {

// Provider warm-ups in flight at once; one that finds none free is skipped, never queued.
inline constexpr std::uint64_t kWarmupConcurrency = 4;

struct WorkSlots {
  TrySemaphore server_work;
  std::shared_ptr<std::atomic<std::uint64_t>> pending_jobs;
  Limits limits;
  TrySemaphore warmups{kWarmupConcurrency};  // shared by every text engine of the service
};

struct ScopedWorkSlots {
  std::shared_ptr<WorkSlots> parent;
  std::shared_ptr<TrySemaphore> device_work;
  std::shared_ptr<TrySemaphore> recognition_slot;
};

struct WorkPermits {
  TrySemaphore::Permit server;
  TrySemaphore::Permit recognition;
};

// One pending job's place in the queue; dropping it gives the place back.
class PendingJobSlot {
 public:
  PendingJobSlot() = default;
  explicit PendingJobSlot(std::shared_ptr<std::atomic<std::uint64_t>> counter) : counter_(std::move(counter)) {}
  PendingJobSlot(PendingJobSlot&& o) noexcept = default;
  PendingJobSlot& operator=(PendingJobSlot&& o) noexcept {
    release();
    counter_ = std::move(o.counter_);
    return *this;
  }
  ~PendingJobSlot() { release(); }
  explicit operator bool() const { return counter_ != nullptr; }

 private:
  void release() {
    if (counter_) counter_->fetch_sub(1);
    counter_.reset();
  }
  std::shared_ptr<std::atomic<std::uint64_t>> counter_;
};

std::shared_ptr<WorkSlots> create_work_slots(const Limits& limits);
ScopedWorkSlots create_scoped_work_slots(std::shared_ptr<WorkSlots> parent);
std::optional<WorkPermits> try_acquire_work_permits(const ScopedWorkSlots& slots);
// Takes a pending-job slot; without force, a full queue is refused.
ApiResult<PendingJobSlot> server_queue_full_error(const std::shared_ptr<WorkSlots>& slots, bool force);

}  // namespace quorin::api
