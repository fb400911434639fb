#pragma once
// The durable record of one transcription job, written as one compact JSON file per job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "lib/uuid.h"
#include "speech/audio_preparation.h"
#include "speech/transcription.h"

namespace quorin::api {

struct JobStatus {
  enum class State : std::uint8_t { queued, transcribing, succeeded, failed };
  State state{State::queued};
  std::optional<TranscriptionResult> result;  // exactly when succeeded
  std::optional<ApiError> error;              // exactly when failed

  static JobStatus queued() { return {}; }
  static JobStatus transcribing() { return {State::transcribing, {}, {}}; }
  static JobStatus succeeded(TranscriptionResult r) { return {State::succeeded, std::move(r), {}}; }
  static JobStatus failed(ApiError e) { return {State::failed, {}, std::move(e)}; }
  // Queued and transcribing jobs are pending; succeeded and failed ones are finished.
  bool is_pending() const { return state == State::queued || state == State::transcribing; }
  bool operator==(const JobStatus&) const = default;
  void write(json::Writer& w) const;
  json::Value to_json_value() const;
  static Result<JobStatus, std::string> from_json(const json::Value& v);
};

std::string_view job_state_name(JobStatus::State state);

struct RecognitionFailure {
  std::uint64_t attempt{0};
  std::uint64_t at_ms{0};
  ApiError error;

  bool operator==(const RecognitionFailure&) const = default;
  void write(json::Writer& w) const;
  static Result<RecognitionFailure, std::string> from_json(const json::Value& v);
};

// A job's automatic-retry state. Absent in a job is a state of its own, treated like the fresh one.
struct RecognitionRecovery {
  std::uint64_t attempts_started{0};
  std::optional<std::uint64_t> next_retry_at_ms;
  bool waiting_for_capacity{false};
  bool canceled{false};
  std::vector<RecognitionFailure> failures;

  bool operator==(const RecognitionRecovery&) const = default;
  void write(json::Writer& w) const;
  static Result<RecognitionRecovery, std::string> from_json(const json::Value& v);
};

struct Job {
  Uuid id;
  TranscriptionRequest request;
  std::uint64_t created_at_ms{0};
  std::uint64_t updated_at_ms{0};
  JobStatus status;
  std::optional<RecognitionRecovery> recovery;
  std::optional<AudioPreparation> audio_preparation;

  bool operator==(const Job&) const = default;
  void write(json::Writer& w) const;
  // Compact JSON text: the job file, event payloads and reply data.
  std::string serialize() const;
  // The same members as a value tree (for documents that embed a job).
  json::Value to_json_value() const;
  // One whole document; white space around it is allowed, anything else refuses it.
  static Result<Job, std::string> deserialize(std::string_view text);
  static Result<Job, std::string> from_json(const json::Value& v);
};

// Found by write_store_json.
std::string to_json_text(const Job& job);

}  // namespace quorin::api
