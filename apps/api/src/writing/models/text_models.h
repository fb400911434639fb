#pragma once
// The text models a writing mode may name: the built-in cloud models, the user's custom cloud
// models ("text-models.json" in the state folder) and the two local models.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/json.h"
#include "lib/result.h"
#include "speech/provider_id.h"

namespace quorin::api {

struct BuiltinTextModel {
  ProviderId provider;
  std::string_view model;
};
inline constexpr std::array<BuiltinTextModel, 10> kBuiltinCloudTextModels{{
    {ProviderId::openai, "gpt-4.1-mini"},
    {ProviderId::openai, "gpt-5.6-luna"},
    {ProviderId::gemini, "gemini-3.8-flash"},
    {ProviderId::grok, "grok-4.6"},
    {ProviderId::grok, "grok-4.3"},
    {ProviderId::openrouter, "anthropic/claude-haiku-4.5"},
    {ProviderId::openrouter, "openai/gpt-5.6-luna"},
    {ProviderId::openrouter, "x-ai/grok-4.3"},
    {ProviderId::openrouter, "mistralai/mistral-medium-3-5"},
    {ProviderId::openrouter, "inception/mercury-2.5"},
}};
inline constexpr std::array<std::string_view, 2> kLocalTextModelIds{"qwen3-4b-instruct-2507-q4",
                                                                    "mistral-7b-instruct-v0-3-q4"};

// Byte for byte against the table.
bool is_builtin_cloud_text_model(const ModelSelection& selection);

enum class Reasoning : std::uint8_t { provider_default, off, minimal, low, medium, high };

struct CustomModel {
  ProviderId provider{ProviderId::openai};
  std::string model;
  Reasoning fast{Reasoning::provider_default};
  Reasoning balanced{Reasoning::provider_default};
  std::vector<std::string> only_hosts;
  std::vector<std::string> ignore_hosts;
  bool operator==(const CustomModel&) const = default;

  void write(json::Writer& w) const;
  static Result<CustomModel, std::string> from_json(const json::Value& v);
};

// One choosable text model.
struct TextModelOption {
  ModelSelection selection;
  bool configured{false};
  ExecutionLocation execution_location{ExecutionLocation::cloud};
  std::optional<std::pair<Reasoning, Reasoning>> custom;  // fast, balanced
  void write(json::Writer& w) const;
};

// One host of an OpenRouter model, from one element of OpenRouter's endpoint list.
struct HostEntry {
  std::string tag;
  std::string name;
  std::optional<double> uptime;
  std::optional<std::string> quantization;
  void write(json::Writer& w) const;
};
// None when the endpoint has no usable tag.
std::optional<HostEntry> read_host_entry(const json::Value& endpoint);

// Whether the id has the form the provider's ids have.
bool valid_model_id_chars(ProviderId provider, std::string_view model);
// The first rule the list breaks.
ApiResult<void> validate_custom_models(const std::vector<CustomModel>& models);

// The user's custom models, read once; later replaced whole by a save.
class CustomModelState {
 public:
  explicit CustomModelState(std::optional<std::filesystem::path> file_path, std::vector<CustomModel> models = {})
      : file_path_(std::move(file_path)), models_(std::move(models)) {}
  const std::optional<std::filesystem::path>& file_path() const { return file_path_; }
  std::optional<CustomModel> find(const ModelSelection& selection) const;
  std::vector<CustomModel> snapshot() const;
  // Replaces the whole list; only a save that wrote the file calls it.
  void replace(std::vector<CustomModel> models);
  // Held by a save from before its write until the list is replaced.
  std::mutex& save_lock() { return save_m_; }

  // Host lists fetched from OpenRouter, by exact model id, with the monotonic time of the fetch.
  struct CachedHosts {
    std::chrono::steady_clock::time_point fetched;
    std::vector<HostEntry> hosts;
  };
  std::optional<CachedHosts> cached_hosts(const std::string& model) const;
  void cache_hosts(const std::string& model, CachedHosts entry);

 private:
  std::optional<std::filesystem::path> file_path_;
  mutable std::shared_mutex m_;
  std::vector<CustomModel> models_;
  std::mutex save_m_;
  mutable std::mutex hosts_m_;
  std::map<std::string, CachedHosts> host_cache_;
};

// Reads "text-models.json". A missing or unreadable file gives an empty list; one that was read
// but fails its checks is set aside first, so that the next save cannot overwrite it unseen.
std::shared_ptr<CustomModelState> load_custom_models(std::optional<std::filesystem::path> file_path,
                                                     const Clock& clock = Clock::system());

// A supported text model: one of the two local models, a built-in cloud model or a custom one.
ApiResult<void> check_text_model(const CustomModelState& custom, const ModelSelection& selection);

}  // namespace quorin::api
