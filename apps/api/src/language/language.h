#pragma once
// Languages of speech and text, the offered presets and the registered model capabilities.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "providers/provider_id.h"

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

struct Preset {
  InputLanguage id;
  std::string label;
  InputLanguage input_language;
  OutputLanguage output_language;
  std::string task;
  std::vector<TextLanguage> language_hints;
  std::string description;
};

struct ModelCapabilities {
  ModelSelection selection;
  std::vector<InputLanguage> input_languages;
  std::vector<TextLanguage> translation_targets;
  ExecutionLocation execution_location;
  std::string language_control;
};

struct Catalog {
  std::vector<Preset> presets;
  std::vector<ModelCapabilities> models;

  std::string to_json() const;
};

struct LocalModelEntry;

// The embedded catalog with one entry per local speech model appended.
Catalog load_language_catalog();
Catalog load_language_catalog(const std::vector<LocalModelEntry>& local_models);

ApiResult<void> check_language_support(const ModelSelection& selection, InputLanguage input,
                                       const OutputLanguage& output);

// GET /api/v1/language-presets
Response get_language_presets(Request& request);

}  // namespace quorin::api
