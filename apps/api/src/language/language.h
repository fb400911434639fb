#pragma once
// The offered language presets and the registered model capabilities.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/json.h"
#include "speech/language.h"
#include "speech/provider_id.h"

namespace quorin::api {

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
