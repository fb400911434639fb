#include "providers/cloud/cloud_provider.h"
#include "providers/keys.h"
#include "providers/speech_provider.h"

namespace quorin::api {

namespace {

ApiError not_available() {
  return ApiError::make(ErrorCode::provider_unavailable,
                        "This speech provider is not available in this build yet; saved audio is retained.", false);
}

// Stand-in until the local engine is wired in: it reports itself and refuses to recognise.
class PlaceholderProvider final : public SpeechProvider {
 public:
  PlaceholderProvider(ProviderId id, ExecutionLocation location) : id_(id), location_(location) {}
  ProviderStatus status() const override { return {location_, false, false, id_}; }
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
};

}  // namespace

std::shared_ptr<SpeechProvider> find_provider(const SpeechProviders& providers, ProviderId id) {
  for (const auto& p : providers)
    if (p->status().provider == id) return p;
  return nullptr;
}

SpeechProviders new_transcription_providers(ProviderKeyLookup keys) {
  SpeechProviders set = cloud::cloud_providers(std::move(keys));
  set.push_back(std::make_shared<PlaceholderProvider>(ProviderId::local, ExecutionLocation::self_hosted_server));
  return set;
}

}  // namespace quorin::api
