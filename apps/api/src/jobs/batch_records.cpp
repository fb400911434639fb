#include "jobs/batch_records.h"

#include <fmt/format.h>

namespace quorin::api {

namespace {

constexpr std::string_view kOperationNames[] = {"transcribe", "cleanup"};

// An id whose failure names the member it was read from.
Result<Uuid, std::string> read_keyed_uuid(const json::Value& v, std::string_view key) {
  auto id = read_uuid(v);
  if (!id) return std::unexpected(fmt::format("\"{}\" must be a UUID", key));
  return *id;
}
using KeyedUuid = json::ValueCodec<Uuid, read_keyed_uuid, &Uuid::str>;
// A reference to another record.
using Reference = json::Nullable<KeyedUuid>;

Result<BatchOperation, std::string> read_operation(const json::Value& v) {
  auto operation = read_enum<BatchOperation>(v, kOperationNames, "operation");
  if (!operation) return std::unexpected(std::string(R"("operation" must be "transcribe" or "cleanup")"));
  return *operation;
}
using Operation = json::ValueCodec<BatchOperation, read_operation, batch_operation_name>;

// The writing mode, taken as given here; `with_read_profile` reads it as a writing mode.
struct ProfileText {
  static std::optional<std::string> read(json::ObjectReader& r, std::string_view key) {
    const auto* profile = r.optional_any(key);
    if (!profile) return std::nullopt;
    return profile->dump();
  }
  static void write(json::Writer& w, std::string_view key, const std::optional<std::string>& profile) {
    w.key(key);
    if (profile)
      w.raw(*profile);
    else
      w.null();
  }
};

using Text = json::Nullable<json::Codec<std::string>>;

using S = BatchSource;
constexpr auto kSourceForm =
    json::form<S>("a batch source", {}, json::field<&S::recording_id, KeyedUuid>("recording_id"),
                  json::field<&S::job_id, Reference>("job_id"), json::field<&S::version_id, Reference>("version_id"));

using P = PlanRequest;
constexpr auto kPlanForm =
    json::form<P>("the batch plan", {}, json::field<&P::id, KeyedUuid>("id"), json::field<&P::sources>("sources"),
                  json::field<&P::operation, Operation>("operation"), json::field<&P::options>("options"),
                  json::field<&P::profile, ProfileText>("profile"));

constexpr auto kStartForm =
    json::form<BatchStart>("the start request", {}, json::field<&BatchStart::acknowledge_paid>("acknowledge_paid"));

using V = BatchVersion;
constexpr auto kVersionForm = json::form<V>(
    "struct Version", {.lenient = true}, json::field<&V::id, UuidText>("id"), json::field<&V::source>("source"),
    json::field<&V::input_hash>("input_hash"), json::field<&V::fingerprint>("fingerprint"),
    json::field<&V::raw_text>("raw_text"), json::field<&V::text>("text"),
    json::field<&V::transcript, json::Nullable<json::Codec<Transcript>>>("transcript"),
    json::field<&V::reused_from, Reference>("reused_from"), json::field<&V::created_at_ms>("created_at_ms"));

using I = BatchItem;
constexpr auto kItemForm = json::form<I>(
    "struct Item", {.lenient = true}, json::field<&I::source>("source"), json::field<&I::state>("state"),
    json::field<&I::unavailable, Text>("unavailable"), json::field<&I::input_hash>("input_hash"),
    json::field<&I::fingerprint>("fingerprint"), json::field<&I::input_raw, Text>("input_raw"),
    json::field<&I::previous_text, Text>("previous_text"), json::field<&I::reuse_available>("reuse_available"),
    json::field<&I::version, json::Nullable<json::Codec<BatchVersion>>>("version"),
    json::field<&I::error, Text>("error"));

using B = Batch;
constexpr auto kBatchForm =
    json::form<B>("struct Batch", {.lenient = true}, json::field<&B::id, UuidText>("id"),
                  json::field<&B::created_at_ms>("created_at_ms"), json::field<&B::state>("state"),
                  json::field<&B::request>("request"), json::field<&B::execution_identity>("execution_identity"),
                  json::field<&B::items>("items"), json::field<&B::likely_paid_items>("likely_paid_items"),
                  json::field<&B::paid_work>("paid_work"), json::field<&B::provider_model>("provider_model"));

// The value form of a record written in its text form: the same members, sorted by key.
json::Value value_of(const std::string& text) { return json::Value::parse(text); }

// The plan's writing mode in the compact text form `read_profile` gives it.
Result<PlanRequest, std::string> with_read_profile(PlanRequest plan, const PlanProfileReader& read_profile) {
  if (!plan.profile) return plan;
  if (!read_profile)
    return std::unexpected(std::string("\"profile\" is not a writing mode: no reader of writing modes"));
  auto text = read_profile(value_of(*plan.profile));
  if (!text) return std::unexpected(fmt::format("\"profile\" is not a writing mode: {}", text.error()));
  plan.profile = std::move(*text);
  return plan;
}

}  // namespace

std::string_view batch_operation_name(BatchOperation operation) { return kOperationNames[static_cast<int>(operation)]; }

void BatchSource::write(json::Writer& w) const { kSourceForm.write(w, *this); }

Result<BatchSource, std::string> BatchSource::from_json(const json::Value& v) { return kSourceForm.read(v); }

void PlanRequest::write(json::Writer& w) const { kPlanForm.write(w, *this); }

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

json::Value PlanRequest::to_value() const { return value_of(serialize()); }

Result<PlanRequest, std::string> PlanRequest::from_json(const json::Value& v) { return kPlanForm.read(v); }

Result<BatchStart, std::string> BatchStart::from_json(const json::Value& v) { return kStartForm.read(v); }

void BatchVersion::write(json::Writer& w) const { kVersionForm.write(w, *this); }

Result<BatchVersion, std::string> BatchVersion::from_json(const json::Value& v) { return kVersionForm.read(v); }

void BatchItem::write(json::Writer& w) const { kItemForm.write(w, *this); }

Result<BatchItem, std::string> BatchItem::from_json(const json::Value& v) { return kItemForm.read(v); }

void Batch::write(json::Writer& w) const { kBatchForm.write(w, *this); }

std::string Batch::serialize() const {
  json::Writer w;
  write(w);
  return w.take();
}

Result<PlanRequest, std::string> read_plan_request(const json::Value& v, const PlanProfileReader& read_profile) {
  return with_read_profile(TRY(PlanRequest::from_json(v)), read_profile);
}

Result<Batch, std::string> Batch::from_json(const json::Value& v, const PlanProfileReader& read_profile) {
  auto batch = TRY(kBatchForm.read(v));
  batch.request = TRY(with_read_profile(std::move(batch.request), read_profile));
  return batch;
}

Result<Batch, std::string> Batch::parse(std::string_view text, const PlanProfileReader& read_profile) {
  auto value = TRY(json::parse_strict(text));
  return from_json(value, read_profile);
}

}  // namespace quorin::api
