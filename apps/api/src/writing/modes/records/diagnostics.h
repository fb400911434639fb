#pragma once
// The measurements of one processing run and the store's small routines over them: settling the
// model attempts of a run that ran out of time, copying a record out of a shared place, and the
// answer of a mode preview.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "speech/provider_id.h"

namespace quorin::api::modes {

// One text-model call of a run. `state` is "pending" while it runs, then "succeeded", "failed",
// "abandoned" or "timed_out".
struct ModelAttempt {
  ModelSelection selection;
  std::string role;  // "primary" or "fallback"
  std::string state;
  std::uint64_t elapsed_ms{0};
  std::uint64_t started_after_ms{0};
  std::optional<ErrorCode> error;
  std::optional<std::string> served_by;
  bool operator==(const ModelAttempt&) const = default;
};

// A model selection, or null.
void write_selection_or_null(json::Writer& w, const std::optional<ModelSelection>& selection);

// What the shell delivered for a job, copied from its live attempt and the paste's outcome.
struct DeliveryReceipt {
  Uuid attempt_id;
  bool original_used{false};
  bool fallback_used{false};
  std::optional<ModelSelection> selected_model;
  bool copied{false};
  bool pasted{false};
  std::uint64_t at_ms{0};
  std::optional<std::uint64_t> stop_to_delivery_ms;
  std::optional<std::string> app;  // never blank
  bool operator==(const DeliveryReceipt&) const = default;

  // Unknown members are skipped; a member twice refuses the receipt.
  static Result<DeliveryReceipt, std::string> from_json(const json::Value& v);
};
// "selected_model" and "stop_to_delivery_ms" are written as null when absent, "app" is left out.
void write(json::Writer& w, const DeliveryReceipt& r);
std::string to_json_text(const DeliveryReceipt& r);

struct Diagnostics {
  std::uint64_t processing_ms{0};
  std::optional<std::uint64_t> first_response_ms;
  std::optional<std::uint64_t> response_complete_ms;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> thought_tokens;
  bool reused_draft{false};
  bool prepared_at_release{false};
  std::optional<std::string> served_by;
  bool fallback_used{false};
  bool fallback_attempted{false};
  bool original_used{false};
  std::optional<ErrorCode> original_reason;
  std::optional<ModelSelection> selected_model;
  std::vector<ModelAttempt> model_attempts;
  std::optional<DeliveryReceipt> delivery;
  bool operator==(const Diagnostics&) const = default;

  // Nothing measured yet: the fallback flag, the failure's code and the chosen model alone do not
  // count, since a record that holds only them says nothing a reader could use.
  bool is_empty() const;
};

// A run's diagnostics while it runs: the run writes into it, readers copy it, each under `lock`.
struct DiagnosticsCell {
  std::mutex lock;
  Diagnostics diagnostics;
  Diagnostics snapshot() {
    std::lock_guard held(lock);
    return diagnostics;
  }
};

void write(json::Writer& w, const Diagnostics& d);
// Strict: "processing_ms" and "reused_draft" are required, a member twice or a code outside the
// fourteen refuses the record; unknown members are skipped.
Result<Diagnostics, std::string> read_diagnostics(const json::Value& v);

// Pending and timed-out attempts become timed out, their time measured up to the run's end as
// far as it is known; applying it again recomputes from the current processing time.
void mark_attempts_timed_out(Diagnostics& d);
// An independent copy, for taking a record out of a place that keeps its own.
Diagnostics clone_mode_record(const Diagnostics& d);

struct ModePreviewReply {
  std::string text;
  std::string input_text;
  Diagnostics diagnostics;
};
// {"text":…,"input_text":…,"diagnostics":{…}}, compact.
void serialize_preview_reply(const ModePreviewReply& reply, json::Writer& w);

}  // namespace quorin::api::modes
