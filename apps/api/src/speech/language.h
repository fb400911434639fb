#pragma once
// Languages of speech and text, as requests and transcripts carry them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace quorin::api {

enum class InputLanguage : std::uint8_t { en, he, mixed };
enum class TextLanguage : std::uint8_t { en, he };

// preserve, or translate into `target`.
struct OutputLanguage {
  std::optional<TextLanguage> translate_to;

  static OutputLanguage preserve() { return {}; }
  static OutputLanguage translate(TextLanguage l) { return {l}; }
  bool is_translate() const { return translate_to.has_value(); }
  bool operator==(const OutputLanguage&) const = default;
  void write(json::Writer& w) const;
  static Result<OutputLanguage, std::string> from_json(const json::Value& v);
};

std::string_view input_language_name(InputLanguage l);
std::string_view text_language_name(TextLanguage l);
Result<InputLanguage, std::string> read_input_language(const json::Value& v);
Result<TextLanguage, std::string> read_text_language(const json::Value& v);

}  // namespace quorin::api
