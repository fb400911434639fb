#include "setup/settings.h"

#include "desktop_settings/catalog.h"
#include "language/language.h"
#include "lib/crypto.h"
#include "lib/log.h"
#include "lib/record.h"
#include "lib/store.h"
#include "providers/cloud/cloud_provider.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr auto kSettingsForm = json::form<Settings>(
    "struct Settings with 2 elements", {.allow_array = true, .min_positional = 2},
    json::field<&Settings::ui_language, json::ValueCodec<TextLanguage, read_text_language, text_language_name>>(
        "ui_language"),
    json::field<&Settings::transcription>("transcription"));

}  // namespace

void Settings::write(json::Writer& w) const { kSettingsForm.write(w, *this); }

Result<Settings, std::string> Settings::from_json(const json::Value& v) { return kSettingsForm.read(v); }

Settings default_settings() {
  Settings s;
  s.ui_language = TextLanguage::en;
  s.transcription.selection = {ProviderId::local, std::string(kDefaultModel)};
  s.transcription.input_language = InputLanguage::he;
  return s;
}

std::string settings_json(const Settings& settings) { return kSettingsForm.text(settings); }

Result<Settings, std::string> read_settings_envelope(std::string_view text) {
  auto value = TRY(json::parse_strict(text));
  if (!value.is_object() || !value.contains("api_version") || !value["api_version"].is_string())
    return std::unexpected(std::string("expected a version-one settings envelope"));
  auto data = TRY(read_envelope(value));
  return Settings::from_json(data);
}

ProviderBaseAddresses provider_base_addresses(const ServiceConfig& config) {
  auto address = [&config](ProviderId provider) {
    auto base = cloud::cloud_base_address(config, provider);
    if (base) return std::move(*base);
    log::error("{}; key checks of this provider are not sent", base.error());
    return std::string();
  };
  return {address(ProviderId::openai), address(ProviderId::gemini), address(ProviderId::grok),
          address(ProviderId::openrouter)};
}

std::string_view check_outcome_name(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::accepted:
      return "accepted";
    case CheckOutcome::rejected:
      return "rejected";
    case CheckOutcome::unreachable:
      break;
  }
  return "unreachable";
}

std::array<std::uint8_t, 32> key_fingerprint(std::string_view key) {
  Sha256 h;
  h.update(key);
  return h.finish();
}

SettingsContext::SettingsContext(std::shared_ptr<ServiceContext> service, std::optional<Settings> saved,
                                 const Clock& clock, ChangeSignal* changes, ProviderBaseAddresses bases)
    : service_(std::move(service)),
      settings_path_(service_->paths.state_dir / "settings.json"),
      clock_(clock),
      changes_(changes),
      current_(std::move(saved)),
      bases_(std::move(bases)) {}

Settings SettingsContext::current() const {
  std::lock_guard lock(m_);
  return current_ ? *current_ : default_settings();
}

bool SettingsContext::first_run() const {
  std::lock_guard lock(m_);
  return !current_;
}

namespace {

std::optional<std::string> local_model_of(const Settings& s) {
  if (s.transcription.selection.provider != ProviderId::local) return std::nullopt;
  return s.transcription.selection.model;
}

ApiResult<void> check_settings_languages(const Settings& s) {
  const auto& t = s.transcription;
  return check_language_support(t.selection, t.input_language, t.output_language);
}

}  // namespace

ApiResult<Settings> SettingsContext::save(Settings settings) {
  TRY(check_settings_languages(settings));
  // The dictionary has its own document.
  settings.transcription.vocabulary = Vocabulary{};
  std::lock_guard save(save_lock_);
  auto& engine = this->engine();
  auto requested = local_model_of(settings);
  std::optional<ModelChangeLock::Guard> guard;
  if (requested == engine.selected_model())
    TRY(engine.require_no_active_recording());
  else
    guard = TRY(engine.acquire_model_change_guard());
  TRY(ensure_store_dir(settings_path_.parent_path()));
  TRY(write_store_text(settings_path_, envelope_json(settings_json(settings))));
  {
    std::lock_guard lock(m_);
    current_ = settings;
  }
  // The language check admits only catalog models, so the engine accepts the selection.
  if (guard) (void)engine.select_model(requested);
  guard.reset();
  if (changes_) changes_->raise();
  return settings;
}

std::optional<CloudCheck> SettingsContext::check(std::string_view provider) const {
  std::lock_guard lock(checks_m_);
  auto it = checks_.find(provider);
  if (it == checks_.end()) return std::nullopt;
  return it->second;
}

void SettingsContext::record_check(std::string_view provider, CloudCheck check) {
  std::lock_guard lock(checks_m_);
  checks_.insert_or_assign(std::string(provider), check);
}

ProviderBaseAddresses SettingsContext::base_addresses() const {
  std::lock_guard lock(bases_m_);
  return bases_;
}

void SettingsContext::set_base_addresses(ProviderBaseAddresses addresses) {
  std::lock_guard lock(bases_m_);
  bases_ = std::move(addresses);
}

KeyCheckLimits SettingsContext::key_check_limits() const {
  std::lock_guard lock(bases_m_);
  return limits_;
}

void SettingsContext::set_key_check_limits(KeyCheckLimits limits) {
  std::lock_guard lock(bases_m_);
  limits_ = limits;
}

std::shared_ptr<SettingsContext> open_settings_context(std::shared_ptr<ServiceContext> service, const Clock& clock,
                                                       ChangeSignal* changes, ProviderBaseAddresses bases) {
  auto path = service->paths.state_dir / "settings.json";
  std::optional<Settings> saved;
  if (auto text = read_file(path)) {
    auto read = read_settings_envelope(*text);
    if (!read) {
      // Kept for the user, never overwritten: the program starts as on a first run.
      auto aside = set_aside_damaged(path, clock.now_ms());
      log::warn("settings.json is not a valid settings document ({}); {}", read.error(),
                aside ? "set it aside as " + aside->filename().string() : std::string("could not set it aside"));
    } else if (check_settings_languages(*read)) {
      saved = std::move(*read);
    } else {
      log::warn("settings.json selects a model without the chosen languages; using the defaults");
    }
  }
  auto context =
      std::make_shared<SettingsContext>(std::move(service), std::move(saved), clock, changes, std::move(bases));
  // The saved selection holds whoever has the model-change guard at this moment (a recognition, a
  // download, a recording, a supervisor pass): the supervisor starts the engine once it is free.
  // Waiting for the guard instead would lose the selection for the whole run.
  std::optional<std::string> model;
  if (!context->first_run()) model = local_model_of(context->current());
  (void)context->engine().select_model(model);
  return context;
}

}  // namespace quorin::api
