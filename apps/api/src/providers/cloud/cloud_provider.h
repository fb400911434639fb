#pragma once
// The cloud members of the speech provider set: OpenAI, Google Gemini and xAI with the user's
// own key. Each member asks its key source at every use, so a key the user adds, changes or
// removes counts at the next request.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/clock.h"
#include "lib/http_client.h"
#include "providers/cloud/call.h"
#include "providers/cloud/credentials.h"
#include "providers/cloud/upload_body.h"
#include "providers/keys.h"
#include "providers/speech_provider.h"

namespace quorin::api {
class LatencyRegistry;
}

namespace quorin::api::cloud {

// A provider's key, or nothing; asked again for every request and status.
using KeySource = ProviderKeyLookup;

// The API base address: QUORIN_OPENAI_BASE_URL, QUORIN_GEMINI_BASE_URL, QUORIN_XAI_BASE_URL or
// QUORIN_OPENROUTER_BASE_URL of `config`
// (scheme, host and optional port; https, or http to a loopback host), else the real service,
// followed by the API path. An unacceptable variable gives its refusal.
Result<std::string, std::string> cloud_base_address(const ServiceConfig& config, ProviderId provider);
// Whether a service origin may receive keys: https, or http to a loopback host; no user,
// path, query or fragment.
bool acceptable_service_origin(std::string_view origin);

// The cloud providers' retry rule: a retryable rate limit, time-out or provider failure.
bool retryable_cloud_failure(const ApiError& error);
std::uint64_t request_size_limit(ProviderId provider);

// Waits between polls of a Gemini file; false when the call was cancelled or ran out of time.
using PollWait = std::function<bool(std::chrono::milliseconds, const CallLimits&)>;

struct CloudProviderOptions {
  std::optional<std::chrono::milliseconds> time_limit{std::chrono::seconds(180)};
  const Clock* clock{&Clock::system()};
  PollWait wait;                  // default: a real wait that a stop or the deadline ends
  SilenceRemover remove_silence;  // default: the 16 kHz audio is sent untrimmed
  // Where the requests are measured; default: a registry of the member's own.
  std::shared_ptr<LatencyRegistry> latency;
};

// A request ready to send, with the audio it streams.
struct PreparedCloudRequest {
  UploadBody body;
  std::optional<HttpRequest> http;  // absent: the audio goes through the Gemini files service
};

class CloudProvider final : public SpeechProvider {
 public:
  CloudProvider(ProviderId provider, KeySource key_source, std::string base_address, CloudProviderOptions options = {});

  ProviderId id() const override { return provider_; }
  ProviderStatus status() const override;
  bool should_retry(const ApiError& error) const override;
  bool ready_for_retry() const override { return true; }
  void forget_recent_recognitions() override {}
  ApiResult<Transcript> preview(const PreparedAudio& audio, const TranscriptionOptions& options,
                                std::stop_token stop) override;
  ApiResult<Transcript> transcribe(const PreparedAudio& audio, const TranscriptionOptions& options,
                                   std::stop_token stop) override;

  const std::string& base_address() const { return base_address_; }
  bool has_client() const { return client_ != nullptr; }
  std::optional<std::string> current_key() const;
  UploadedFileMemory& uploaded_files() { return uploaded_files_; }

  // The refusals made before any audio is read; the saved audio's format for this member.
  ApiResult<AudioFormat> check_cloud_request(const RecordingMetadata& metadata,
                                             const TranscriptionOptions& options) const;
  // Checks, chooses the audio and builds the member's request.
  ApiResult<PreparedCloudRequest> build_request(const PreparedAudio& audio, const TranscriptionOptions& options,
                                                const Credential& credential, std::stop_token stop = {}) const;

 private:
  class UploadLock;
  // `used_key` receives the digest of the key the requests carry.
  ApiResult<Transcript> transcribe_saved_audio(const PreparedAudio& audio, const TranscriptionOptions& options,
                                               const CallLimits& limits, std::optional<Digest>& used_key);
  ApiResult<json::Value> gemini_file(UploadBody& body, const Credential& credential, const CallLimits& limits);
  std::shared_ptr<UploadLock> upload_lock(const std::filesystem::path& checkpoint);
  void note_outcome(const ApiResult<Transcript>& result, const std::optional<Digest>& used_key);

  ProviderId provider_;
  KeySource key_source_;
  std::string base_address_;
  CloudProviderOptions options_;
  std::shared_ptr<HttpClient> client_;
  mutable std::mutex key_digest_m_;
  std::optional<Digest> key_digest_;
  std::mutex upload_locks_m_;
  std::map<std::filesystem::path, std::shared_ptr<UploadLock>> upload_locks_;
  UploadedFileMemory uploaded_files_;
};

// The three members with the given key source and the addresses of `config`, in the order openai,
// gemini, grok.
SpeechProviders cloud_providers(const ServiceConfig& config, const KeySource& key_source,
                                SilenceRemover remove_silence = {}, std::shared_ptr<LatencyRegistry> latency = nullptr);

enum class SelectionAvailability : std::uint8_t {
  available,
  missing_key,
  model_not_installed,
  unknown_model,
  unsupported
};

// Local models: nullopt for an id outside the engine's catalog, else whether it is installed.
using LocalModelLookup = std::function<std::optional<bool>(std::string_view model)>;

SelectionAvailability selection_availability(const KeySource& key_source, const ModelSelection& selection,
                                             const LocalModelLookup& local_models);

}  // namespace quorin::api::cloud
