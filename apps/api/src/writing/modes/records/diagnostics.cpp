#include "writing/modes/records/diagnostics.h"

#include "writing/modes/records/document.h"

#include <fmt/format.h>

namespace quorin::api::modes {

namespace {

template <class T>
void optional_value(json::Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (v)
    w.value(*v);
  else
    w.null();
}

void optional_code(json::Writer& w, std::string_view key, const std::optional<ErrorCode>& code) {
  w.key(key);
  if (code)
    w.value(error_code_name(*code));
  else
    w.null();
}

void write(json::Writer& w, const ModelAttempt& a) {
  w.begin_object().key("selection");
  a.selection.write(w);
  w.member("role", a.role)
      .member("state", a.state)
      .member("elapsed_ms", a.elapsed_ms)
      .member("started_after_ms", a.started_after_ms);
  optional_code(w, "error", a.error);
  optional_value(w, "served_by", a.served_by);
  w.end_object();
}

std::optional<ErrorCode> optional_error_code(json::ObjectReader& r, std::string_view key) {
  const auto* v = r.optional_any(key);
  if (!v || !r.ok()) return std::nullopt;
  auto code = read_error_code(*v);
  if (!code) {
    r.fail(fmt::format("{} (in `{}`)", code.error(), key));
    return std::nullopt;
  }
  return *code;
}

std::optional<std::string> served_by(json::ObjectReader& r) {
  auto text = r.optional_string("served_by");
  if (text && (text->empty() || text->size() > 64)) r.fail("field `served_by` must hold 1 to 64 bytes");
  return text;
}

Result<ModelAttempt, std::string> read_model_attempt(const json::Value& v) {
  if (v.is_array() && v.size() != 7) return std::unexpected(fmt::format("invalid length {}, expected 7", v.size()));
  auto r = json::ObjectReader::lenient(
      v, "ModelAttempt", {"selection", "role", "state", "elapsed_ms", "started_after_ms", "error", "served_by"}, true);
  ModelAttempt a;
  if (auto s = read_optional_selection(r, "selection"))
    a.selection = std::move(*s);
  else if (r.ok())
    r.fail("field `selection` is required");
  a.role = r.string("role");
  a.state = r.string("state");
  a.elapsed_ms = r.u64("elapsed_ms");
  a.started_after_ms = r.optional_u64("started_after_ms").value_or(0);
  a.error = optional_error_code(r, "error");
  a.served_by = served_by(r);
  TRY(r.finish());
  return a;
}

}  // namespace

void write_selection_or_null(json::Writer& w, const std::optional<ModelSelection>& selection) {
  if (selection)
    selection->write(w);
  else
    w.null();
}

Result<DeliveryReceipt, std::string> DeliveryReceipt::from_json(const json::Value& v) {
  auto r = json::ObjectReader::lenient(v, "DeliveryReceipt",
                                       {"attempt_id", "original_used", "fallback_used", "selected_model", "copied",
                                        "pasted", "at_ms", "stop_to_delivery_ms", "app"});
  DeliveryReceipt receipt;
  auto id = r.string("attempt_id");
  receipt.original_used = r.boolean("original_used");
  receipt.fallback_used = r.boolean("fallback_used");
  receipt.selected_model = read_optional_selection(r, "selected_model");
  receipt.copied = r.boolean("copied");
  receipt.pasted = r.boolean("pasted");
  receipt.at_ms = r.u64("at_ms");
  receipt.stop_to_delivery_ms = r.optional_u64("stop_to_delivery_ms");
  receipt.app = r.optional_string("app");
  TRY(r.finish());
  auto parsed = Uuid::parse(id);
  if (!parsed) return std::unexpected(std::string("field `attempt_id` is not a UUID"));
  receipt.attempt_id = *parsed;
  return receipt;
}

void write(json::Writer& w, const DeliveryReceipt& r) {
  w.begin_object()
      .member("attempt_id", r.attempt_id.str())
      .member("original_used", r.original_used)
      .member("fallback_used", r.fallback_used)
      .key("selected_model");
  write_selection_or_null(w, r.selected_model);
  w.member("copied", r.copied).member("pasted", r.pasted).member("at_ms", r.at_ms).key("stop_to_delivery_ms");
  if (r.stop_to_delivery_ms)
    w.value(*r.stop_to_delivery_ms);
  else
    w.null();
  if (r.app) w.member("app", *r.app);
  w.end_object();
}

std::string to_json_text(const DeliveryReceipt& r) {
  json::Writer w;
  write(w, r);
  return w.take();
}

bool Diagnostics::is_empty() const {
  return processing_ms == 0 && !first_response_ms && !response_complete_ms && !input_tokens && !output_tokens &&
         !thought_tokens && !reused_draft && !prepared_at_release && !fallback_used && !original_used && !served_by &&
         model_attempts.empty() && !delivery;
}

// The positional form holds at least the measurements up to reused_draft.
constexpr std::size_t kDiagnosticsMinValues = 7;

Result<Diagnostics, std::string> read_diagnostics(const json::Value& v) {
  auto r = json::ObjectReader::lenient(
      v, "Diagnostics",
      {"processing_ms", "first_response_ms", "response_complete_ms", "input_tokens", "output_tokens", "thought_tokens",
       "reused_draft", "prepared_at_release", "served_by", "fallback_used", "fallback_attempted", "original_used",
       "original_reason", "selected_model", "model_attempts", "delivery"},
      true, kDiagnosticsMinValues);
  Diagnostics d;
  d.processing_ms = r.u64("processing_ms");
  d.first_response_ms = r.optional_u64("first_response_ms");
  d.response_complete_ms = r.optional_u64("response_complete_ms");
  d.input_tokens = r.optional_u64("input_tokens");
  d.output_tokens = r.optional_u64("output_tokens");
  d.thought_tokens = r.optional_u64("thought_tokens");
  d.reused_draft = r.boolean("reused_draft");
  d.prepared_at_release = r.optional_boolean("prepared_at_release").value_or(false);
  d.served_by = served_by(r);
  d.fallback_used = r.optional_boolean("fallback_used").value_or(false);
  d.fallback_attempted = r.optional_boolean("fallback_attempted").value_or(false);
  d.original_used = r.optional_boolean("original_used").value_or(false);
  d.original_reason = optional_error_code(r, "original_reason");
  d.selected_model = read_optional_selection(r, "selected_model");
  if (const auto* list = r.optional_any("model_attempts"); list && r.ok()) {
    if (!list->is_array()) r.fail("field `model_attempts` must be an array");
    for (std::size_t i = 0; r.ok() && list->is_array() && i < list->size(); ++i) {
      auto attempt = read_model_attempt((*list)[i]);
      if (attempt)
        d.model_attempts.push_back(std::move(*attempt));
      else
        r.fail(fmt::format("{} (in `model_attempts`)", attempt.error()));
    }
  }
  if (const auto* delivery = r.optional_any("delivery"); delivery && r.ok()) {
    auto receipt = DeliveryReceipt::from_json(*delivery);
    if (receipt)
      d.delivery = std::move(*receipt);
    else
      r.fail(receipt.error() + " (in `delivery`)");
  }
  TRY(r.finish());
  return d;
}

void write(json::Writer& w, const Diagnostics& d) {
  w.begin_object().member("processing_ms", d.processing_ms);
  optional_value(w, "first_response_ms", d.first_response_ms);
  optional_value(w, "response_complete_ms", d.response_complete_ms);
  optional_value(w, "input_tokens", d.input_tokens);
  optional_value(w, "output_tokens", d.output_tokens);
  optional_value(w, "thought_tokens", d.thought_tokens);
  w.member("reused_draft", d.reused_draft).member("prepared_at_release", d.prepared_at_release);
  optional_value(w, "served_by", d.served_by);
  w.member("fallback_used", d.fallback_used)
      .member("fallback_attempted", d.fallback_attempted)
      .member("original_used", d.original_used);
  optional_code(w, "original_reason", d.original_reason);
  w.key("selected_model");
  write_selection_or_null(w, d.selected_model);
  w.key("model_attempts").begin_array();
  for (const auto& a : d.model_attempts) write(w, a);
  w.end_array().key("delivery");
  if (d.delivery)
    write(w, *d.delivery);
  else
    w.null();
  w.end_object();
}

void mark_attempts_timed_out(Diagnostics& d) {
  for (auto& a : d.model_attempts) {
    if (a.state != "pending" && a.state != "timed_out") continue;
    a.state = "timed_out";
    a.elapsed_ms = d.processing_ms > a.started_after_ms ? d.processing_ms - a.started_after_ms : 0;
    a.error = ErrorCode::provider_timeout;
  }
}

Diagnostics clone_mode_record(const Diagnostics& d) { return d; }

void serialize_preview_reply(const ModePreviewReply& reply, json::Writer& w) {
  w.begin_object().member("text", reply.text).member("input_text", reply.input_text).key("diagnostics");
  write(w, reply.diagnostics);
  w.end_object();
}

}  // namespace quorin::api::modes
