#include "speech/vocabulary.h"

#include "lib/record.h"
#include "speech/unicode.h"

namespace quorin::api {

namespace {

constexpr auto kCorrectionForm =
    json::form<Correction>("Correction", {.allow_array = true, .min_positional = 2},
                           json::field<&Correction::from>("from"), json::field<&Correction::to>("to"));
constexpr auto kSnippetForm =
    json::form<Snippet>("Snippet", {.allow_array = true, .min_positional = 2}, json::field<&Snippet::phrase>("phrase"),
                        json::field<&Snippet::text>("text"));
using V = Vocabulary;
constexpr auto kVocabularyForm =
    json::form<V>("Vocabulary", {.allow_array = true, .min_positional = 3},
                  json::field<&V::hints, json::ListCodec<json::TextItem>>("hints"),
                  json::field<&V::corrections, json::ListCodec<json::FormItem<kCorrectionForm>>>("corrections"),
                  json::field<&V::snippets, json::ListCodec<json::FormItem<kSnippetForm>>>("snippets"));

bool valid_value(std::string_view value) {
  return value.size() <= kMaxVocabularyValueBytes && value.find('\0') == std::string_view::npos &&
         unicode::is_nonblank(value);
}

}  // namespace

void Vocabulary::write(json::Writer& w) const { kVocabularyForm.write(w, *this); }

Result<Vocabulary, std::string> Vocabulary::from_json(const json::Value& v) { return kVocabularyForm.read(v); }

std::string to_json_text(const Vocabulary& vocabulary) { return kVocabularyForm.text(vocabulary); }

ApiError vocabulary_limits_error() {
  return ApiError::permanent(
      ErrorCode::invalid_request,
      "Use nonblank entries without NUL characters, at most 200 per category, 8192 UTF-8 bytes per "
      "value and 256 KiB total.");
}

ApiResult<void> validate_vocabulary(const Vocabulary& v) {
  if (v.hints.size() > kMaxVocabularyEntries || v.corrections.size() > kMaxVocabularyEntries ||
      v.snippets.size() > kMaxVocabularyEntries)
    return std::unexpected(vocabulary_limits_error());
  bool values_ok = std::all_of(v.hints.begin(), v.hints.end(), valid_value) &&
                   std::all_of(v.corrections.begin(), v.corrections.end(),
                               [](const Correction& c) { return valid_value(c.from) && valid_value(c.to); }) &&
                   std::all_of(v.snippets.begin(), v.snippets.end(),
                               [](const Snippet& s) { return valid_value(s.phrase) && valid_value(s.text); });
  if (!values_ok || to_json_text(v).size() > kMaxVocabularyBytes) return std::unexpected(vocabulary_limits_error());
  return {};
}

}  // namespace quorin::api
