#pragma once
// Turns a dictation's marks into the stage durations of its latency record and writes the record
// into the latency file, once per job and provider attempt, each time a fuller one.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "latency/record.h"
#include "latency/registry.h"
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

// Opens or replaces the pending record of the job's recording.
void update_latency_entry(const LatencyJob& job, const std::filesystem::path& latency_file);
// Keeps only the capture and import marks of the recording's attempt and its "mode" detail.
void reset_latency_attempt(const Uuid& recording_id);
// Derives the stages and writes the record into its file, replacing its earlier version.
void finish_latency_record(const Uuid& recording_id);
// After the job was saved: settles the outcome and writes the record; a job queued again gets a
// fresh "job_durable" mark so that the next attempt measures its queue from now.
void latency_job_durable(const LatencyJob& job, const std::filesystem::path& latency_file);

// Opens the pending record unless the recording's pending record already belongs to the job.
void append_latency_record(const LatencyJob& job, const std::filesystem::path& latency_file);
// A recognition attempt starts: number 1 to 3, warm unknown, outcome pending.
void begin_latency_provider_attempt(const LatencyJob& job, std::uint64_t number);
// Local recognition reports whether its engine was warm.
void latency_set_warm(const Uuid& recording_id, WarmState warm);

}  // namespace quorin::api
