#pragma once
// Planning turns a plan request into a stored batch in "planned": each source's input is digested,
// its settings fingerprint computed, an earlier result that could be reused looked up, and a source
// that cannot be worked on is marked unavailable with the reason instead of refusing the plan.
#include <filesystem>
#include <optional>
#include <string>

#include "batches/context.h"
#include "writing/modes/records/document.h"

namespace quorin::api {

inline constexpr std::size_t kMaxBatchSources = 32;
inline constexpr std::size_t kMaxPlanRequestBytes = 131072;
inline constexpr std::size_t kMaxStoredBatches = 128;

// Plans (or replays) a batch; the first whole-request refusal is the error.
ApiResult<Batch> create_batch_plan(const BatchContext& context, const PlanRequest& request);

// SHA-256 of the UTF-8 text of the sorted fingerprint document, as 64 lower-case hex digits.
ApiResult<std::string> batch_fingerprint(std::string_view input_hash, const PlanRequest& request,
                                         const json::Value& identity);
json::Value batch_source_metadata(const json::Value& identity, const Transcript& transcript);
// The saved audio streamed through SHA-256 in reads of 64 KiB.
ApiResult<std::string> digest_audio_file(const std::filesystem::path& path);

// The plan's writing mode, read from its text form; none for a plan without one.
std::optional<modes::ModeProfile> plan_profile(const PlanRequest& request);
// Work that would go to a cloud service: only such work looks for an earlier result to take over.
bool is_cloud_work(const PlanRequest& request);

// A source's saved raw text: the transcript it rests on, and the earlier text shown beside it.
struct ResolvedSource {
  Transcript transcript;
  std::string previous_text;
};
// None when the source names neither a job nor a version.
ApiResult<std::optional<ResolvedSource>> resolve_batch_source(const BatchContext& context, const BatchSource& source);

}  // namespace quorin::api
