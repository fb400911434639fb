#include <cstdlib>
#include <string_view>

#include "providers/speech_provider.h"

namespace quorin::api {

namespace {

bool key_configured(const char* variable) {
  const char* v = std::getenv(variable);
  if (!v) return false;
  std::string_view s(v);
  return s.find_first_not_of(" \t\r\n\f\v") != std::string_view::npos;
}

// A cloud provider known only by its key variable, until the cloud clients are wired in.
class KeyedCloudProvider final : public SpeechProvider {
 public:
  KeyedCloudProvider(ProviderId id, const char* key_variable) : id_(id), key_variable_(key_variable) {}
  ProviderIdentity provider_identity() const override {
    return {id_, ExecutionLocation::cloud, key_configured(key_variable_), false};
  }

 private:
  ProviderId id_;
  const char* key_variable_;
};

class UnconfiguredLocalProvider final : public SpeechProvider {
 public:
  ProviderIdentity provider_identity() const override {
    return {ProviderId::local, ExecutionLocation::self_hosted_server, false, false};
  }
};

}  // namespace

SpeechProviders new_transcription_providers() {
  return {
      std::make_shared<KeyedCloudProvider>(ProviderId::openai, "OPENAI_API_KEY"),
      std::make_shared<KeyedCloudProvider>(ProviderId::gemini, "GEMINI_API_KEY"),
      std::make_shared<KeyedCloudProvider>(ProviderId::grok, "XAI_API_KEY"),
      std::make_shared<UnconfiguredLocalProvider>(),
  };
}

}  // namespace quorin::api
