#include "providers/cloud/cloud_provider.h"

#include <algorithm>

#include "desktop_settings/catalog.h"
#include "latency/registry.h"
#include "lib/config.h"
#include "lib/crypto.h"
#include "lib/log.h"
#include "lib/text.h"
#include "providers/cloud/errors.h"
#include "speech/cloud_models.h"

namespace quorin::api::cloud {

bool acceptable_service_origin(std::string_view origin) {
  auto url = parse_absolute_url(origin);
  if (!url || url->has_user || url->has_password || url->has_fragment || url->query) return false;
  if (url->path != "/" && !url->path.empty()) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && is_loopback_host(url->host);
}

Result<std::string, std::string> cloud_base_address(const ServiceConfig& config, ProviderId provider) {
  std::string_view variable, fallback, path;
  std::optional<std::string> ServiceConfig::*configured = nullptr;
  switch (provider) {
    case ProviderId::openai:
      variable = "QUORIN_OPENAI_BASE_URL", fallback = "https://api.openai.com", path = "/v1";
      configured = &ServiceConfig::openai_base_url;
      break;
    case ProviderId::gemini:
      variable = "QUORIN_GEMINI_BASE_URL", fallback = "https://generativelanguage.googleapis.com", path = "/v1beta";
      configured = &ServiceConfig::gemini_base_url;
      break;
    case ProviderId::grok:
      variable = "QUORIN_XAI_BASE_URL", fallback = "https://api.x.ai", path = "/v1";
      configured = &ServiceConfig::xai_base_url;
      break;
    case ProviderId::openrouter:  // reached only by key checks
      variable = "QUORIN_OPENROUTER_BASE_URL", fallback = "https://openrouter.ai", path = "/api/v1";
      configured = &ServiceConfig::openrouter_base_url;
      break;
    default:
      return std::unexpected(std::string("no cloud speech service"));
  }
  std::string origin(fallback);
  if (const auto& value = config.*configured) {
    origin = *value;
    if (!acceptable_service_origin(origin))
      return std::unexpected(std::string(variable) +
                             " must be an https address, or http to a loopback host, "
                             "with no path");
    while (origin.ends_with('/')) origin.pop_back();
  }
  return origin + std::string(path);
}

std::uint64_t request_size_limit(ProviderId provider) {
  switch (provider) {
    case ProviderId::openai:
      return 25'000'000;
    case ProviderId::grok:
      return 500'000'000;
    case ProviderId::gemini:
      return 2'000'000'000;
    default:
      return 0;
  }
}

CloudProvider::CloudProvider(ProviderId provider, KeySource key_source, std::string base_address,
                             CloudProviderOptions options)
    : provider_(provider),
      key_source_(std::move(key_source)),
      base_address_(std::move(base_address)),
      options_(std::move(options)) {
  if (!options_.latency) options_.latency = std::make_shared<LatencyRegistry>();
  auto url = parse_absolute_url(base_address_);
  bool safe = url && !url->has_user && !url->has_password && !url->has_fragment && !url->query &&
              (url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host)));
  if (!safe) {
    log::warn("{} transcription: the service address is not usable; requests are refused", provider_id_name(provider));
    return;
  }
  HttpClientOptions http;
  http.request_timeout = options_.time_limit;
  if (auto client = HttpClient::create(http))
    client_ = std::move(*client);
  else
    log::warn("{} transcription: {}", provider_id_name(provider), client.error());
}

std::optional<std::string> CloudProvider::current_key() const {
  if (!key_source_) return std::nullopt;
  auto key = key_source_(provider_);
  if (!key) return std::nullopt;
  auto trimmed = trim_white_space(*key);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

ProviderStatus CloudProvider::status() const {
  auto key = current_key();
  std::optional<Digest> digest;
  {
    std::lock_guard l(key_digest_m_);
    digest = key_digest_;
  }
  bool verified = false;
  if (key && digest) {
    Sha256 h;
    h.update(*key);
    verified = h.finish() == *digest;
  }
  return ProviderStatus{ExecutionLocation::cloud, key.has_value(), verified, provider_};
}

bool retryable_cloud_failure(const ApiError& error) {
  return error.retryable && (error.code == ErrorCode::rate_limited || error.code == ErrorCode::provider_timeout ||
                             error.code == ErrorCode::provider_failed);
}

bool CloudProvider::should_retry(const ApiError& error) const { return retryable_cloud_failure(error); }

ApiResult<Transcript> CloudProvider::preview(const PreparedAudio&, const TranscriptionOptions&, std::stop_token) {
  return std::unexpected(cloud_preview_error());
}

void CloudProvider::note_outcome(const ApiResult<Transcript>& result, const std::optional<Digest>& used_key) {
  if (result) {
    // The key that succeeded, not the one present now: a key replaced while the request ran
    // has not been proven.
    std::lock_guard l(key_digest_m_);
    key_digest_ = used_key;
    return;
  }
  switch (result.error().code) {
    case ErrorCode::provider_unavailable:
    case ErrorCode::authentication_failed:
    case ErrorCode::provider_timeout:
    case ErrorCode::provider_failed:
    case ErrorCode::invalid_provider_response: {
      std::lock_guard l(key_digest_m_);
      key_digest_.reset();
      break;
    }
    default:
      break;
  }
}

ApiResult<Transcript> CloudProvider::transcribe(const PreparedAudio& audio, const TranscriptionOptions& options,
                                                std::stop_token stop) {
  CallLimits limits{stop, std::nullopt};
  if (options_.time_limit) limits.deadline = std::chrono::steady_clock::now() + *options_.time_limit;
  std::optional<Digest> used_key;
  auto result = transcribe_saved_audio(audio, options, limits, used_key);
  // A cancelled call is dropped: nobody reads it and the member's state stays as it was.
  if (!result && stop.stop_requested()) return std::unexpected(cancelled_error());
  if (!result && limits.expired()) result = std::unexpected(timeout_error());
  note_outcome(result, used_key);
  return result;
}

SpeechProviders cloud_providers(const ServiceConfig& config, const KeySource& key_source, SilenceRemover remove_silence,
                                std::shared_ptr<LatencyRegistry> latency) {
  SpeechProviders set;
  CloudProviderOptions options;
  options.remove_silence = std::move(remove_silence);
  options.latency = std::move(latency);
  for (auto id : {ProviderId::openai, ProviderId::gemini, ProviderId::grok}) {
    auto base = cloud_base_address(config, id);
    if (!base) log::warn("{}", base.error());
    set.push_back(std::make_shared<CloudProvider>(id, key_source, base.value_or(std::string()), options));
  }
  return set;
}

SelectionAvailability selection_availability(const KeySource& key_source, const ModelSelection& selection,
                                             const LocalModelLookup& local_models) {
  switch (selection.provider) {
    case ProviderId::openai:
    case ProviderId::gemini:
    case ProviderId::grok: {
      auto models = cloud_speech_model_names(selection.provider);
      if (std::find(models.begin(), models.end(), selection.model) == models.end())
        return SelectionAvailability::unknown_model;
      return key_source && key_source(selection.provider) ? SelectionAvailability::available
                                                          : SelectionAvailability::missing_key;
    }
    case ProviderId::local: {
      auto installed = local_models ? local_models(selection.model) : std::nullopt;
      if (!installed) return SelectionAvailability::unknown_model;
      if (selection.model == kParakeetModel) return SelectionAvailability::unsupported;
      return *installed ? SelectionAvailability::available : SelectionAvailability::model_not_installed;
    }
    case ProviderId::openrouter:
      break;
  }
  return SelectionAvailability::unsupported;
}

}  // namespace quorin::api::cloud
