#include "limits/work_slots.h"

namespace quorin::api {

std::shared_ptr<WorkSlots> create_work_slots(const Limits& limits) {
  return std::make_shared<WorkSlots>(
      WorkSlots{TrySemaphore(limits.work_concurrency), std::make_shared<std::atomic<std::uint64_t>>(0), limits});
}

ScopedWorkSlots create_scoped_work_slots(std::shared_ptr<WorkSlots> parent) {
  auto device = std::make_shared<TrySemaphore>(parent->limits.device_work_concurrency);
  return ScopedWorkSlots{std::move(parent), std::move(device), std::make_shared<TrySemaphore>(1)};
}

std::optional<WorkPermits> try_acquire_work_permits(const ScopedWorkSlots& slots) {
  auto recognition = slots.recognition_slot->try_acquire();
  if (!recognition) return std::nullopt;
  auto server = slots.parent->server_work.try_acquire();
  if (!server) return std::nullopt;  // the recognition permit goes back with `recognition`
  return WorkPermits{std::move(*server), std::move(*recognition)};
}

ApiResult<PendingJobSlot> server_queue_full_error(const std::shared_ptr<WorkSlots>& slots, bool force) {
  auto& counter = *slots->pending_jobs;
  if (force) {
    counter.fetch_add(1);
    return PendingJobSlot(slots->pending_jobs);
  }
  auto current = counter.load();
  do {
    if (current >= slots->limits.max_pending_jobs)
      return std::unexpected(
          ApiError::transient(ErrorCode::rate_limited, "Server queue is full; retry from saved audio."));
  } while (!counter.compare_exchange_weak(current, current + 1));
  return PendingJobSlot(slots->pending_jobs);
}

}  // namespace quorin::api
