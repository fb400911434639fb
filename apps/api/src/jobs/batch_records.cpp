#include "jobs/batch_records.h"

#include <fmt/format.h>

namespace quorin::api {

namespace {

constexpr std::string_view kOperationNames[] = {"transcribe", "cleanup"};

void write_optional_uuid(json::Writer& w, std::string_view key, const std::optional<Uuid>& id) {
  w.key(key);
  if (id)
    w.value(id->str());
  else
    w.null();
}

void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  if (text)
    w.value(*text);
  else
    w.null();
}

json::Value optional_uuid_value(const std::optional<Uuid>& id) { return id ? json::Value(id->str()) : json::Value(); }

void read_uuid_member(json::ObjectReader& r, std::string_view key, Uuid& out) {
  read_member_with(r, key, read_uuid, out);
}

void read_optional_uuid(json::ObjectReader& r, std::string_view key, std::optional<Uuid>& out) {
  const auto* v = r.optional_any(key);
  if (!v || !r.ok()) return;
  auto id = read_uuid(*v);
  if (id)
    out = *id;
  else
    r.fail(fmt::format("{} (in `{}`)", id.error(), key));
}

template <class T>
void read_list(json::ObjectReader& r, std::string_view key, std::vector<T>& out) {
  const auto& v = r.any(key);
  if (!r.ok()) return;
  if (!v.is_array()) return r.fail(fmt::format("field `{}` must be an array", key));
  for (const auto& element : v) {
    auto read = T::from_json(element);
    if (!read) return r.fail(std::move(read).error());
    out.push_back(std::move(*read));
  }
}

// The value form of a record written in its text form: the same members, sorted by key.
json::Value value_of(const std::string& text) { return json::Value::parse(text); }

}  // namespace

std::string_view batch_operation_name(BatchOperation operation) { return kOperationNames[static_cast<int>(operation)]; }

void BatchSource::write(json::Writer& w) const {
  w.begin_object().member("recording_id", recording_id.str());
  write_optional_uuid(w, "job_id", job_id);
  write_optional_uuid(w, "version_id", version_id);
  w.end_object();
}

json::Value BatchSource::to_value() const {
  return {{"recording_id", recording_id.str()},
          {"job_id", optional_uuid_value(job_id)},
          {"version_id", optional_uuid_value(version_id)}};
}

Result<BatchSource, std::string> BatchSource::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Source", {"recording_id", "job_id", "version_id"});
  BatchSource s;
  read_uuid_member(r, "recording_id", s.recording_id);
  read_optional_uuid(r, "job_id", s.job_id);
  read_optional_uuid(r, "version_id", s.version_id);
  TRY(r.finish());
  return s;
}

void PlanRequest::write(json::Writer& w) const {
  w.begin_object().member("id", id.str()).key("sources").begin_array();
  for (const auto& source : sources) source.write(w);
  w.end_array().member("operation", batch_operation_name(operation)).key("options");
  options.write(w);
  w.key("profile");
  if (profile)
    w.raw(*profile);
  else
    w.null();
  w.end_object();
}

std::string PlanRequest::serialize() const {
  json::Writer w;
  write(w);
  return w.take();
}

json::Value PlanRequest::options_value() const {
  json::Writer w;
  options.write(w);
  return value_of(w.str());
}

json::Value PlanRequest::profile_value() const { return profile ? value_of(*profile) : json::Value(); }

json::Value PlanRequest::to_value() const {
  auto list = json::Value::array();
  for (const auto& source : sources) list.push_back(source.to_value());
  return {{"id", id.str()},
          {"sources", std::move(list)},
          {"operation", std::string(batch_operation_name(operation))},
          {"options", options_value()},
          {"profile", profile_value()}};
}

Result<PlanRequest, std::string> PlanRequest::from_json(const json::Value& v) {
  json::ObjectReader r(v, "PlanRequest", {"id", "sources", "operation", "options", "profile"});
  PlanRequest p;
  read_uuid_member(r, "id", p.id);
  read_list(r, "sources", p.sources);
  read_member_with(
      r, "operation", [](const json::Value& o) { return read_enum<BatchOperation>(o, kOperationNames, "operation"); },
      p.operation);
  read_member(r, "options", p.options);
  if (const auto* profile = r.optional_any("profile"); profile && r.ok()) {
    auto text = read_plan_profile(*profile);
    if (text)
      p.profile = std::move(*text);
    else
      r.fail(fmt::format("{} (in `profile`)", text.error()));
  }
  TRY(r.finish());
  return p;
}

