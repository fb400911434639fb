#pragma once
// One item of a running batch: proves that nothing the plan was made from has changed, takes over
// an earlier result of the same cloud work, or runs the stage again. Nothing is written here; the
// runner stores the outcome.
#include <stop_token>

#include "batches/context.h"

namespace quorin::api {

// `stop` abandons the work: the provider call, its time limit and the work slots go together.
ApiResult<BatchVersion> process_batch_item(const BatchContext& context, const Batch& batch, std::size_t position,
                                           std::stop_token stop = {});

}  // namespace quorin::api
