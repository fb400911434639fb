#pragma once
// What paste delivery learns of a job's live processing and what it records afterwards: the
// live-processing state (the captured mode, the live attempt, the selected attempt and the receipt),
// the text to deliver, and the receipt, kept in the live attempt and in the job folder's
// "delivery" file.
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "lib/api_error.h"
#include "lib/uuid.h"
#include "writing/modes/records/operation_record.h"

namespace quorin::api::modes {

class FileModeStore;

struct LiveProcessing {
  bool bound{false};  // the job's recording has a captured mode
  std::optional<ProcessingAttempt> attempt;
  std::optional<ProcessingAttempt> selected_attempt;  // named by the job folder's "selected"
  std::optional<DeliveryReceipt> delivery;
};
void write(json::Writer& w, const LiveProcessing& live);

// Settles records a stop left pending on the way (as every listing of a job's operations does).
ApiResult<LiveProcessing> read_live_processing(FileModeStore& store, const Uuid& job_id);

// What the paste did for the job.
struct PasteFacts {
  bool copied{false};
  bool pasted{false};
  std::optional<std::uint64_t> stop_to_delivery_ms;
  std::optional<std::string> app;  // the target application's name
};
// Copies the live attempt's outcome and the paste's facts into a receipt, stores it in the live
// attempt's diagnostics and then in "delivery". A job without a live attempt gets none.
ApiResult<void> record_delivery_receipt(FileModeStore& store, const Uuid& job_id, const PasteFacts& facts);

inline constexpr const char* kOriginalNotice = "Polishing unavailable; using the original.";

struct DeliveryResult {
  std::string text;
  bool original_used{false};
  bool fallback_used{false};
  std::optional<ModelSelection> selected_model;
  std::optional<std::string> notice;
};
// The five members in order, null where absent.
void write(json::Writer& w, const DeliveryResult& r);
// The result a live-processing read gives for `text`: its live attempt's flags and model.
DeliveryResult delivery_result(std::string text, const LiveProcessing& live);

// The text to paste for a finished job: the live attempt's output, waited for while it is pending
// (every change of the store wakes the wait, else it looks again every 100 ms), or the transcript
// with the job's vocabulary when the dictation has no live processing. At `deadline`, or once
// `stop` is requested, the wait ends with "Mode processing did not finish. The original
// transcript is saved."
ApiResult<DeliveryResult> await_delivery_text(
    const std::shared_ptr<FileModeStore>& store, const Uuid& job_id,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt, std::stop_token stop = {});

}  // namespace quorin::api::modes
