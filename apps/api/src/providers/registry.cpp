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

ApiError not_available() {
  return ApiError::make(ErrorCode::provider_unavailable,
                        "This speech provider is not available in this build yet; saved audio is retained.", false);
}

// Stand-ins until the cloud clients and the local engine are wired in: they report their
// configuration and refuse to recognise.
class PlaceholderProvider final : public SpeechProvider {
 public:
  PlaceholderProvider(ProviderId id, ExecutionLocation location, const char* key_variable)
      : id_(id), location_(location), key_variable_(key_variable) {}
  ProviderStatus status() const override {
    return {location_, key_variable_ && key_configured(key_variable_), false, id_};
  }
  bool should_retry(const ApiError&) const override { return false; }
  bool ready_for_retry() const override { return true; }
  void forget_recent_recognitions() override {}
  ApiResult<Transcript> preview(const PreparedAudio&, const TranscriptionOptions&, std::stop_token) override {
    return std::unexpected(not_available());
  }
  ApiResult<Transcript> transcribe(const PreparedAudio&, const TranscriptionOptions&, std::stop_token) override {
    return std::unexpected(not_available());
  }

 private:
  ProviderId id_;
  ExecutionLocation location_;
  const char* key_variable_;
};

}  // namespace

std::shared_ptr<SpeechProvider> find_provider(const SpeechProviders& providers, ProviderId id) {
  for (const auto& p : providers)
    if (p->status().provider == id) return p;
  return nullptr;
}

SpeechProviders new_transcription_providers() {
  return {
      std::make_shared<PlaceholderProvider>(ProviderId::openai, ExecutionLocation::cloud, "OPENAI_API_KEY"),
      std::make_shared<PlaceholderProvider>(ProviderId::gemini, ExecutionLocation::cloud, "GEMINI_API_KEY"),
      std::make_shared<PlaceholderProvider>(ProviderId::grok, ExecutionLocation::cloud, "XAI_API_KEY"),
      std::make_shared<PlaceholderProvider>(ProviderId::local, ExecutionLocation::self_hosted_server, nullptr),
  };
}

}  // namespace quorin::api
