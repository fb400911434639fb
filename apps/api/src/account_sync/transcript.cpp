#include "account_sync/transcript.h"

#include <algorithm>

#include "account_sync/values.h"

namespace quorin::api::account_sync {

namespace {

constexpr std::string_view kDerivedKinds[] = {"corrected", "cleaned", "edited"};

struct InputLanguageCode : TextCode {
  static DocResult<std::string> read(const json::Value& v) {
    auto language = TRY(TextCode::read(v));
    if (language != "en" && language != "he" && language != "mixed")
      return std::unexpected(DocumentError::invalid_language);
    return language;
  }
};

constexpr std::string_view kOriginal = "original";

using Ot = OriginalTranscript;
constexpr auto kOriginalForm =
    document_form<Ot>(json::checked_mark<Ot, ChosenMark<kOriginal>>("kind"), json::checked<&Ot::text, TextCode>("text"),
                      json::checked<&Ot::input_language, InputLanguageCode>("input_language"),
                      json::checked<&Ot::attempt_id, UuidCode>("attempt_id"),
                      json::checked<&Ot::recorded_at_ms, SafeIntegerCode>("recorded_at_ms"),
                      json::checked<&Ot::output_language, OutputLanguageCode>("output_language"),
                      json::checked<&Ot::selection, SelectionCode>("selection"));

using Dt = DerivedTranscript;
constexpr auto kDerivedForm =
    document_form<Dt>(json::checked<&Dt::kind, TextCode>("kind"), json::checked<&Dt::text, TextCode>("text"),
                      json::checked<&Dt::original_record_id, UuidCode>("original_record_id"),
                      json::checked<&Dt::parent_record_id, UuidCode>("parent_record_id"),
                      json::checked<&Dt::created_at_ms, SafeIntegerCode>("created_at_ms"));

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
  if (k == "original") return TRY(kOriginalForm.read(v));
  if (std::find(std::begin(kDerivedKinds), std::end(kDerivedKinds), k) != std::end(kDerivedKinds))
    return TRY(kDerivedForm.read(v));
  return std::unexpected(DocumentError::invalid_kind);
}

json::Value transcript_content_json(const TranscriptRecord& record) {
  if (const auto* o = std::get_if<OriginalTranscript>(&record)) return kOriginalForm.write(*o);
  return kDerivedForm.write(std::get<DerivedTranscript>(record));
}

}  // namespace quorin::api::account_sync
