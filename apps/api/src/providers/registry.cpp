#include "latency/registry.h"
#include "local_stt/client.h"
#include "local_stt/managed.h"
#include "local_stt/silence.h"
#include "providers/cloud/cloud_provider.h"
#include "providers/keys.h"
#include "providers/speech_provider.h"

namespace quorin::api {

namespace {

// The local member: the local recognition client behind the provider interface.
class LocalSpeechProvider final : public SpeechProvider {
 public:
  explicit LocalSpeechProvider(std::shared_ptr<LocalClient> client) : client_(std::move(client)) {}
  ProviderId id() const override { return ProviderId::local; }
  ProviderStatus status() const override {
    auto s = client_->status();
    return {ExecutionLocation::self_hosted_server, s.configured, s.ready, ProviderId::local};
  }
  bool should_retry(const ApiError& error) const override { return client_->should_retry(error); }
  bool ready_for_retry() const override { return client_->ready_for_retry(); }
  void forget_recent_recognitions() override { client_->forget_recent_recognitions(); }
  ApiResult<Transcript> preview(const PreparedAudio& audio, const TranscriptionOptions& options,
                                std::stop_token stop) override {
    return client_->preview(audio, options, stop);
  }
  ApiResult<Transcript> transcribe(const PreparedAudio& audio, const TranscriptionOptions& options,
                                   std::stop_token stop) override {
    return client_->transcribe(audio, options, stop);
  }
  // The recognition cache and the window texts keep what this pass settles, so the job's own
  // pass over the same audio finds every window already recognised.
  ApiResult<void> finish_recording_ahead(const PreparedAudio& audio, const TranscriptionOptions& options,
                                         std::stop_token stop) override {
    TRY(client_->transcribe(audio, options, stop));
    return {};
  }

 private:
  std::shared_ptr<LocalClient> client_;
};

// Long silences come out of the 16 kHz copy before it is uploaded; the summary goes into `summaries`.
cloud::SilenceRemover trimmed_for_upload(PreparationTable* summaries, std::shared_ptr<LatencyRegistry> latency) {
  return [summaries, latency = std::move(latency)](const RecordingAudioSource& source,
                                                   std::stop_token) -> ApiResult<cloud::OwnedAudio> {
    auto trimmed = TRY(trim_prepared_copy(summaries, source, *latency));
    return cloud::OwnedAudio{std::move(trimmed.source), std::move(trimmed.temp)};
  };
}

}  // namespace

std::shared_ptr<SpeechProvider> local_speech_provider(std::shared_ptr<LocalClient> client) {
  return std::make_shared<LocalSpeechProvider>(std::move(client));
}

ApiResult<void> SpeechProvider::finish_recording_ahead(const PreparedAudio&, const TranscriptionOptions&,
                                                       std::stop_token) {
  return std::unexpected(
      ApiError::permanent(ErrorCode::unsupported_capability, "This provider cannot recognise a recording ahead."));
}

std::shared_ptr<SpeechProvider> find_provider(const SpeechProviders& providers, ProviderId id) {
  for (const auto& p : providers)
    if (p->id() == id) return p;
  return nullptr;
}

bool has_verified_provider(const SpeechProviders& providers, ProviderId id) {
  for (const auto& p : providers)
    if (p->id() == id && p->status().ready) return true;
  return false;
}

SpeechProviders new_transcription_providers(const ServiceConfig& config, ProviderKeyLookup keys,
                                            const LocalEngineSource& local, PreparationTable* summaries,
                                            const std::shared_ptr<LatencyRegistry>& latency) {
  SpeechProviders set =
      cloud::cloud_providers(config, std::move(keys), trimmed_for_upload(summaries, latency), latency);
  set.push_back(local_speech_provider(new_local_client(
      config, local.self_hosted_allowed, local.engine ? local.engine() : nullptr, summaries, true, latency)));
  return set;
}

}  // namespace quorin::api
