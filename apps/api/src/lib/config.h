#pragma once
// The service's configuration: every variable of the environment it reads, each with its parser and
// default, read in one place (config.cpp). The rest of the service takes the parsed values from here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/api_error.h"
#include "lib/log.h"

namespace quorin::api {

// The service's quantitative limits.
struct Limits {
  std::uint64_t storage_bytes{21474836480ULL};
  std::uint64_t device_storage_bytes{5368709120ULL};
  std::uint64_t max_storage_entries{50000};
  std::uint64_t upload_concurrency{4};
  std::uint64_t device_upload_concurrency{2};
  std::uint64_t max_pending_jobs{32};
  std::uint64_t device_max_pending_jobs{8};
  std::uint64_t max_jobs{10000};
  std::uint64_t work_concurrency{4};
  std::uint64_t device_work_concurrency{2};
  std::chrono::seconds upload_idle{30};
  std::chrono::seconds work_timeout{900};

  bool operator==(const Limits&) const = default;
};

inline constexpr std::chrono::seconds kDefaultEngineStartup{180};

// A number its readers judge themselves: absent (unset, or not valid UTF-8), unreadable (not an
// unsigned 64-bit number) or a value, which may be 0.
struct NumberSetting {
  enum class Read { absent, unreadable, value } read{Read::absent};
  std::uint64_t value{0};

  static NumberSetting of(std::uint64_t n) { return {Read::value, n}; }
  bool positive() const { return read == Read::value && value != 0; }
};

// The environment variables of the providers' own keys.
inline constexpr std::string_view kOpenAiKeyVariable = "OPENAI_API_KEY";
inline constexpr std::string_view kGeminiKeyVariable = "GEMINI_API_KEY";
inline constexpr std::string_view kXaiKeyVariable = "XAI_API_KEY";
inline constexpr std::string_view kOpenRouterKeyVariable = "OPENROUTER_API_KEY";

struct ServiceConfig {
  // Texts stay as given, in any encoding: their readers judge them.
  // Folders.
  std::optional<std::string> data_dir;         // QUORIN_DATA_DIR
  std::optional<std::string> state_dir;        // QUORIN_STATE_DIR
  std::optional<std::string> models_dir;       // QUORIN_MODELS_DIR
  std::optional<std::string> runtime_dir;      // QUORIN_RUNTIME_DIR
  std::optional<std::string> vocabulary_path;  // QUORIN_VOCABULARY_PATH
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> home;             // HOME
  bool desktop_in_process{false};              // QUORIN_DESKTOP_IN_PROCESS, exactly "1"

  // Limits; a value that is not a positive integer (or a timeout over a day) is an error that
  // every reader of the limits reports.
  ApiResult<Limits> limits{Limits{}};  // QUORIN_STORAGE_BYTES ... QUORIN_WORK_TIMEOUT_SECONDS
  NumberSetting max_upload_bytes;      // QUORIN_MAX_UPLOAD_BYTES

  // The local speech engine: a worker of the user's own, or the managed one.
  std::optional<std::string> local_stt_url;         // QUORIN_LOCAL_STT_URL
  std::optional<std::string> local_stt_model;       // QUORIN_LOCAL_STT_MODEL
  std::optional<std::string> local_stt_model_path;  // QUORIN_LOCAL_STT_MODEL_PATH
  std::optional<std::string> local_stt_ffmpeg;      // QUORIN_LOCAL_STT_FFMPEG
  NumberSetting local_stt_timeout;                  // QUORIN_LOCAL_STT_TIMEOUT_SECONDS
  NumberSetting local_stt_max_audio_bytes;          // QUORIN_LOCAL_STT_MAX_AUDIO_BYTES
  // QUORIN_LOCAL_STT_STARTUP_SECONDS; a value that is not a positive number of seconds keeps the default.
  std::chrono::seconds local_stt_startup{kDefaultEngineStartup};
  // GGML_VK_VISIBLE_DEVICES, as given (empty hides every device): the Vulkan devices the GPU worker
  // may use. ggml takes only GPUs unless a device is named here, a software one too.
  std::optional<std::string> vulkan_devices;

  // The cloud services' origins (QUORIN_*_BASE_URL), set when not empty; checked by their reader.
  std::optional<std::string> openai_base_url;
  std::optional<std::string> gemini_base_url;
  std::optional<std::string> xai_base_url;
  std::optional<std::string> openrouter_base_url;

  // The providers' keys from the environment (the variables above), as given.
  std::optional<std::string> openai_api_key;
  std::optional<std::string> gemini_api_key;
  std::optional<std::string> xai_api_key;
  std::optional<std::string> openrouter_api_key;

  // The updater's deployment values over the built-in ones (QUORIN_UPDATE_*), set when not empty:
  // the endpoint template, the update-signing key, the approved host, and for tests a trust root
  // and a host mapping to a loopback server.
  std::optional<std::string> update_endpoint;    // QUORIN_UPDATE_ENDPOINT
  std::optional<std::string> update_pubkey;      // QUORIN_UPDATE_PUBKEY
  std::optional<std::string> update_host;        // QUORIN_UPDATE_HOST
  std::optional<std::string> update_ca_file;     // QUORIN_UPDATE_CA_FILE
  std::optional<std::string> update_connect_to;  // QUORIN_UPDATE_CONNECT_TO

  // The account's client values and outside services (QUORIN_GOOGLE_*, QUORIN_IDENTITY_TOOLKIT_URL,
  // QUORIN_SECURE_TOKEN_URL, QUORIN_ACCOUNT_SERVICE_URL, QUORIN_DOCUMENT_STORE_URL), set when not
  // empty; they override the build's values and are checked by the account.
  struct Account {
    std::optional<std::string> project_id, api_key, client_id, client_secret;
    std::optional<std::string> auth_url, token_url, identity_toolkit_url, secure_token_url;
    std::optional<std::string> account_service_url, document_store_url;
  } account;

  log::Level log_level{log::Level::warn};  // QUORIN_LOG: error, warn, info or debug
};

// The value of a variable, nullopt when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads every variable through `lookup`.
ServiceConfig parse_service_config(const EnvironmentLookup& lookup);

// The configuration in force is kept here, below everything, so that it outlives the service; its
// reader, `service_config`, is the composition root's (service/service.h), which hands the values
// to what it makes. Tests and the desktop install a configuration they built; nullptr goes back to
// the environment.
void install_service_config(std::shared_ptr<const ServiceConfig> config);
// The configuration installed, nullptr when none is.
std::shared_ptr<const ServiceConfig> installed_service_config();
// Every variable read from the process environment, now.
ServiceConfig environment_service_config();
// The log level of the configuration in force, for the log itself.
log::Level configured_log_level();

// An optional single '+', ASCII digits only, within 64 bits; the positive rule also refuses 0.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint64_t> parse_positive_u64(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace quorin::api
