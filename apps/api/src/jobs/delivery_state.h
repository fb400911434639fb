#pragma once
// What paste delivery reads and writes of a job's writing mode: whether the dictation has a
// captured mode, the job's live processing attempt (the record named by the job id in the job's
// folder of the mode store), and the delivery receipt recorded once the text was delivered.
#include <cstdint>
#include <optional>
#include <string>

#include "jobs/job.h"
#include "jobs/mode_ports.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/json.h"
#include "lib/uuid.h"

namespace quorin::api {

// The live attempt, as far as delivery reads it.
struct LiveAttempt {
  enum class State { pending, succeeded, failed };
  std::string id;
  std::string kind;  // the profile's kind: "regular", "super" or "command"
  State state{State::pending};
  std::string text;  // the output, once succeeded
  bool original_used{false};
  bool fallback_used{false};
  json::Value selected_model;  // null when none
};

struct DeliveryState {
  bool captured_mode{false};
  std::optional<LiveAttempt> live;
};

ApiResult<DeliveryState> load_delivery_state(ModeStore& store, const Job& job);

// What the delivery did.
struct DeliveryFacts {
  bool copied{false};
  bool pasted{false};
  std::optional<std::string> app;
  std::optional<std::uint64_t> stop_to_delivery_ms;
};

// Under the store's lock: sets the receipt as the live attempt's diagnostics "delivery" and
// writes it as the job folder's "delivery". Fails when the job has no live attempt record.
ApiResult<void> store_delivery_receipt(ModeStore& store, const Uuid& job_id, const DeliveryFacts& facts,
                                       const Clock& clock = Clock::system());

}  // namespace quorin::api
