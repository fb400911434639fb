#include "writing/engine/text_engine.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

#include "jobs/service_context.h"
#include "lib/crypto.h"
#include "lib/log.h"
#include "lib/text.h"
#include "providers/cloud/cloud_provider.h"
#include "writing/engine/requests.h"

namespace quorin::api {

namespace {

constexpr std::uint64_t kMaxCooldownSeconds = 86'400;
constexpr std::uint64_t kMaxWarmupBody = 65'536;

bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Keys go over the wire as given: only http to the literal loopback address, else https.
bool acceptable_text_origin(const std::string& origin) {
  auto url = parse_absolute_url(origin);
  return url && (url->scheme == "https" || url->host == "127.0.0.1");
}

}  // namespace

std::optional<std::string> bearer_header(ProviderId provider, const std::optional<std::string>& key) {
  if (!key || provider == ProviderId::local) return std::nullopt;
  std::string_view trimmed = trim_white_space(*key);
  if (trimmed.empty()) return std::nullopt;
  std::string value = provider == ProviderId::gemini ? std::string(trimmed) : "Bearer " + std::string(trimmed);
  // ASCII without controls: 0-31 and 127 here, 128-159 are not ASCII anyway.
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    OPENSSL_cleanse(value.data(), value.size());
    return std::nullopt;
  }
  return value;
}

std::string cooldown_key(const ModelSelection& selection, const std::optional<std::string>& credential) {
  json::Writer w;
  selection.write(w);
  return w.take() + ":" + sha256_hex(credential ? std::string_view(*credential) : std::string_view());
}

