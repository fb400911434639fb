#pragma once
// The one interface behind every speech provider: the cloud services and the local engine.
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "lib/api_error.h"
#include "providers/keys.h"
#include "recordings/audio_source.h"
#include "speech/provider_id.h"
#include "speech/transcription.h"

namespace quorin::api {

struct PreparationTable;

// What a saved recording is transcribed from: its metadata, its audio file and, when the
// capture left one, the prepared 16 kHz mono copy.
using PreparedAudio = RecordingAudioSource;

struct ProviderStatus {
  ExecutionLocation execution_location;
  bool configured;  // has what it needs to serve (a key, a configured engine)
  bool ready;       // verified usable now
  ProviderId provider;
};

class SpeechProvider {
 public:
  virtual ~SpeechProvider() = default;
  // Known without the status, which reads the provider's key.
  virtual ProviderId id() const = 0;
  virtual ProviderStatus status() const = 0;
  // True when this failure of a recognition earns an automatic retry.
  virtual bool should_retry(const ApiError& error) const = 0;
  // False makes a job wait for capacity instead of retrying now.
  virtual bool ready_for_retry() const = 0;
  virtual void forget_recent_recognitions() = 0;
  // One live preview pass of a recording that may still be growing. Blocking; `stop` cancels.
  virtual ApiResult<Transcript> preview(const PreparedAudio& audio, const TranscriptionOptions& options,
                                        std::stop_token stop) = 0;
  // The recognition of a saved recording for a job or a batch item. Blocking; `stop` cancels.
  virtual ApiResult<Transcript> transcribe(const PreparedAudio& audio, const TranscriptionOptions& options,
                                           std::stop_token stop) = 0;
  // The final recognition of a stopped capture before its job exists; the provider keeps the
  // result where that job's `transcribe` finds it. Only the local engine offers it.
  virtual ApiResult<void> finish_recording_ahead(const PreparedAudio& audio, const TranscriptionOptions& options,
                                                 std::stop_token stop);
};

using SpeechProviders = std::vector<std::shared_ptr<SpeechProvider>>;

// The first provider of that id; null when none is.
std::shared_ptr<SpeechProvider> find_provider(const SpeechProviders& providers, ProviderId id);
// Whether a provider of that id reports itself ready.
bool has_verified_provider(const SpeechProviders& providers, ProviderId id);

class ManagedRuntime;
class LocalClient;
// The local member over a local recognition client.
std::shared_ptr<SpeechProvider> local_speech_provider(std::shared_ptr<LocalClient> client);

// Where the local member's engine comes from: the managed engine of the service context (none
// when the context could not be built), and whether a self-hosted engine configured in the
// environment may serve instead (not for the in-process desktop service).
struct LocalEngineSource {
  std::function<std::shared_ptr<ManagedRuntime>()> engine;
  bool self_hosted_allowed{true};
};

class LatencyRegistry;
// OpenAI, Gemini and xAI (always present, with or without a key), then the local engine, with the
// service addresses and the local engine's settings of `config`; their silence trims leave their
// summaries in `summaries` (none when null), and each measures its recognitions into `latency`.
SpeechProviders new_transcription_providers(const ServiceConfig& config, ProviderKeyLookup keys,
                                            const LocalEngineSource& local, PreparationTable* summaries,
                                            const std::shared_ptr<LatencyRegistry>& latency);

}  // namespace quorin::api