Result<BatchStart, std::string> BatchStart::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Start", {"acknowledge_paid"});
  BatchStart s;
  s.acknowledge_paid = r.boolean("acknowledge_paid");
  TRY(r.finish());
  return s;
}

void BatchVersion::write(json::Writer& w) const {
  w.begin_object().member("id", id.str()).key("source");
  source.write(w);
  w.member("input_hash", input_hash)
      .member("fingerprint", fingerprint)
      .member("raw_text", raw_text)
      .member("text", text)
      .key("transcript");
  if (transcript)
    transcript->write(w);
  else
    w.null();
  write_optional_uuid(w, "reused_from", reused_from);
  w.member("created_at_ms", created_at_ms).end_object();
}

Result<BatchVersion, std::string> BatchVersion::from_json(const json::Value& v) {
  auto r = json::ObjectReader::lenient(
      v, "struct Version",
      {"id", "source", "input_hash", "fingerprint", "raw_text", "text", "transcript", "reused_from", "created_at_ms"});
  BatchVersion out;
  read_uuid_member(r, "id", out.id);
  read_member(r, "source", out.source);
  out.input_hash = r.string("input_hash");
  out.fingerprint = r.string("fingerprint");
  out.raw_text = r.string("raw_text");
  out.text = r.string("text");
  read_optional_member(r, "transcript", out.transcript);
  read_optional_uuid(r, "reused_from", out.reused_from);
  out.created_at_ms = r.u64("created_at_ms");
  TRY(r.finish());
  return out;
}

void BatchItem::write(json::Writer& w) const {
  w.begin_object().key("source");
  source.write(w);
  w.member("state", state);
  write_optional_text(w, "unavailable", unavailable);
  w.member("input_hash", input_hash).member("fingerprint", fingerprint);
  write_optional_text(w, "input_raw", input_raw);
  write_optional_text(w, "previous_text", previous_text);
  w.member("reuse_available", reuse_available).key("version");
  if (version)
    version->write(w);
  else
    w.null();
  write_optional_text(w, "error", error);
  w.end_object();
}

Result<BatchItem, std::string> BatchItem::from_json(const json::Value& v) {
  auto r = json::ObjectReader::lenient(v, "struct Item",
                                       {"source", "state", "unavailable", "input_hash", "fingerprint", "input_raw",
                                        "previous_text", "reuse_available", "version", "error"});
  BatchItem out;
  read_member(r, "source", out.source);
  out.state = r.string("state");
  out.unavailable = r.optional_string("unavailable");
  out.input_hash = r.string("input_hash");
  out.fingerprint = r.string("fingerprint");
  out.input_raw = r.optional_string("input_raw");
  out.previous_text = r.optional_string("previous_text");
  out.reuse_available = r.boolean("reuse_available");
  read_optional_member(r, "version", out.version);
  out.error = r.optional_string("error");
  TRY(r.finish());
  return out;
}

void Batch::write(json::Writer& w) const {
  w.begin_object().member("id", id.str()).member("created_at_ms", created_at_ms).member("state", state).key("request");
  request.write(w);
  w.key("execution_identity").json(execution_identity).key("items").begin_array();
  for (const auto& item : items) item.write(w);
  w.end_array()
      .member("likely_paid_items", likely_paid_items)
      .member("paid_work", paid_work)
      .member("provider_model", provider_model)
      .end_object();
}

std::string Batch::serialize() const {
  json::Writer w;
  write(w);
  return w.take();
}

Result<Batch, std::string> Batch::from_json(const json::Value& v) {
  auto r = json::ObjectReader::lenient(v, "struct Batch",
                                       {"id", "created_at_ms", "state", "request", "execution_identity", "items",
                                        "likely_paid_items", "paid_work", "provider_model"});
  Batch out;
  read_uuid_member(r, "id", out.id);
  out.created_at_ms = r.u64("created_at_ms");
  out.state = r.string("state");
  read_member(r, "request", out.request);
  out.execution_identity = r.any("execution_identity");
  read_list(r, "items", out.items);
  out.likely_paid_items = r.u64("likely_paid_items");
  out.paid_work = r.boolean("paid_work");
  out.provider_model = r.string("provider_model");
  TRY(r.finish());
  return out;
}

Result<Batch, std::string> Batch::parse(std::string_view text) {
  auto value = TRY(json::parse_strict(text));
  return from_json(value);
}

}  // namespace quorin::api
