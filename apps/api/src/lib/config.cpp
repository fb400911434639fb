#include "lib/config.h"

#include <cstdlib>
#include <mutex>

namespace quorin::api {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9 || i + n >= s.size()) return false;
    std::uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::uint64_t> parse_positive_u64(std::string_view t) {
  auto n = parse_u64(t);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

namespace {

// The parsers of the table below.

NumberSetting number(const std::optional<std::string>& v) {
  if (!v || !is_valid_utf8(*v)) return {};
  auto n = parse_u64(*v);
  if (!n) return {NumberSetting::Read::unreadable, 0};
  return NumberSetting::of(*n);
}

ApiResult<void> count(const EnvironmentLookup& lookup, const char* name, std::uint64_t& field) {
  auto v = lookup(name);
  if (!v) return {};
  auto n = is_valid_utf8(*v) ? parse_positive_u64(*v) : std::nullopt;
  if (!n)
    return std::unexpected(
        ApiError::permanent(ErrorCode::invalid_request, std::string(name) + " must be a positive integer."));
  field = *n;
  return {};
}

ApiResult<void> timeout(const EnvironmentLookup& lookup, const char* name, std::chrono::seconds& field) {
  auto v = lookup(name);
  if (!v) return {};
  auto n = is_valid_utf8(*v) ? parse_positive_u64(*v) : std::nullopt;
  if (!n || *n > 86400)
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request,
                                               "Idle/work timeouts must be integers between 1 and 86400 seconds."));
  field = std::chrono::seconds(static_cast<std::int64_t>(*n));
  return {};
}

ApiResult<Limits> limits(const EnvironmentLookup& lookup) {
  Limits l;
  TRY(count(lookup, "QUORIN_STORAGE_BYTES", l.storage_bytes));
  TRY(count(lookup, "QUORIN_DEVICE_STORAGE_BYTES", l.device_storage_bytes));
  TRY(count(lookup, "QUORIN_MAX_STORAGE_ENTRIES", l.max_storage_entries));
  TRY(count(lookup, "QUORIN_UPLOAD_CONCURRENCY", l.upload_concurrency));
  TRY(count(lookup, "QUORIN_DEVICE_UPLOAD_CONCURRENCY", l.device_upload_concurrency));
  TRY(count(lookup, "QUORIN_MAX_PENDING_JOBS", l.max_pending_jobs));
  TRY(count(lookup, "QUORIN_DEVICE_MAX_PENDING_JOBS", l.device_max_pending_jobs));
  TRY(count(lookup, "QUORIN_MAX_JOBS", l.max_jobs));
  TRY(count(lookup, "QUORIN_WORK_CONCURRENCY", l.work_concurrency));
  TRY(count(lookup, "QUORIN_DEVICE_WORK_CONCURRENCY", l.device_work_concurrency));
  TRY(timeout(lookup, "QUORIN_UPLOAD_IDLE_SECONDS", l.upload_idle));
  TRY(timeout(lookup, "QUORIN_WORK_TIMEOUT_SECONDS", l.work_timeout));
  return l;
}

std::chrono::seconds startup_seconds(const std::optional<std::string>& v) {
  auto n = v && is_valid_utf8(*v) ? parse_positive_u64(*v) : std::nullopt;
  if (!n || *n > static_cast<std::uint64_t>(std::chrono::seconds::max().count())) return kDefaultEngineStartup;
  return std::chrono::seconds(*n);
}

std::optional<std::string> not_empty(std::optional<std::string> v) {
  if (v && v->empty()) return std::nullopt;
  return v;
}

log::Level log_level(const std::optional<std::string>& v) {
  if (v == "error") return log::Level::error;
  if (v == "info") return log::Level::info;
  if (v == "debug") return log::Level::debug;
  return log::Level::warn;
}

std::optional<std::string> process_variable(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::mutex& installed_lock() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const ServiceConfig>& installed() {
  static std::shared_ptr<const ServiceConfig> config;
  return config;
}

}  // namespace

