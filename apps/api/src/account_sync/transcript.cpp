#include "account_sync/transcript.h"

#include <algorithm>

#include "account_sync/values.h"

namespace quorin::api::account_sync {

namespace {

constexpr std::string_view kDerivedKinds[] = {"corrected", "cleaned", "edited"};

DocResult<TranscriptRecord> read_original(const json::Value& v, std::string text) {
  const auto& m = *TRY(json_check_object_fields(
      v, {"kind", "attempt_id", "recorded_at_ms", "input_language", "output_language", "selection", "text"}));
  OriginalTranscript t;
  t.text = std::move(text);
  t.input_language = TRY(json_string_field(m, "input_language"));
  if (t.input_language != "en" && t.input_language != "he" && t.input_language != "mixed")
    return std::unexpected(DocumentError::invalid_language);
  t.attempt_id = TRY(json_uuid_field(m, "attempt_id"));
  t.recorded_at_ms = TRY(json_safe_integer_field(m, "recorded_at_ms"));
  t.output_language = TRY(read_output_language(json_field(m, "output_language")));
  t.selection = TRY(read_model_selection(json_field(m, "selection")));
  return t;
}

DocResult<TranscriptRecord> read_derived(const json::Value& v, std::string kind, std::string text) {
  const auto& m =
      *TRY(json_check_object_fields(v, {"kind", "original_record_id", "parent_record_id", "created_at_ms", "text"}));
  DerivedTranscript t;
  t.kind = std::move(kind);
  t.text = std::move(text);
  t.original_record_id = TRY(json_uuid_field(m, "original_record_id"));
  t.parent_record_id = TRY(json_uuid_field(m, "parent_record_id"));
  t.created_at_ms = TRY(json_safe_integer_field(m, "created_at_ms"));
  return t;
}

}  // namespace

DocResult<TranscriptRecord> read_transcript_content(const json::Value& v) {
  const auto* kind = json_lookup(v, "kind");
  if (!kind || !kind->is_string()) return std::unexpected(DocumentError::invalid_transcript);
  const auto* text = json_lookup(v, "text");
  if (!text || !text->is_string()) return std::unexpected(DocumentError::invalid_text);
  // The whole content is measured once before any member-by-member work.
  if (compact_json(v).size() > kMaxTranscriptContentBytes) return std::unexpected(DocumentError::transcript_too_large);
  const auto& t = text->get_ref<const std::string&>();
  if (contains_nul(t) || t.size() > kMaxTranscriptTextBytes || character_count(t) > kMaxTranscriptTextChars)
    return std::unexpected(DocumentError::transcript_too_large);
  const auto& k = kind->get_ref<const std::string&>();
  if (k == "original") return read_original(v, t);
  if (std::find(std::begin(kDerivedKinds), std::end(kDerivedKinds), k) != std::end(kDerivedKinds))
    return read_derived(v, k, t);
  return std::unexpected(DocumentError::invalid_kind);
}

json::Value transcript_content_json(const TranscriptRecord& record) {
  json::Value out = json::Value::object();
  if (const auto* o = std::get_if<OriginalTranscript>(&record)) {
    out["kind"] = "original";
    out["attempt_id"] = o->attempt_id.str();
    out["recorded_at_ms"] = o->recorded_at_ms;
    out["input_language"] = o->input_language;
    out["output_language"] = output_language_json(o->output_language);
    out["selection"] = model_selection_json(o->selection);
    out["text"] = o->text;
  } else {
    const auto& d = std::get<DerivedTranscript>(record);
    out["kind"] = d.kind;
    out["original_record_id"] = d.original_record_id.str();
    out["parent_record_id"] = d.parent_record_id.str();
    out["created_at_ms"] = d.created_at_ms;
    out["text"] = d.text;
  }
  return out;
}

}  // namespace quorin::api::account_sync
