#pragma once
// The cloud speech models this build offers: who serves each, the speech languages it takes and
// how its language is steered. The provider list, the language catalog and, through the catalog's
// route, the page all read this one table.
#include <span>
#include <string_view>
#include <vector>

#include "speech/language.h"
#include "speech/provider_id.h"

namespace quorin::api {

struct CloudSpeechModel {
  ProviderId provider;
  std::string_view model;
  std::span<const InputLanguage> input_languages;
  std::string_view language_control;
};

// In the order the provider list shows them.
std::span<const CloudSpeechModel> cloud_speech_models();
// One provider's model names, in that order.
std::vector<std::string_view> cloud_speech_model_names(ProviderId provider);

}  // namespace quorin::api
