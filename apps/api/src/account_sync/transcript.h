#pragma once
// The content of a transcript record: the recognised text of one attempt (an original), or a text
// derived from it. Every transcript passes this reader before it is stored, sent or taken in.
#include <cstdint>
#include <string>
#include <variant>

#include "account_sync/checks.h"
#include "speech/language.h"
#include "speech/provider_id.h"

namespace quorin::api::account_sync {

struct OriginalTranscript {
  std::string text;
  Uuid attempt_id;
  std::uint64_t recorded_at_ms{0};
  std::string input_language;  // en, he or mixed
  OutputLanguage output_language;
  ModelSelection selection;
  bool operator==(const OriginalTranscript&) const = default;
};

struct DerivedTranscript {
  std::string kind;  // corrected, cleaned or edited
  std::string text;
  Uuid original_record_id;
  Uuid parent_record_id;
  std::uint64_t created_at_ms{0};
  bool operator==(const DerivedTranscript&) const = default;
};

using TranscriptRecord = std::variant<OriginalTranscript, DerivedTranscript>;

inline constexpr std::size_t kMaxTranscriptContentBytes = 784384;  // compact JSON
inline constexpr std::size_t kMaxTranscriptTextBytes = 524288;
inline constexpr std::size_t kMaxTranscriptTextChars = 131072;  // Unicode scalar values

DocResult<TranscriptRecord> read_transcript_content(const json::Value& v);
json::Value transcript_content_json(const TranscriptRecord& record);

}  // namespace quorin::api::account_sync
