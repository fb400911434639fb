#include "setup/report.h"

#include <fstream>
#include <thread>

#include "desktop_settings/catalog.h"
#include "lib/config.h"
#include "limits/limits.h"
#include "providers/cloud/cloud_provider.h"
#include "providers/keys.h"
#include "setup/evidence.h"
#include "speech/cloud_models.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr ProviderId kCloudProviders[] = {ProviderId::openai, ProviderId::gemini, ProviderId::grok,
                                          ProviderId::openrouter};

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(p, ec));
}

// A path as text, each byte that is not part of valid UTF-8 shown as U+FFFD.
std::string utf8_or_replaced(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = 1;
    while (n <= 4 && i + n <= bytes.size() && !is_valid_utf8(bytes.substr(i, n))) ++n;
    if (n <= 4 && i + n <= bytes.size()) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

template <class T>
void optional_number(json::Writer& w, std::string_view key, const std::optional<T>& v) {
  w.key(key);
  if (v)
    w.value(*v);
  else
    w.null();
}

void write_optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.value(*v);
  else
    w.null();
}

void write_runtime(json::Writer& w, const SettingsContext& context) {
  const auto& paths = context.service().paths;
  const auto& engine = context.engine();
  auto hw = hardware_facts();
  w.key("runtime").begin_object().key("hardware").begin_object();
#if defined(__x86_64__)
  w.member("architecture", "x86_64");
#elif defined(__aarch64__)
  w.member("architecture", "aarch64");
#else
  w.member("architecture", "unknown");
#endif
  w.member("cpu_threads", static_cast<std::uint64_t>(hw.cpu_threads));
  optional_number(w, "total_ram_bytes", hw.total_ram_bytes);
  optional_number(w, "available_ram_bytes", hw.available_ram_bytes);
  w.member("parakeet_cpu_supported", false).end_object();

  auto worker = engine.status();
  auto execution = engine.resolve_execution();
  auto problem = engine.runtime_problem();
  w.key("execution").begin_object().member("requested", execution_preference_name(execution.requested));
  w.member("cpu_available", execution.cpu_available).member("gpu_available", execution.gpu_available);
  write_optional_text(w, "fallback_reason", execution.fallback_reason);
  w.end_object();
  w.key("worker").raw(runtime_state_json(worker));
  write_optional_text(w, "problem", problem);
  w.member("packaged", !paths.self_hosted);
  bool worker_present = false, vulkan_present = false;
  if (paths.runtime_dir) {
    for (const auto& dir : engine_dir_candidates(*paths.runtime_dir, true))
      worker_present = worker_present || is_file(dir / kWorkerProgram);
    vulkan_present = is_file(*paths.runtime_dir / kVulkanBackend);
  }
  w.member("worker_executable_present", worker_present).member("vulkan_library_present", vulkan_present);
  w.member("ffmpeg_present", paths.ffmpeg_path && is_file(*paths.ffmpeg_path));
  w.member("external_server", paths.self_hosted && paths.engine_url_set);
  w.key("models_dir");
  if (paths.self_hosted)
    w.value(utf8_or_replaced(paths.models_dir.string()));
  else
    w.null();
  w.end_object();
}

void write_models(json::Writer& w, const SettingsContext& context, const Settings& settings) {
  const auto& engine = context.engine();
  std::optional<std::string> loaded;
  if (auto ready = engine.ready_worker()) loaded = ready->model;
  const auto& selection = settings.transcription.selection;
  w.key("models").begin_array();
  for (const auto& m : engine.catalog()) {
    w.begin_object().key("smoke_tests");
    if (const auto* e = evidence_for_model(m.id, m.sha256))
      write_model_evidence(w, *e);
    else
      w.null();
    const auto* record = find_speech_catalog_model(m.id);
    w.key("metadata");
    if (record)
      write_catalog_model(w, *record);
    else
      w.null();
    w.key("compatibility_issue");
    if (m.id == kParakeetModel)
      w.value(kParakeetIssue);
    else
      w.null();
    w.member("id", m.id).member("display_name", m.display_name).member("file_name", m.file_name);
    w.member("bytes", m.bytes).member("sha256", m.sha256).member("source_url", m.source_url);
    w.member("source_name", m.source_name).member("license", m.license).member("notes", m.notes);
    w.key("input_languages").begin_array();
    if (record)
      for (auto l : record->input_languages) w.value(input_language_name(l));
    w.end_array();
    w.key("weights").raw(install_state_json(engine.install_state(m.id)));
    w.member("selected", selection.provider == ProviderId::local && selection.model == m.id);
    w.member("loaded", loaded == m.id).end_object();
  }
  w.end_array();
}

void write_cloud(json::Writer& w, const SettingsContext& context, const Settings& settings,
                 const ProviderVerified& verified) {
  const auto& keys = context.service().keys;
  w.key("cloud").begin_array();
  for (auto provider : kCloudProviders) {
    auto name = provider_id_name(provider);
    w.begin_object().member("provider", name).key("models").begin_array();
    for (auto m : cloud_speech_model_names(provider)) w.value(m);
    w.end_array();
    auto found = provider_key_env_names(keys, provider);
    std::optional<CloudCheck> check;
    if (found) {
      w.member("credential", credential_source_name(found->source));
      check = context.check(name);
      if (check && check->key_sha256 != key_fingerprint(found->key)) check.reset();
    } else {
      w.member("credential", credential_source_name(credential_source(keys, provider)));
    }
    w.key("check");
    if (check)
      w.begin_object()
          .member("outcome", check_outcome_name(check->outcome))
          .member("checked_at_ms", check->checked_at_ms)
          .end_object();
    else
      w.null();
    w.member("verified", verified ? verified(provider) : false);
    w.member("selected", settings.transcription.selection.provider == provider).end_object();
  }
  w.end_array();
}

std::optional<std::uint64_t> meminfo_bytes(std::string_view text, std::string_view key) {
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + key.size());
  auto digits = rest.find_first_of("0123456789");
  if (digits == std::string_view::npos) return std::nullopt;
  auto kib = parse_positive_u64(rest.substr(digits, rest.find_first_not_of("0123456789", digits) - digits));
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

}  // namespace

HardwareFacts hardware_facts() {
  HardwareFacts facts;
  facts.cpu_threads = std::max(1u, std::thread::hardware_concurrency());
  std::ifstream in("/proc/meminfo");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  facts.total_ram_bytes = meminfo_bytes(text, "MemTotal:");
  facts.available_ram_bytes = meminfo_bytes(text, "MemAvailable:");
  if (!facts.total_ram_bytes || !facts.available_ram_bytes) facts.total_ram_bytes = facts.available_ram_bytes = {};
  return facts;
}

std::string setup_report_json(const SettingsContext& context, const ProviderVerified& verified) {
  auto settings = context.current();
  json::Writer w;
  w.begin_object().member("mode", context.service().paths.self_hosted ? "self_hosted" : "desktop");
  w.member("first_run", context.first_run()).key("settings");
  settings.write(w);
  write_runtime(w, context);
  write_models(w, context, settings);
  write_cloud(w, context, settings, verified);
  w.end_object();
  return w.take();
}

}  // namespace quorin::api
