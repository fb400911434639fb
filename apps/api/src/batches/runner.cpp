#include "batches/runner.h"

#include <thread>

#include "batches/processing.h"
#include "lib/log.h"

namespace quorin::api {

namespace {

// The outcome of the item in progress, filled by its own thread.
struct ItemTask {
  std::mutex m;
  std::optional<ApiResult<BatchVersion>> outcome;
  bool done() {
    std::lock_guard held(m);
    return outcome.has_value();
  }
};

// A read or save of the batch failed: leave it paused for an explicit resume when that can be
// saved, and free the slot.
void stop_run(const BatchContext& context, const Uuid& id) {
  log::warn("Historical batch stopped; explicit recovery is required.");
  auto& store = *context.store;
  {
    std::lock_guard held(store.lock);
    if (auto batch = read_batch_record(store, id); batch && batch->state == "running") {
      batch->state = "paused";
      (void)save_batch_results(store, *batch);
    }
  }
  store.set_active(std::nullopt);
}

void end_run(const BatchContext& context) { context.store->set_active(std::nullopt); }

// The batch while it still runs. Otherwise the lock is released and the run ends, by stopping
// when the batch cannot be read.
std::optional<Batch> still_running(const BatchContext& context, const Uuid& id, std::unique_lock<FifoMutex>& held) {
  auto batch = read_batch_record(*context.store, id);
  if (batch && batch->state == "running") return std::move(*batch);
  held.unlock();
  if (batch)
    end_run(context);
  else
    stop_run(context, id);
  return std::nullopt;
}

}  // namespace

ApiResult<Batch> start_batch(const BatchContext& context, const Uuid& id, const BatchStart& start) {
  auto& store = *context.store;
  std::lock_guard held(store.lock);
  std::lock_guard run(store.active_run_lock);
  auto batch = TRY(read_batch_record(store, id));
  if (batch.state == "running" && store.active_run == id) return batch;
  if (batch.state != "planned" && batch.state != "paused")
    return std::unexpected(invalid_batch_request("Only a planned or paused batch can start."));
  if (batch.paid_work && !start.acknowledge_paid)
    return std::unexpected(invalid_batch_request("Confirm potential paid cloud work before starting or resuming."));
  if (store.active_run)
    return std::unexpected(
        ApiError::transient(ErrorCode::rate_limited, "Another historical batch is active; wait or cancel it."));
  if (TRY(context.identity()) != batch.execution_identity)
    return std::unexpected(invalid_batch_request("Model routing or prompt settings changed; make a new plan."));
  batch.state = "running";
  for (auto& item : batch.items)
    if (item.state == "running" || item.state == "interrupted") item.state = "queued";
  TRY(save_batch_results(store, batch));
  store.active_run = id;
  try {
    std::thread(run_batch, context, id).detach();
  } catch (const std::system_error&) {
    // Without a runner the batch stays "running" on disk; a restart pauses it for a resume.
    store.active_run.reset();
    log::warn("Historical batch stopped; explicit recovery is required.");
  }
  return batch;
}

ApiResult<Batch> cancel_batch(const BatchContext& context, const Uuid& id) {
  auto& store = *context.store;
  std::lock_guard held(store.lock);
  auto batch = TRY(read_batch_record(store, id));
  if (batch.state == "complete" || batch.state == "canceled") return batch;
  batch.state = "canceled";
  for (auto& item : batch.items)
    if (item.state == "queued" || item.state == "running" || item.state == "interrupted") item.state = "canceled";
  TRY(save_batch_results(store, batch));
  store.cancel.notify_one();
  return batch;
}

void run_batch(BatchContext context, Uuid id) {
  auto& store = *context.store;
  for (;;) {
    std::unique_lock held(store.lock);
    auto batch = still_running(context, id, held);
    if (!batch) return;
    auto next = std::find_if(batch->items.begin(), batch->items.end(),
                             [](const BatchItem& item) { return item.state == "queued"; });
    if (next == batch->items.end()) {
      batch->state = "complete";
      auto saved = save_batch_results(store, *batch);
      held.unlock();
      return saved ? end_run(context) : stop_run(context, id);
    }
    auto position = static_cast<std::size_t>(next - batch->items.begin());
    next->state = "running";
    if (!save_batch_results(store, *batch)) {
      held.unlock();
      return stop_run(context, id);
    }
    held.unlock();

    auto task = std::make_shared<ItemTask>();
    std::stop_source abandon;
    try {
      std::thread([context, task, copy = *batch, position, token = abandon.get_token()] {
        auto outcome = process_batch_item(context, copy, position, token);
        {
          std::lock_guard done(task->m);
          task->outcome = std::move(outcome);
        }
        context.store->cancel.notify_one();  // the runner waits on the one signal for both
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard done(task->m);
      task->outcome =
          std::unexpected(ApiError::transient(ErrorCode::provider_failed, "Historical processing could not start."));
    }
    while (!task->done()) {
      store.cancel.wait({});
      if (task->done()) break;
      // A cancel, of this batch or another one: read without the lock and keep waiting while running.
      auto now = read_batch_record(store, id);
      if (!now || now->state != "running") {
        abandon.request_stop();
        return now ? end_run(context) : stop_run(context, id);
      }
    }

    held.lock();
    auto current = still_running(context, id, held);
    if (!current) return;
    auto& item = current->items.at(position);
    auto& outcome = *task->outcome;
    if (outcome) {
      item.state = "succeeded";
      item.version = std::move(*outcome);
      item.error.reset();
    } else {
      item.state = "failed";
      item.error = outcome.error().message;
    }
    if (!save_batch_results(store, *current)) {
      held.unlock();
      return stop_run(context, id);
    }
  }
}

}  // namespace quorin::api
