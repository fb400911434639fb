#include "jobs/job.h"

#include <fmt/format.h>

namespace quorin::api {

namespace {

constexpr std::string_view kStateNames[] = {"queued", "transcribing", "succeeded", "failed"};

using F = RecognitionFailure;
constexpr auto kFailureForm =
    json::form<F>("RecognitionFailure", {}, json::field<&F::attempt>("attempt"), json::field<&F::at_ms>("at_ms"),
                  json::field<&F::error, ErrorCodec>("error"));

using R = RecognitionRecovery;
constexpr auto kRecoveryForm =
    json::form<R>("RecognitionRecovery", {}, json::field<&R::attempts_started>("attempts_started"),
                  json::field<&R::next_retry_at_ms, json::Nullable<json::Codec<std::uint64_t>>>("next_retry_at_ms"),
                  json::field<&R::waiting_for_capacity>("waiting_for_capacity"), json::field<&R::canceled>("canceled"),
                  json::field<&R::failures>("failures"));

constexpr auto kJobForm =
    json::form<Job>("Job", {}, json::field<&Job::id, UuidText>("id"), json::field<&Job::request>("request"),
                    json::field<&Job::created_at_ms>("created_at_ms"),
                    json::field<&Job::updated_at_ms>("updated_at_ms"), json::field<&Job::status>("status"),
                    json::field<&Job::recovery>("recovery"), json::field<&Job::audio_preparation>("audio_preparation"));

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

void RecognitionFailure::write(json::Writer& w) const { kFailureForm.write(w, *this); }

Result<RecognitionFailure, std::string> RecognitionFailure::from_json(const json::Value& v) {
  return kFailureForm.read(v);
}

// ---- RecognitionRecovery ----

void RecognitionRecovery::write(json::Writer& w) const { kRecoveryForm.write(w, *this); }

Result<RecognitionRecovery, std::string> RecognitionRecovery::from_json(const json::Value& v) {
  return kRecoveryForm.read(v);
}

// ---- Job ----

void Job::write(json::Writer& w) const { kJobForm.write(w, *this); }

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

Result<Job, std::string> Job::from_json(const json::Value& v) { return kJobForm.read(v); }

}  // namespace quorin::api
