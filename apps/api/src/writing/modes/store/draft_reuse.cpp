#include "writing/modes/store/draft_reuse.h"

#include <algorithm>

#include "latency/registry.h"
#include "writing/modes/processing/process.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/speculative/drafts.h"

namespace quorin::api::modes {

namespace {

std::uint64_t shared_prefix_bytes(std::string_view a, std::string_view b) {
  auto [ia, ib] = std::ranges::mismatch(a, b);
  return static_cast<std::uint64_t>(ia - a.begin());
}

}  // namespace

ApiResult<std::string> process_with_draft_reuse(FileModeStore& store, const Uuid& recording_id,
                                                const ProcessingAttempt& attempt, const Vocabulary& vocabulary,
                                                const ProcessingContext& context, DiagnosticsCell& run,
                                                std::stop_token stop) {
  auto fresh = [&] { return process_mode_text(attempt, vocabulary, context, run, stop); };
  auto& latency = store.latency();
  std::unique_ptr<CurrentDraft> candidate;
  {
    auto slot = take_draft_slot(store, recording_id);
    if (slot) candidate = std::move(slot->current_draft);
  }
  if (!candidate) {
    latency.set_text_detail(recording_id, "mode_draft_miss",
                            attempt.profile.process_while_speaking ? "no_candidate" : "disabled");
    return fresh();
  }

  const auto age =
      std::chrono::duration_cast<std::chrono::milliseconds>(store.clock().monotonic() - candidate->started_at);
  latency.set_detail(recording_id, "mode_draft_age_ms",
                     static_cast<std::uint64_t>(std::max<std::int64_t>(age.count(), 0)));
  latency.set_detail(recording_id, "mode_draft_input_bytes", candidate->text.size());
  latency.set_detail(recording_id, "mode_final_input_bytes", attempt.raw_text.size());

  auto final_key = draft_key(attempt, vocabulary, attempt.raw_text);
  if (!final_key) {
    candidate.reset();
    return fresh();
  }
  std::string_view match;
  if (*final_key == candidate->key)
    match = "exact";
  else if (draft_covers_sentence_end(*candidate, attempt, vocabulary))
    match = "sentence_ending";
  if (match.empty()) {
    latency.set_text_detail(recording_id, "mode_draft_miss",
                            candidate->text == attempt.raw_text ? "settings_changed" : "input_changed");
    latency.set_detail(recording_id, "mode_draft_shared_prefix_bytes",
                       shared_prefix_bytes(candidate->text, attempt.raw_text));
    candidate.reset();
    return fresh();
  }

  auto outcome = candidate->outcome->wait(stop);
  if (stop.stop_requested() && !outcome) return std::unexpected(processing_stopped_error());
  if (!outcome) {
    latency.set_text_detail(recording_id, "mode_draft_miss", "interrupted");
    candidate.reset();
    return fresh();
  }
  auto diagnostics = clone_mode_record(outcome->diagnostics);
  if (outcome->result) {
    diagnostics.reused_draft = true;
    diagnostics.prepared_at_release = candidate->release;
    latency.set_text_detail(recording_id, "mode_draft_reuse_match", match);
    latency.mark(recording_id, "mode_draft_reused");
  } else {
    latency.set_text_detail(recording_id, "mode_draft_failed", "using_original");
  }
  candidate.reset();
  {
    std::lock_guard held(run.lock);
    run.diagnostics = std::move(diagnostics);
  }
  return std::move(outcome->result);
}

}  // namespace quorin::api::modes
