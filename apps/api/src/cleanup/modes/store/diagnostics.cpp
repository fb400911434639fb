#include "cleanup/modes/store/diagnostics.h"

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

}  // namespace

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
  if (d.selected_model)
    d.selected_model->write(w);
  else
    w.null();
  w.key("model_attempts").begin_array();
  for (const auto& a : d.model_attempts) write(w, a);
  w.end_array().key("delivery");
  if (d.delivery)
    w.json(*d.delivery);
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
