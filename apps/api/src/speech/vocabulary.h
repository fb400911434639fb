#pragma once
// The effective vocabulary of one transcription: the enabled dictionary entries as plain values.
// It travels inside the transcription options, is stored with the request and is applied to the
// transcript. Also the limits that every vocabulary and dictionary must meet.
#include <cstddef>
#include <string>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"

namespace quorin::api {

struct Correction {
  std::string from;
  std::string to;
  bool operator==(const Correction&) const = default;
};

struct Snippet {
  std::string phrase;
  std::string text;
  bool operator==(const Snippet&) const = default;
};

struct Vocabulary {
  std::vector<std::string> hints;  // steer recognition only; never applied to the text
  std::vector<Correction> corrections;
  std::vector<Snippet> snippets;

  bool operator==(const Vocabulary&) const = default;
  void write(json::Writer& w) const;
  // Strict: exact key sets, or the positional array form of each record.
  static Result<Vocabulary, std::string> from_json(const json::Value& v);
};

std::string to_json_text(const Vocabulary& vocabulary);

inline constexpr std::size_t kMaxVocabularyEntries = 200;  // per list
inline constexpr std::size_t kMaxVocabularyValueBytes = 8192;
inline constexpr std::size_t kMaxVocabularyBytes = 262144;  // compact JSON, and the file and body limit

ApiError vocabulary_limits_error();
ApiResult<void> validate_vocabulary(const Vocabulary& vocabulary);

}  // namespace quorin::api