ServiceConfig parse_service_config(const EnvironmentLookup& lookup) {
  auto key = [&](std::string_view variable) { return lookup(std::string(variable).c_str()); };
  ServiceConfig c;
  c.data_dir = lookup("QUORIN_DATA_DIR");
  c.state_dir = lookup("QUORIN_STATE_DIR");
  c.models_dir = lookup("QUORIN_MODELS_DIR");
  c.runtime_dir = lookup("QUORIN_RUNTIME_DIR");
  c.vocabulary_path = lookup("QUORIN_VOCABULARY_PATH");
  c.xdg_data_home = lookup("XDG_DATA_HOME");
  c.home = lookup("HOME");
  c.desktop_in_process = lookup("QUORIN_DESKTOP_IN_PROCESS") == "1";
  c.limits = limits(lookup);
  c.max_upload_bytes = number(lookup("QUORIN_MAX_UPLOAD_BYTES"));
  c.local_stt_url = lookup("QUORIN_LOCAL_STT_URL");
  c.local_stt_model = lookup("QUORIN_LOCAL_STT_MODEL");
  c.local_stt_model_path = lookup("QUORIN_LOCAL_STT_MODEL_PATH");
  c.local_stt_ffmpeg = lookup("QUORIN_LOCAL_STT_FFMPEG");
  c.local_stt_timeout = number(lookup("QUORIN_LOCAL_STT_TIMEOUT_SECONDS"));
  c.local_stt_max_audio_bytes = number(lookup("QUORIN_LOCAL_STT_MAX_AUDIO_BYTES"));
  c.local_stt_startup = startup_seconds(lookup("QUORIN_LOCAL_STT_STARTUP_SECONDS"));
  c.vulkan_devices = lookup("GGML_VK_VISIBLE_DEVICES");
  c.openai_base_url = not_empty(lookup("QUORIN_OPENAI_BASE_URL"));
  c.gemini_base_url = not_empty(lookup("QUORIN_GEMINI_BASE_URL"));
  c.xai_base_url = not_empty(lookup("QUORIN_XAI_BASE_URL"));
  c.openrouter_base_url = not_empty(lookup("QUORIN_OPENROUTER_BASE_URL"));
  c.openai_api_key = key(kOpenAiKeyVariable);
  c.gemini_api_key = key(kGeminiKeyVariable);
  c.xai_api_key = key(kXaiKeyVariable);
  c.openrouter_api_key = key(kOpenRouterKeyVariable);
  c.update_endpoint = not_empty(lookup("QUORIN_UPDATE_ENDPOINT"));
  c.update_pubkey = not_empty(lookup("QUORIN_UPDATE_PUBKEY"));
  c.update_host = not_empty(lookup("QUORIN_UPDATE_HOST"));
  c.update_ca_file = not_empty(lookup("QUORIN_UPDATE_CA_FILE"));
  c.update_connect_to = not_empty(lookup("QUORIN_UPDATE_CONNECT_TO"));
  c.account = {not_empty(lookup("QUORIN_GOOGLE_PROJECT_ID")),    not_empty(lookup("QUORIN_GOOGLE_API_KEY")),
               not_empty(lookup("QUORIN_GOOGLE_CLIENT_ID")),     not_empty(lookup("QUORIN_GOOGLE_CLIENT_SECRET")),
               not_empty(lookup("QUORIN_GOOGLE_AUTH_URL")),      not_empty(lookup("QUORIN_GOOGLE_TOKEN_URL")),
               not_empty(lookup("QUORIN_IDENTITY_TOOLKIT_URL")), not_empty(lookup("QUORIN_SECURE_TOKEN_URL")),
               not_empty(lookup("QUORIN_ACCOUNT_SERVICE_URL")),  not_empty(lookup("QUORIN_DOCUMENT_STORE_URL"))};
  c.log_level = log_level(lookup("QUORIN_LOG"));
  return c;
}

std::shared_ptr<const ServiceConfig> installed_service_config() {
  std::lock_guard lock(installed_lock());
  return installed();
}

ServiceConfig environment_service_config() { return parse_service_config(process_variable); }

log::Level configured_log_level() {
  auto config = installed_service_config();
  return config ? config->log_level : environment_service_config().log_level;
}

void install_service_config(std::shared_ptr<const ServiceConfig> config) {
  std::lock_guard lock(installed_lock());
  installed() = std::move(config);
}

}  // namespace quorin::api
