#pragma once
// Applying a vocabulary to a transcript: snippet phrases and corrections become fixed segments
// holding their replacements, the text between them editable segments. The editable segments are
// all a cleanup or writing model may change; its texts are put back between the fixed ones.
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "speech/vocabulary.h"

namespace quorin::api {

struct ProcessedSegment {
  enum class Kind { editable, fixed };
  Kind kind{Kind::editable};
  std::string text;  // editable: a slice of the input; fixed: the replacement

  static ProcessedSegment editable(std::string_view t) { return {Kind::editable, std::string(t)}; }
  static ProcessedSegment fixed(std::string_view t) { return {Kind::fixed, std::string(t)}; }
  bool operator==(const ProcessedSegment&) const = default;
};

struct ProcessedText {
  std::string input;  // the transcript as given
  // No empty or adjacent editable segments; an input without finds is one editable segment.
  std::vector<ProcessedSegment> segments;
  bool operator==(const ProcessedText&) const = default;
};

// Validates the vocabulary, then scans the text. At each position the earliest find wins; at one
// position any snippet wins over any correction, then the longest pattern, then list order.
// Snippet phrases match regardless of letter case and amount of white space; corrections match
// byte for byte. A find never starts or ends inside a word.
ApiResult<ProcessedText> apply_vocabulary(std::string_view text, const Vocabulary& vocabulary);

// The processed text as plain text.
std::string render_processed_text(const ProcessedText& processed);
// The editable segments' texts, in order: what a cleanup model is given.
std::vector<std::string_view> editable_spans(const ProcessedText& processed);
// Puts the model's texts back in place of the editable segments, one per segment.
ApiResult<std::string> merge_cleaned_spans(const ProcessedText& processed, const std::vector<std::string>& cleaned);
// Joins one text per segment. When the text outside the finds is only spaces and punctuation, a
// leading and a trailing editable segment are left out, so a lone trigger renders as its snippet.
std::string join_segments(const std::vector<ProcessedSegment>& segments, const std::vector<std::string_view>& texts);

}  // namespace quorin::api
