#include "sync_engine/availability.h"

#include <algorithm>

#include "language/language.h"
#include "local_stt/managed.h"
#include "speech/cloud_models.h"

namespace quorin::api::sync_engine {

int ServiceModelAvailability::check_speech_model(const ModelSelection& selection) const {
  if (selection.provider == ProviderId::local) {
    const auto& engine = *service_->managed;
    if (!engine.find_catalog_model(selection.model)) return 3;
    return engine.installed_weights(selection.model) ? 0 : 2;
  }
  auto names = cloud_speech_model_names(selection.provider);
  if (names.empty()) return 4;
  if (std::find(names.begin(), names.end(), selection.model) == names.end()) return 3;
  return provider_key_env_names(service_->keys, selection.provider) ? 0 : 1;
}

int ServiceModelAvailability::check_text_model_key(const ModelSelection& selection) const {
  if (selection.provider == ProviderId::local) return 2;
  return provider_key_env_names(service_->keys, selection.provider) ? 0 : 1;
}

bool ServiceModelAvailability::supports_language(const TranscriptionOptions& options) const {
  return check_language_support(options.selection, options.input_language, options.output_language).has_value();
}

}  // namespace quorin::api::sync_engine
