#pragma once
// The transcription settings: the record and its document ("settings.json" in the state folder),
// and the process-wide settings context that holds the current settings beside the service
// context (folders, keys, engine), the cloud check table and the providers' API addresses.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "jobs/change_signal.h"
#include "jobs/service_context.h"
#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/json.h"
#include "speech/language.h"
#include "speech/transcription.h"

namespace quorin::api {

struct Settings {
  TextLanguage ui_language{TextLanguage::en};
  TranscriptionOptions transcription;

  bool operator==(const Settings&) const = default;
  void write(json::Writer& w) const;
  // Strict: both keys, no other, none twice; or the two values as an array.
  static Result<Settings, std::string> from_json(const json::Value& v);
};

// English interface, local "whisper-large-v3-turbo", Hebrew input, preserved output, no cleanup.
Settings default_settings();
std::string settings_json(const Settings& settings);
// The version-one envelope around a settings document, white space allowed around it.
Result<Settings, std::string> read_settings_envelope(std::string_view text);

// The providers' API addresses that key checks go to, without a trailing slash.
struct ProviderBaseAddresses {
  std::string openai;
  std::string gemini;
  std::string grok;
  std::string openrouter;
};
// The cloud providers' addresses `config` gives (the real services unless QUORIN_*_BASE_URL names
// another origin); an unacceptable origin is logged and left empty, so no key is sent to it.
ProviderBaseAddresses provider_base_addresses(const ServiceConfig& config);

enum class CheckOutcome : std::uint8_t { accepted, rejected, unreachable };
std::string_view check_outcome_name(CheckOutcome outcome);

// The last key check of a provider; it counts only for the key whose SHA-256 it holds.
struct CloudCheck {
  std::array<std::uint8_t, 32> key_sha256{};
  std::uint64_t checked_at_ms{0};
  CheckOutcome outcome{CheckOutcome::unreachable};
};

std::array<std::uint8_t, 32> key_fingerprint(std::string_view key);

// Limits of one key check; tests shorten them.
struct KeyCheckLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{20'000};
};

class SettingsContext {
 public:
  // `changes` is raised by every save (none: nothing learns of them); key checks go to `bases` (an
  // empty one is sent nothing).
  SettingsContext(std::shared_ptr<ServiceContext> service, std::optional<Settings> saved, const Clock& clock,
                  ChangeSignal* changes = nullptr, ProviderBaseAddresses bases = {});

  const ServiceContext& service() const { return *service_; }
  ManagedRuntime& engine() const { return *service_->managed; }
  const std::filesystem::path& settings_path() const { return settings_path_; }
  const Clock& clock() const { return clock_; }

  // The saved settings, or the defaults while none are.
  Settings current() const;
  bool first_run() const;

  // The language check, the model-change rules, the durable write, then the swap, the engine's
  // new selection and the local-change signal. Saves never overlap.
  ApiResult<Settings> save(Settings settings);

  std::optional<CloudCheck> check(std::string_view provider) const;
  void record_check(std::string_view provider, CloudCheck check);
  ProviderBaseAddresses base_addresses() const;
  void set_base_addresses(ProviderBaseAddresses addresses);
  KeyCheckLimits key_check_limits() const;
  void set_key_check_limits(KeyCheckLimits limits);

 private:
  std::shared_ptr<ServiceContext> service_;
  std::filesystem::path settings_path_;
  const Clock& clock_;
  ChangeSignal* changes_;
  mutable std::mutex m_;  // the current settings
  std::optional<Settings> current_;
  std::mutex save_lock_;
  mutable std::mutex checks_m_;
  std::map<std::string, CloudCheck, std::less<>> checks_;
  mutable std::mutex bases_m_;
  ProviderBaseAddresses bases_;
  KeyCheckLimits limits_;
};

// Reads "settings.json" beside the engine's state (a damaged one is set aside, one the language
// check refuses is ignored) and puts the engine's selection in step with it.
std::shared_ptr<SettingsContext> open_settings_context(std::shared_ptr<ServiceContext> service,
                                                       const Clock& clock = Clock::system(),
                                                       ChangeSignal* changes = nullptr,
                                                       ProviderBaseAddresses bases = {});
}  // namespace quorin::api