std::string model_path_segment(std::string_view model) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(model.size());
  for (char c : model) {
    if (unreserved(c)) {
      out += c;
    } else {
      auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

TextClient::TextClient(TextBases bases, std::shared_ptr<const CustomModelState> custom, ProviderKeyLookup keys,
                       std::shared_ptr<HttpClient> client, TextClientOptions options)
    : bases_(std::move(bases)),
      custom_(std::move(custom)),
      keys_(std::move(keys)),
      client_(std::move(client)),
      options_(options) {
  if (!custom_) custom_ = std::make_shared<CustomModelState>(std::nullopt);
}

ApiResult<std::string> TextClient::process_text(const ModelSelection& selection, std::string_view instructions,
                                                std::string_view input, std::stop_token stop, TextUsage* usage) {
  return run_text_model(*this, selection, instructions, input, false, std::move(stop), usage);
}

ApiResult<std::string> TextClient::process_text_with_speed(const ModelSelection& selection,
                                                           std::string_view instructions, std::string_view input,
                                                           bool fast, std::stop_token stop, TextUsage* usage) {
  return run_text_model(*this, selection, instructions, input, fast, std::move(stop), usage);
}

void TextClient::attach_work_slots(ScopedWorkSlots slots) {
  warmups_ = slots.parent->warmups;  // a copy shares its permits
  work_slots_ = std::move(slots);
}

std::optional<std::string> TextClient::provider_api_key(ProviderId provider) const {
  if (provider == ProviderId::local || !keys_) return std::nullopt;
  return keys_(provider);
}

std::optional<std::string> TextClient::credential(const ModelSelection& selection) const {
  return bearer_header(selection.provider, provider_api_key(selection.provider));
}

std::optional<TextEngine::Duration> TextClient::cooldown_remaining(const ModelSelection& selection) {
  auto key = cooldown_key(selection, credential(selection));
  auto now = options_.clock->monotonic();
  std::lock_guard held(cooldowns_m_);
  std::erase_if(cooldowns_, [&](const auto& entry) { return entry.second <= now; });
  auto it = cooldowns_.find(key);
  if (it == cooldowns_.end()) return std::nullopt;
  return it->second - now;
}

void TextClient::start_model_cooldown(const std::string& key, std::uint64_t seconds) {
  seconds = std::clamp<std::uint64_t>(seconds, 1, kMaxCooldownSeconds);
  auto deadline = options_.clock->monotonic() + std::chrono::seconds(seconds);
  std::lock_guard held(cooldowns_m_);
  cooldowns_[key] = deadline;
}

void TextClient::warm_provider_connection(const ModelSelection& selection) {
  if (selection.provider == ProviderId::local || !client_) return;
  if (!is_builtin_cloud_text_model(selection) && !custom_->find(selection)) return;
  auto credential = this->credential(selection);
  if (!credential) return;
  std::string base;
  switch (selection.provider) {
    case ProviderId::openai:
      base = bases_.openai;
      break;
    case ProviderId::gemini:
      base = bases_.gemini;
      break;
    case ProviderId::grok:
      base = bases_.xai;
      break;
    default:
      base = bases_.openrouter;
      break;
  }
  if (base.empty()) return;
  HttpRequest request;
  request.url = selection.provider == ProviderId::openrouter ? base + "/key"
                                                             : base + "/models/" + model_path_segment(selection.model);
  request.headers.push_back(
      {selection.provider == ProviderId::gemini ? "x-goog-api-key" : "authorization", std::move(*credential)});
  auto permit = warmups_.try_acquire();
  if (!permit) return;  // skipped, never queued
  request.deadline = std::chrono::steady_clock::now() + options_.warmup_timeout;
  std::thread([client = client_, permit = std::move(*permit), request = std::move(request)]() mutable {
    // Whatever comes back is read (up to 64 KiB) and dropped; failures change nothing.
    (void)client->send(request, [](unsigned) { return kMaxWarmupBody; }, {});
    for (auto& h : request.headers) OPENSSL_cleanse(h.value.data(), h.value.size());
  }).detach();
}

std::vector<TextModelOption> TextClient::cloud_text_models() const {
  std::vector<TextModelOption> out;
  bool configured[static_cast<std::size_t>(ProviderId::openrouter) + 1]{};
  for (auto provider : {ProviderId::openai, ProviderId::gemini, ProviderId::grok, ProviderId::openrouter})
    configured[static_cast<std::size_t>(provider)] = bearer_header(provider, provider_api_key(provider)).has_value();
  for (const auto& row : kBuiltinCloudTextModels)
    out.push_back({{row.provider, std::string(row.model)},
                   configured[static_cast<std::size_t>(row.provider)],
                   ExecutionLocation::cloud,
                   std::nullopt});
  for (const auto& m : custom_->snapshot())
    out.push_back({{m.provider, m.model},
                   configured[static_cast<std::size_t>(m.provider)],
                   ExecutionLocation::cloud,
                   std::pair{m.fast, m.balanced}});
  return out;
}

TextBases text_bases(const ServiceConfig& config) {
  TextBases bases;
  for (auto [provider, out] :
       {std::pair{ProviderId::openai, &bases.openai}, std::pair{ProviderId::gemini, &bases.gemini},
        std::pair{ProviderId::grok, &bases.xai}, std::pair{ProviderId::openrouter, &bases.openrouter}}) {
    auto base = cloud::cloud_base_address(config, provider);
    if (base && acceptable_text_origin(*base)) {
      *out = std::move(*base);
    } else {
      log::warn("{} text models: the configured service address is refused (https, or http to 127.0.0.1 only)",
                provider_id_name(provider));
    }
  }
  return bases;
}

std::shared_ptr<TextClient> new_text_client(TextBases bases, std::shared_ptr<const CustomModelState> custom,
                                            LocalTextSource local, ProviderKeyLookup keys) {
  TextClientOptions options;
  options.local_text = std::move(local);
  HttpClientOptions http;
  http.connect_timeout = options.connect_timeout;
  http.request_timeout = options.request_timeout;
  http.keepalive = std::chrono::seconds(45);
  std::shared_ptr<HttpClient> client;
  if (auto made = HttpClient::create(http))
    client = std::move(*made);
  else
    log::warn("Text models: the HTTP client could not be built: {}", made.error());
  return std::make_shared<TextClient>(std::move(bases), std::move(custom), std::move(keys), std::move(client), options);
}

}  // namespace quorin::api
