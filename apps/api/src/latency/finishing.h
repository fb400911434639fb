#pragma once
// Turns a dictation's marks into the stage durations of its latency record; the registry writes
// the record into the latency file, once per job and provider attempt, each time a fuller one.
#include <cstdint>
#include <optional>

#include "latency/attempts.h"
#include "latency/record.h"
#include "speech/provider_id.h"

namespace quorin::api {

// What the bookkeeping needs to know of a transcription job.
struct LatencyJob {
  enum class Status : std::uint8_t { queued, transcribing, succeeded, failed };
  Uuid id;
  Uuid recording_id;
  std::optional<Uuid> retry_of;  // the job this one retries
  ModelSelection selection;
  Status status{Status::queued};
};

// The stages an attempt's events (in time order) and its "silence_prepare_ms" detail yield.
// "asr" is derived for local recognition only, "raw_availability" once the job succeeded.
StageMap<std::uint64_t> derive_latency_stages(const LatencyEvents& events,
                                              std::optional<std::uint64_t> silence_prepare_ms, ProviderId provider,
                                              LatencyOutcome outcome);

}  // namespace quorin::api
