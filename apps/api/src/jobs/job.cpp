#include "jobs/job.h"

#include <fmt/format.h>

namespace quorin::api {

namespace {

constexpr std::string_view kStateNames[] = {"queued", "transcribing", "succeeded", "failed"};

}  // namespace

std::string_view job_state_name(JobStatus::State state) { return kStateNames[static_cast<std::size_t>(state)]; }

// ---- JobStatus ----

void JobStatus::write(json::Writer& w) const {
  w.begin_object().member("state", job_state_name(state));
  if (state == State::succeeded && result) {
    w.key("result");
    result->write(w);
  } else if (state == State::failed && error) {
    w.key("error").raw(error_json(*error));
  }
  w.end_object();
}

json::Value JobStatus::to_json_value() const {
  json::Writer w;
  write(w);
  return json::Value::parse(w.str());
}

Result<JobStatus, std::string> JobStatus::from_json(const json::Value& v) {
  auto state = TRY(read_tag(v, "state", "JobStatus"));
  if (state == "queued" || state == "transcribing") {
    json::ObjectReader r(v, "JobStatus", {"state"});
    TRY(r.finish());
    return state == "queued" ? queued() : transcribing();
  }
  if (state == "succeeded") {
    json::ObjectReader r(v, "succeeded JobStatus", {"state", "result"});
    TranscriptionResult result;
    read_member(r, "result", result);
    TRY(r.finish());
    return succeeded(std::move(result));
  }
  if (state == "failed") {
    json::ObjectReader r(v, "failed JobStatus", {"state", "error"});
    ApiError e;
    read_member_with(r, "error", read_api_error, e);
    TRY(r.finish());
    return failed(std::move(e));
  }
  return std::unexpected(
      fmt::format("unknown job state `{}`, expected one of `queued`, `transcribing`, `succeeded`, `failed`", state));
}

// ---- RecognitionFailure ----

void RecognitionFailure::write(json::Writer& w) const {
  w.begin_object().member("attempt", attempt).member("at_ms", at_ms).key("error").raw(error_json(error)).end_object();
}

Result<RecognitionFailure, std::string> RecognitionFailure::from_json(const json::Value& v) {
  json::ObjectReader r(v, "RecognitionFailure", {"attempt", "at_ms", "error"});
  RecognitionFailure f;
  f.attempt = r.u64("attempt");
  f.at_ms = r.u64("at_ms");
  read_member_with(r, "error", read_api_error, f.error);
  TRY(r.finish());
  return f;
}

// ---- RecognitionRecovery ----

void RecognitionRecovery::write(json::Writer& w) const {
  w.begin_object().member("attempts_started", attempts_started).key("next_retry_at_ms");
  if (next_retry_at_ms)
    w.value(*next_retry_at_ms);
  else
    w.null();
  w.member("waiting_for_capacity", waiting_for_capacity).member("canceled", canceled).key("failures").begin_array();
  for (const auto& f : failures) f.write(w);
  w.end_array().end_object();
}

Result<RecognitionRecovery, std::string> RecognitionRecovery::from_json(const json::Value& v) {
  json::ObjectReader r(v, "RecognitionRecovery",
                       {"attempts_started", "next_retry_at_ms", "waiting_for_capacity", "canceled", "failures"});
  RecognitionRecovery out;
  out.attempts_started = r.u64("attempts_started");
  out.next_retry_at_ms = r.optional_u64("next_retry_at_ms");
  out.waiting_for_capacity = r.boolean("waiting_for_capacity");
  out.canceled = r.boolean("canceled");
  const auto& failures = r.any("failures");
  TRY(r.finish());
  if (!failures.is_array()) return std::unexpected(std::string("field `failures` must be an array"));
  out.failures.reserve(failures.size());
  for (const auto& f : failures) out.failures.push_back(TRY(RecognitionFailure::from_json(f)));
  return out;
}

// ---- Job ----

void Job::write(json::Writer& w) const {
  w.begin_object().member("id", id.str()).key("request");
  request.write(w);
  w.member("created_at_ms", created_at_ms).member("updated_at_ms", updated_at_ms).key("status");
  status.write(w);
  if (recovery) {
    w.key("recovery");
    recovery->write(w);
  }
  if (audio_preparation) {
    w.key("audio_preparation");
    audio_preparation->write(w);
  }
  w.end_object();
}

std::string Job::serialize() const {
  json::Writer w;
  write(w);
  return w.take();
}

std::string to_json_text(const Job& job) { return job.serialize(); }

json::Value Job::to_json_value() const { return json::Value::parse(serialize()); }

Result<Job, std::string> Job::deserialize(std::string_view text) {
  auto value = TRY(json::parse_strict(text));
  return from_json(value);
}

Result<Job, std::string> Job::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Job",
                       {"id", "request", "created_at_ms", "updated_at_ms", "status", "recovery", "audio_preparation"});
  Job job;
  auto read_id = [](const json::Value& v) { return read_uuid(v); };  // `read_uuid` is overloaded
  read_member_with(r, "id", read_id, job.id);
  read_member(r, "request", job.request);
  job.created_at_ms = r.u64("created_at_ms");
  job.updated_at_ms = r.u64("updated_at_ms");
  read_member(r, "status", job.status);
  read_optional_member(r, "recovery", job.recovery);
  read_optional_member(r, "audio_preparation", job.audio_preparation);
  TRY(r.finish());
  return job;
}

}  // namespace quorin::api
