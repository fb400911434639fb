#pragma once
// Turning a transcription request into a durable queued job, at most once per idempotency key.
#include <cstddef>
#include <string_view>

#include "jobs/job.h"
#include "jobs/job_store.h"
#include "lib/text.h"

namespace quorin::api {

inline constexpr std::size_t kMaxRequestBytes = 131072;
inline constexpr std::size_t kMaxModelNameBytes = 256;
inline constexpr std::uint64_t kJobReservationBytes = 4194304;

// The new job, or the earlier job of the same key when the request repeats it exactly.
ApiResult<Job> admit_transcription_request(JobStore& store, TranscriptionRequest request);

}  // namespace quorin::api
