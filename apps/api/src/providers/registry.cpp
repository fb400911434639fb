#include "local_stt/managed.h"
#include "providers/cloud/cloud_provider.h"
#include "providers/keys.h"
#include "providers/speech_provider.h"

namespace quorin::api {

namespace {

ApiError not_available() {
  return ApiError::make(ErrorCode::provider_unavailable,
                        "This speech provider is not available in this build yet; saved audio is retained.", false);
}

// The local member reports the managed engine's state; recognition through it comes with the
// local recognition client.
class ManagedEngineProvider final : public SpeechProvider {
 public:
  explicit ManagedEngineProvider(std::function<std::shared_ptr<ManagedRuntime>()> engine) : engine_(std::move(engine)) {}
  ProviderStatus status() const override {
    auto engine = engine_();
    bool selected = engine && engine->selected_model().has_value();
    bool ready = engine && engine->ready_worker().has_value();
    return {ExecutionLocation::self_hosted_server, selected, ready, ProviderId::local};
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
  std::function<std::shared_ptr<ManagedRuntime>()> engine_;
};

}  // namespace

std::shared_ptr<SpeechProvider> managed_engine_provider(std::function<std::shared_ptr<ManagedRuntime>()> engine) {
  return std::make_shared<ManagedEngineProvider>(std::move(engine));
}

std::shared_ptr<SpeechProvider> find_provider(const SpeechProviders& providers, ProviderId id) {
  for (const auto& p : providers)
    if (p->status().provider == id) return p;
  return nullptr;
}

SpeechProviders new_transcription_providers(ProviderKeyLookup keys,
                                            std::function<std::shared_ptr<ManagedRuntime>()> engine) {
  SpeechProviders set = cloud::cloud_providers(std::move(keys));
  set.push_back(managed_engine_provider(std::move(engine)));
  return set;
}

}  // namespace quorin::api
