#pragma once
// The text engine: everything a text-model request needs before any text is sent. It holds the
// four cloud base addresses, the shared HTTP client, the custom models, the work limits and an
// in-memory table of models a provider has throttled. Keys are looked up afresh at every use, so a
// key the user adds, replaces or removes counts from the next request on.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/http_client.h"
#include "lib/json.h"
#include "limits/work_slots.h"
#include "providers/keys.h"
#include "speech/provider_id.h"
#include "writing/local_text/state.h"
#include "writing/models/text_models.h"

namespace quorin::api {

// What one text-model request measured, for its caller's diagnostics.
struct TextUsage {
  std::optional<std::uint64_t> first_response_ms;
  std::optional<std::uint64_t> response_complete_ms;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<std::uint64_t> thought_tokens;
  std::optional<std::string> served_by;
};

// How mode processing, previews, drafts and cleanup reach text models. A request given `usage`
// writes its measurements there, on whatever thread it runs.
class TextEngine {
 public:
  using Duration = std::chrono::steady_clock::duration;
  virtual ~TextEngine() = default;
  // One request with fast processing off; blocks until the model answered or failed.
  virtual ApiResult<std::string> process_text(const ModelSelection& selection, std::string_view instructions,
                                              std::string_view input, std::stop_token stop,
                                              TextUsage* usage = nullptr) = 0;
  // The same with the caller's fast-processing flag, which chooses the reasoning level.
  virtual ApiResult<std::string> process_text_with_speed(const ModelSelection& selection, std::string_view instructions,
                                                         std::string_view input, bool fast, std::stop_token stop,
                                                         TextUsage* usage = nullptr) = 0;
  // Returns at once; may open the provider's connection in the background.
  virtual void warm_provider_connection(const ModelSelection& selection) = 0;
  // The time left in the selection's cool-down under its current key.
  virtual std::optional<Duration> cooldown_remaining(const ModelSelection& selection) = 0;
};

// The base address of each cloud text API; an empty one refuses its provider's requests.
struct TextBases {
  std::string openai;      // host + "/v1"
  std::string gemini;      // host + "/v1beta"
  std::string xai;         // host + "/v1"
  std::string openrouter;  // host + "/api/v1"
};

struct TextClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{45'000};
  std::chrono::milliseconds warmup_timeout{5'000};
  const Clock* clock{&Clock::system()};
  LocalTextSource local_text;  // the local models' state; none to run them with when empty
};

// The credential header value of a key: "Bearer <key>" for OpenAI, xAI and OpenRouter, the bare key
// for Gemini; none for a missing, blank or non-ASCII key or one with control characters.
std::optional<std::string> bearer_header(ProviderId provider, const std::optional<std::string>& key);
// The selection's compact JSON, ":" and the hex SHA-256 of the credential bytes.
std::string cooldown_key(const ModelSelection& selection, const std::optional<std::string>& credential);

// The model id as one percent-encoded path segment (only unreserved characters stay).
std::string model_path_segment(std::string_view model);

class TextClient final : public TextEngine {
 public:
  TextClient(TextBases bases, std::shared_ptr<const CustomModelState> custom, ProviderKeyLookup keys,
             std::shared_ptr<HttpClient> client, TextClientOptions options = {});

  ApiResult<std::string> process_text(const ModelSelection& selection, std::string_view instructions,
                                      std::string_view input, std::stop_token stop,
                                      TextUsage* usage = nullptr) override;
  ApiResult<std::string> process_text_with_speed(const ModelSelection& selection, std::string_view instructions,
                                                 std::string_view input, bool fast, std::stop_token stop,
                                                 TextUsage* usage = nullptr) override;
  void warm_provider_connection(const ModelSelection& selection) override;
  std::optional<Duration> cooldown_remaining(const ModelSelection& selection) override;

  // Attaching replaces any limits attached before.
  void attach_work_slots(ScopedWorkSlots slots);
  const std::optional<ScopedWorkSlots>& work_slots() const { return work_slots_; }

  // The provider's key from the key lookup (the local provider never has one).
  std::optional<std::string> provider_api_key(ProviderId provider) const;
  // The credential a selection is sent with now.
  std::optional<std::string> credential(const ModelSelection& selection) const;
  // 0 s counts as 1 s and anything above a day as a day; replaces an earlier deadline.
  void start_model_cooldown(const std::string& key, std::uint64_t seconds);
  // The built-in models, then the custom ones.
  std::vector<TextModelOption> cloud_text_models() const;

  const TextBases& bases() const { return bases_; }
  const std::shared_ptr<HttpClient>& client() const { return client_; }
  const CustomModelState& custom_models() const { return *custom_; }
  const TextClientOptions& options() const { return options_; }

 private:
  TextBases bases_;
  std::shared_ptr<const CustomModelState> custom_;
  ProviderKeyLookup keys_;
  std::shared_ptr<HttpClient> client_;
  TextClientOptions options_;
  std::optional<ScopedWorkSlots> work_slots_;
  // Its own until work limits are attached, then those of every engine they are attached to.
  TrySemaphore warmups_{kWarmupConcurrency};
  std::mutex cooldowns_m_;
  std::map<std::string, std::chrono::steady_clock::time_point> cooldowns_;
};

// The cloud base addresses of `config`: QUORIN_*_BASE_URL where set (https, or http to 127.0.0.1),
// else the providers' own hosts. A refused override leaves its provider's base empty.
TextBases text_bases(const ServiceConfig& config);
// The engine the service builds: `bases`, the provider keys of `keys`, a new HTTP client (none when
// it cannot be built), the local models of `local` and no work limits.
std::shared_ptr<TextClient> new_text_client(TextBases bases, std::shared_ptr<const CustomModelState> custom,
                                            LocalTextSource local, ProviderKeyLookup keys);

}  // namespace quorin::api
