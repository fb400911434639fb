#include "speech/vocabulary.h"

#include "speech/json_lists.h"
#include "speech/unicode.h"

namespace quorin::api {

namespace {

Result<Correction, std::string> read_correction(const json::Value& v) {
  json::ObjectReader r(v, "Correction", {"from", "to"}, true, 2);
  Correction c{r.string("from"), r.string("to")};
  TRY(r.finish());
  return c;
}

Result<Snippet, std::string> read_snippet(const json::Value& v) {
  json::ObjectReader r(v, "Snippet", {"phrase", "text"}, true, 2);
  Snippet s{r.string("phrase"), r.string("text")};
  TRY(r.finish());
  return s;
}

bool valid_value(std::string_view value) {
  return value.size() <= kMaxVocabularyValueBytes && value.find('\0') == std::string_view::npos &&
         unicode::is_nonblank(value);
}

}  // namespace

void Vocabulary::write(json::Writer& w) const {
  w.begin_object().key("hints").begin_array();
  for (const auto& h : hints) w.value(h);
  w.end_array().key("corrections").begin_array();
  for (const auto& c : corrections) w.begin_object().member("from", c.from).member("to", c.to).end_object();
  w.end_array().key("snippets").begin_array();
  for (const auto& s : snippets) w.begin_object().member("phrase", s.phrase).member("text", s.text).end_object();
  w.end_array().end_object();
}

Result<Vocabulary, std::string> Vocabulary::from_json(const json::Value& v) {
  json::ObjectReader r(v, "Vocabulary", {"hints", "corrections", "snippets"}, true, 3);
  Vocabulary out;
  vocabulary_json::read_list(r, "hints", vocabulary_json::read_text, out.hints);
  vocabulary_json::read_list(r, "corrections", read_correction, out.corrections);
  vocabulary_json::read_list(r, "snippets", read_snippet, out.snippets);
  TRY(r.finish());
  return out;
}

std::string to_json_text(const Vocabulary& vocabulary) {
  json::Writer w;
  vocabulary.write(w);
  return w.take();
}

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
