#include <string_view>

#include "providers/keys.h"
#include "providers/speech_provider.h"

namespace quorin::api {

namespace {

ApiError missing_key() {
  return ApiError::make(ErrorCode::provider_unavailable, "Configure a valid server-side provider API key.", false);
}

ApiError not_available() {
  return ApiError::make(ErrorCode::provider_unavailable,
                        "This speech provider is not available in this build yet; saved audio is retained.", false);
}

// Stand-ins until the cloud clients and the local engine are wired in: they report their key
// and refuse to recognise (without a key, with the sentence of a provider that has none).
class PlaceholderProvider final : public SpeechProvider {
 public:
  PlaceholderProvider(ProviderId id, ExecutionLocation location) : id_(id), location_(location) {}
  ProviderStatus status() const override { return {location_, has_key(), false, id_}; }
  bool should_retry(const ApiError& error) const override {
    return error.retryable && (error.code == ErrorCode::rate_limited || error.code == ErrorCode::provider_timeout ||
                               error.code == ErrorCode::provider_failed);
  }
  bool ready_for_retry() const override { return true; }
  void forget_recent_recognitions() override {}
  ApiResult<Transcript> preview(const PreparedAudio&, const TranscriptionOptions&, std::stop_token) override {
    return std::unexpected(not_available());
  }
  ApiResult<Transcript> transcribe(const PreparedAudio&, const TranscriptionOptions&, std::stop_token) override {
    if (location_ == ExecutionLocation::cloud && !has_key()) return std::unexpected(missing_key());
    return std::unexpected(not_available());
  }

 private:
  bool has_key() const { return location_ == ExecutionLocation::cloud && provider_key(id_).has_value(); }
  ProviderId id_;
  ExecutionLocation location_;
};

}  // namespace

std::shared_ptr<SpeechProvider> find_provider(const SpeechProviders& providers, ProviderId id) {
  for (const auto& p : providers)
    if (p->status().provider == id) return p;
  return nullptr;
}

SpeechProviders new_transcription_providers() {
  return {
      std::make_shared<PlaceholderProvider>(ProviderId::openai, ExecutionLocation::cloud),
      std::make_shared<PlaceholderProvider>(ProviderId::gemini, ExecutionLocation::cloud),
      std::make_shared<PlaceholderProvider>(ProviderId::grok, ExecutionLocation::cloud),
      std::make_shared<PlaceholderProvider>(ProviderId::local, ExecutionLocation::self_hosted_server),
  };
}

}  // namespace quorin::api
