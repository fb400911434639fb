#pragma once
// The embedded catalog of speech models, the engine's compact record of each model and the three
// built-in model descriptions.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "speech/language.h"

namespace quorin::api {

struct CatalogModel {
  std::string id;
  std::string family;
  std::string display_name;
  std::string precision;
  std::string file_name;
  std::string source_name;
  std::string revision;
  std::string source_url;
  std::uint64_t bytes{0};
  std::string sha256;
  std::string license;
  std::optional<std::string> attribution;
  std::string notes;
  std::vector<InputLanguage> input_languages;
  std::string startup_language;
  std::string runtime;  // "whisper_cpp" or "nemo_cpp"
  std::vector<std::string> backends;
  std::string qualification;
};

// Keys in any order, unknown keys ignored.
Result<std::vector<CatalogModel>, std::string> read_catalog(std::string_view document);
// The embedded document, parsed on first use.
const std::vector<CatalogModel>& speech_catalog();
// The first entry with exactly this id, or none.
const CatalogModel* find_speech_catalog_model(std::string_view id);
// Keys in declaration order; "attribution" only when there is one.
void write_catalog_model(json::Writer& w, const CatalogModel& model);

struct ManagedModel {
  std::string id;
  std::string display_name;
  std::string file_name;
  std::string source_url;
  std::string source_name;
  std::string sha256;
  std::string license;
  std::string notes;
  std::string startup_language;
  std::uint64_t bytes{0};
};

using ManagedCatalog = std::shared_ptr<const std::vector<ManagedModel>>;

ManagedModel managed_model(const CatalogModel& model);
ManagedCatalog managed_catalog(const std::vector<CatalogModel>& catalog);
// The speech engine's list, one record per catalog model, made once.
const ManagedCatalog& speech_managed_catalog();

// The catalog models other parts of the service name. The smoke-test and Hebrew models are the
// ones a self-hosted server may run; with the default selection they are the built-in three.
inline constexpr std::string_view kSmokeTestModel = "whisper-tiny";
inline constexpr std::string_view kHebrewModel = "ivrit-turbo";
inline constexpr std::string_view kDefaultModel = "whisper-large-v3-turbo";
inline constexpr std::string_view kParakeetModel = "parakeet-tdt-0-6b-v3";
inline constexpr std::array kSelfHostedModels{kSmokeTestModel, kHebrewModel};
inline constexpr std::array kBuiltinModels{kSmokeTestModel, kHebrewModel, kDefaultModel};

// One of kBuiltinModels, with its own description; none for any other id.
const ManagedModel* find_builtin_model(std::string_view id);

}  // namespace quorin::api
