#include "speech/transcription.h"

#include <fmt/format.h>

namespace quorin::api {

namespace {

void write_uuid(json::Writer& w, std::string_view key, const Uuid& id) { w.member(key, id.str()); }

}  // namespace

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

void TranscriptionOptions::write(json::Writer& w) const {
  w.begin_object().key("selection");
  selection.write(w);
  w.member("input_language", input_language_name(input_language)).key("output_language");
  output_language.write(w);
  w.key("vocabulary");
  vocabulary.write(w);
  w.key("cleanup");
  cleanup.write(w);
  w.end_object();
}

Result<TranscriptionOptions, std::string> TranscriptionOptions::from_json(const json::Value& v) {
  json::ObjectReader r(v, "TranscriptionOptions",
                       {"selection", "input_language", "output_language", "vocabulary", "cleanup"});
  TranscriptionOptions o;
  read_member(r, "selection", o.selection);
  read_member_with(r, "input_language", read_input_language, o.input_language);
  read_member(r, "output_language", o.output_language);
  read_member(r, "vocabulary", o.vocabulary);
  read_member(r, "cleanup", o.cleanup);
  TRY(r.finish());
  return o;
}

// ---- TranscriptionRequest ----

void TranscriptionRequest::write(json::Writer& w) const {
  w.begin_object();
  write_uuid(w, "recording_id", recording_id);
  write_uuid(w, "idempotency_key", idempotency_key);
  w.key("options");
  options.write(w);
  if (retry_of_job_id) write_uuid(w, "retry_of_job_id", *retry_of_job_id);
  w.end_object();
}

Result<TranscriptionRequest, std::string> TranscriptionRequest::from_json(const json::Value& v) {
  json::ObjectReader r(v, "TranscriptionRequest", {"recording_id", "idempotency_key", "options", "retry_of_job_id"});
  TranscriptionRequest q;
  read_member_with(r, "recording_id", read_uuid, q.recording_id);
  read_member_with(r, "idempotency_key", read_uuid, q.idempotency_key);
  read_member(r, "options", q.options);
  if (const auto* retry = r.optional_any("retry_of_job_id")) {
    auto id = read_uuid(*retry);
    if (id)
      q.retry_of_job_id = *id;
    else
      r.fail(std::move(id).error());
  }
  TRY(r.finish());
  return q;
}

std::string to_json_text(const TranscriptionRequest& request) {
  json::Writer w;
  request.write(w);
  return w.take();
}

// ---- Transcript ----

void Transcript::write(json::Writer& w) const {
  w.begin_object().member("raw_text", raw_text).key("selection");
  selection.write(w);
  w.member("execution_location", execution_location_name(execution_location))
      .member("input_language", input_language_name(input_language))
      .key("output_language");
  output_language.write(w);
  w.end_object();
}

Result<Transcript, std::string> Transcript::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Transcript",
                       {"raw_text", "selection", "execution_location", "input_language", "output_language"});
  Transcript t;
  t.raw_text = r.string("raw_text");
  read_member(r, "selection", t.selection);
  read_member_with(r, "execution_location", read_execution_location, t.execution_location);
  read_member_with(r, "input_language", read_input_language, t.input_language);
  read_member(r, "output_language", t.output_language);
  TRY(r.finish());
  return t;
}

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

void TranscriptionResult::write(json::Writer& w) const {
  w.begin_object().key("transcript");
  transcript.write(w);
  w.key("cleanup");
  cleanup.write(w);
  w.end_object();
}

Result<TranscriptionResult, std::string> TranscriptionResult::from_json(const json::Value& v) {
  json::ObjectReader r(v, "TranscriptionResult", {"transcript", "cleanup"});
  TranscriptionResult out;
  read_member(r, "transcript", out.transcript);
  read_member(r, "cleanup", out.cleanup);
  TRY(r.finish());
  return out;
}

}  // namespace quorin::api
