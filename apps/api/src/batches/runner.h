#pragma once
// Starting, cancelling and running a batch. A start spawns the one runner of the service, which
// takes the queued items one at a time and saves the document after every step; a cancel saves
// the batch as canceled and wakes the runner, which abandons the item in progress.
#include "batches/context.h"

namespace quorin::api {

ApiResult<Batch> start_batch(const BatchContext& context, const Uuid& id, const BatchStart& start);
ApiResult<Batch> cancel_batch(const BatchContext& context, const Uuid& id);
// The runner's task; start spawns it with the batch already in the store's active slot.
void run_batch(BatchContext context, Uuid id);

}  // namespace quorin::api
