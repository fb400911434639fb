#pragma once
// What paste delivery reads and writes of a job's writing mode: whether the dictation has a
// captured mode, the job's live processing attempt (the record named by the job id in the job's
// folder of the mode store), and the delivery receipt recorded once the text was delivered.
#include <cstdint>
#include <optional>
#include <string>

#include "jobs/job.h"
#include "jobs/mode_ports.h"
#include "jobs/mode_values.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/json.h"
#include "lib/uuid.h"

namespace quorin::api {

ApiResult<DeliveryState> load_delivery_state(ModeStore& store, const Job& job);

// Under the store's lock: sets the receipt as the live attempt's diagnostics "delivery" and
// writes it as the job folder's "delivery". Fails when the job has no live attempt record.
ApiResult<void> store_delivery_receipt(ModeStore& store, const Uuid& job_id, const DeliveryFacts& facts,
                                       const Clock& clock = Clock::system());

}  // namespace quorin::api
