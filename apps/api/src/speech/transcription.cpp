#include "speech/transcription.h"

#include <fmt/format.h>

namespace quorin::api {

namespace {

using Location = json::ValueCodec<ExecutionLocation, read_execution_location, execution_location_name>;

constexpr auto kOptionsForm = json::form<TranscriptionOptions>(
    "TranscriptionOptions", {}, json::field<&TranscriptionOptions::selection>("selection"),
    json::field<&TranscriptionOptions::input_language, InputLanguageName>("input_language"),
    json::field<&TranscriptionOptions::output_language>("output_language"),
    json::field<&TranscriptionOptions::vocabulary>("vocabulary"),
    json::field<&TranscriptionOptions::cleanup>("cleanup"));

using Q = TranscriptionRequest;
constexpr auto kRequestForm =
    json::form<Q>("TranscriptionRequest", {}, json::field<&Q::recording_id, UuidText>("recording_id"),
                  json::field<&Q::idempotency_key, UuidText>("idempotency_key"), json::field<&Q::options>("options"),
                  json::field<&Q::retry_of_job_id, json::Omitted<UuidText>>("retry_of_job_id"));

constexpr auto kTranscriptForm = json::form<Transcript>(
    "Transcript", {}, json::field<&Transcript::raw_text>("raw_text"), json::field<&Transcript::selection>("selection"),
    json::field<&Transcript::execution_location, Location>("execution_location"),
    json::field<&Transcript::input_language, InputLanguageName>("input_language"),
    json::field<&Transcript::output_language>("output_language"));

constexpr auto kResultForm = json::form<TranscriptionResult>(
    "TranscriptionResult", {}, json::field<&TranscriptionResult::transcript>("transcript"),
    json::field<&TranscriptionResult::cleanup>("cleanup"));

}  // namespace

ApiError ErrorCodec::read(json::ObjectReader& r, std::string_view key) {
  ApiError e;
  read_member_with(r, key, read_api_error, e);
  return e;
}

void ErrorCodec::write(json::Writer& w, std::string_view key, const ApiError& e) { w.key(key).raw(error_json(e)); }

Result<Uuid, std::string> read_uuid(const json::Value& v) {
  if (v.is_string()) {
    if (auto id = Uuid::parse(v.get_ref<const std::string&>())) return *id;
    return std::unexpected(fmt::format("invalid UUID {}", v.dump()));
  }
  return std::unexpected(std::string("expected a UUID string"));
}

Result<std::string, std::string> read_tag(const json::Value& v, std::string_view tag, std::string_view record) {
  if (!v.is_object()) return std::unexpected(fmt::format("expected {} as a JSON object", record));
  auto it = v.find(tag);
  if (it == v.end()) return std::unexpected(fmt::format("missing field `{}` in {}", tag, record));
  if (!it->is_string()) return std::unexpected(fmt::format("field `{}` of {} must be a string", tag, record));
  return it->get<std::string>();
}

// ---- CleanupPolicy ----

void CleanupPolicy::write(json::Writer& w) const {
  w.begin_object();
  if (enabled_with) {
    w.member("mode", "enabled").key("selection");
    enabled_with->write(w);
  } else {
    w.member("mode", "off");
  }
  w.end_object();
}

Result<CleanupPolicy, std::string> CleanupPolicy::from_json(const json::Value& v) {
  auto mode = TRY(read_tag(v, "mode", "CleanupPolicy"));
  if (mode == "off") {
    json::ObjectReader r(v, "off cleanup policy", {"mode"});
    TRY(r.finish());
    return off();
  }
  if (mode == "enabled") {
    json::ObjectReader r(v, "enabled cleanup policy", {"mode", "selection"});
    ModelSelection s;
    read_member(r, "selection", s);
    TRY(r.finish());
    return enabled(std::move(s));
  }
  return std::unexpected(fmt::format("unknown cleanup mode `{}`, expected `off` or `enabled`", mode));
}

// ---- TranscriptionOptions ----

void TranscriptionOptions::write(json::Writer& w) const { kOptionsForm.write(w, *this); }

Result<TranscriptionOptions, std::string> TranscriptionOptions::from_json(const json::Value& v) {
  return kOptionsForm.read(v);
}

// ---- TranscriptionRequest ----

void TranscriptionRequest::write(json::Writer& w) const { kRequestForm.write(w, *this); }

Result<TranscriptionRequest, std::string> TranscriptionRequest::from_json(const json::Value& v) {
  return kRequestForm.read(v);
}

std::string to_json_text(const TranscriptionRequest& request) {
  json::Writer w;
  request.write(w);
  return w.take();
}

// ---- Transcript ----

void Transcript::write(json::Writer& w) const { kTranscriptForm.write(w, *this); }

Result<Transcript, std::string> Transcript::from_json(const json::Value& v) { return kTranscriptForm.read(v); }

// ---- CleanupResult ----

void CleanupResult::write(json::Writer& w) const {
  w.begin_object();
  switch (state) {
    case State::off:
      w.member("state", "off");
      break;
    case State::pending:
      w.member("state", "pending");
      break;
    case State::succeeded:
      w.member("state", "succeeded").member("cleaned_text", cleaned_text).key("selection");
      selection.write(w);
      break;
    case State::failed:
      w.member("state", "failed").key("error").raw(error_json(error));
      break;
  }
  w.end_object();
}

Result<CleanupResult, std::string> CleanupResult::from_json(const json::Value& v) {
  auto state = TRY(read_tag(v, "state", "CleanupResult"));
  if (state == "off" || state == "pending") {
    json::ObjectReader r(v, "CleanupResult", {"state"});
    TRY(r.finish());
    return state == "off" ? off() : pending();
  }
  if (state == "succeeded") {
    json::ObjectReader r(v, "succeeded CleanupResult", {"state", "cleaned_text", "selection"});
    auto text = r.string("cleaned_text");
    ModelSelection s;
    read_member(r, "selection", s);
    TRY(r.finish());
    return succeeded(std::move(text), std::move(s));
  }
  if (state == "failed") {
    json::ObjectReader r(v, "failed CleanupResult", {"state", "error"});
    ApiError e;
    read_member_with(r, "error", read_api_error, e);
    TRY(r.finish());
    return failed(std::move(e));
  }
  return std::unexpected(
      fmt::format("unknown cleanup state `{}`, expected one of `off`, `pending`, `succeeded`, `failed`", state));
}

// ---- TranscriptionResult ----

void TranscriptionResult::write(json::Writer& w) const { kResultForm.write(w, *this); }

Result<TranscriptionResult, std::string> TranscriptionResult::from_json(const json::Value& v) {
  return kResultForm.read(v);
}

}  // namespace quorin::api
