#include "shell/tray/engine_choices.h"

#include <algorithm>
#include <cctype>

namespace quorin::desktop {

namespace {

std::string provider_label(const Result<api::ProviderId, std::string>& provider) {
  return provider ? std::string(api::provider_display_name(*provider)) : "Cloud";
}

bool has_usable_key(std::string_view credential) {
  return credential == "environment" || credential == "protected_store";
}

std::string_view language_name(api::InputLanguage l) {
  switch (l) {
    case api::InputLanguage::he:
      return "Hebrew";
    case api::InputLanguage::mixed:
      return "mixed speech";
    default:
      return "English";
  }
}

std::string text_of(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string output_json(const api::OutputLanguage& output) {
  json::Writer w;
  output.write(w);
  return w.take();
}

std::vector<api::InputLanguage> model_input_languages(const api::Catalog& catalog,
                                                      const api::ModelSelection& selection) {
  for (const auto& m : catalog.models)
    if (m.selection == selection) return m.input_languages;
  return {};
}

// Whether the engine can be chosen with the languages as they are; else the reason.
std::pair<bool, std::string> language_fit(const api::TranscriptionOptions& options, const api::Catalog& catalog,
                                          const api::ModelSelection& selection) {
  if (supports_languages(selection, options.input_language, options.output_language)) return {true, ""};
  return {false, language_list_label(model_input_languages(catalog, selection)) + " only"};
}

std::string upper_ascii(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string local_detail(std::string_view install_state) {
  if (install_state == "not_installed") return "Not downloaded";
  if (install_state == "downloading") return "Downloading";
  if (install_state == "verifying") return "Verifying";
  if (install_state == "failed") return "Download failed";
  return "";
}

std::expected<void, std::string> save_options(const SettingsPort& settings, api::TranscriptionOptions options) {
  if (auto saved = settings.save_transcription(std::move(options)); !saved)
    return std::unexpected(saved.error().message);
  return {};
}

}  // namespace

SetupFacts read_setup_facts(const json::Value& report) {
  SetupFacts facts;
  if (!report.is_object()) return facts;
  if (auto models = report.find("models"); models != report.end() && models->is_array())
    for (const auto& m : *models) {
      if (!m.is_object()) continue;
      const auto weights = m.find("weights");
      SetupFacts::Local model{text_of(m, "id"), text_of(m, "display_name"),
                              weights != m.end() && weights->is_object() ? text_of(*weights, "state") : std::string(),
                              flag_of(m, "selected")};
      if (auto meta = m.find("metadata"); meta != m.end() && meta->is_object())
        if (auto precision = text_of(*meta, "precision"); !precision.empty()) model.precision = std::move(precision);
      facts.local.push_back(std::move(model));
    }
  if (auto cloud = report.find("cloud"); cloud != report.end() && cloud->is_array())
    for (const auto& c : *cloud) {
      if (!c.is_object()) continue;
      SetupFacts::Cloud entry{text_of(c, "provider"), {}, flag_of(c, "selected"), text_of(c, "credential")};
      if (auto models = c.find("models"); models != c.end() && models->is_array())
        for (const auto& id : *models)
          if (id.is_string()) entry.models.push_back(id.get<std::string>());
      facts.cloud.push_back(std::move(entry));
    }
  return facts;
}

std::string language_list_label(std::span<const api::InputLanguage> languages) {
  std::string out;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (i > 0) out += i + 1 == languages.size() ? " and " : ", ";
    out += language_name(languages[i]);
  }
  return out;
}

EngineSection build_engine_rows(const api::TranscriptionOptions& options, const SetupFacts& setup,
                                const api::Catalog& catalog) {
  EngineSection out;
  const std::string output = output_json(options.output_language);
  for (const auto& p : catalog.presets) {
    const bool selected = p.input_language == options.input_language && output_json(p.output_language) == output;
    out.language_presets.push_back({std::string(api::input_language_name(p.id)), p.label, p.label, "", selected,
                                    supports_languages(options.selection, p.input_language, p.output_language)});
  }

  const auto current = model_input_languages(catalog, options.selection);
  if (!current.empty())
    out.language_note = options.selection.model + " transcribes " + language_list_label(current) + ".";

  for (const auto& m : setup.local) {
    TrayChoice choice{"local:" + m.id, m.display_name + " · " + upper_ascii(m.precision),
                      m.display_name,  local_detail(m.install_state),
                      m.selected,      false};
    if (m.install_state == "installed")
      std::tie(choice.enabled, choice.detail) = language_fit(options, catalog, {api::ProviderId::local, m.id});
    out.engines.push_back(std::move(choice));
  }

  for (const auto& c : setup.cloud) {
    const auto provider = api::read_provider_id(json::Value(c.provider));
    for (const auto& model : c.models) {
      TrayChoice choice{c.provider + ":" + model,
                        provider_label(provider) + " · " + model,
                        model,
                        c.credential == "unreadable" ? "Saved key locked" : "Needs a key",
                        c.selected && options.selection.model == model,
                        false};
      if (has_usable_key(c.credential) && provider)
        std::tie(choice.enabled, choice.detail) = language_fit(options, catalog, {*provider, model});
      out.engines.push_back(std::move(choice));
    }
    out.key_providers.push_back({c.provider, provider_label(provider), has_usable_key(c.credential)});
  }
  return out;
}

EngineSection build_engine_rows(const SettingsPort& settings) {
  const auto options = settings.transcription();
  return build_engine_rows(options, read_setup_facts(settings.setup_report()), language_catalog());
}

std::expected<void, std::string> choose_language_preset(const SettingsPort& settings, std::string_view preset_id) {
  const auto catalog = language_catalog();
  const auto preset =
      std::ranges::find_if(catalog.presets, [&](const auto& p) { return api::input_language_name(p.id) == preset_id; });
  if (preset == catalog.presets.end()) return std::unexpected("Unknown language preset.");
  auto options = settings.transcription();
  options.input_language = preset->input_language;
  options.output_language = preset->output_language;
  return save_options(settings, std::move(options));
}

std::expected<void, std::string> choose_speech_engine(const SettingsPort& settings, api::ProviderId provider,
                                                      std::string model) {
  auto options = settings.transcription();
  options.selection = {provider, std::move(model)};
  return save_options(settings, std::move(options));
}

}  // namespace quorin::desktop
