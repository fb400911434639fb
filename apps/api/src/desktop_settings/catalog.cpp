#include "desktop_settings/catalog.h"

#include <stdexcept>

#include "lib/json.h"

namespace quorin::api {

namespace {

constexpr std::string_view kCatalogDocument =
#include "desktop_settings/catalog_document.inc"
    ;

std::string text_of(const json::Value& o, const char* key, std::string& error) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) {
    if (error.empty()) error = std::string("catalog entry lacks text ") + key;
    return {};
  }
  return it->get<std::string>();
}

}  // namespace

Result<std::vector<CatalogModel>, std::string> read_catalog(std::string_view document) {
  auto value = json::parse_strict(document);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected("catalog is not an array");
  std::vector<CatalogModel> models;
  for (const auto& o : *value) {
    if (!o.is_object()) return std::unexpected("catalog entry is not an object");
    std::string error;
    CatalogModel m;
    m.id = text_of(o, "id", error);
    m.family = text_of(o, "family", error);
    m.display_name = text_of(o, "display_name", error);
    m.precision = text_of(o, "precision", error);
    m.file_name = text_of(o, "file_name", error);
    m.source_name = text_of(o, "source_name", error);
    m.revision = text_of(o, "revision", error);
    m.source_url = text_of(o, "source_url", error);
    m.sha256 = text_of(o, "sha256", error);
    m.license = text_of(o, "license", error);
    m.notes = text_of(o, "notes", error);
    m.startup_language = text_of(o, "startup_language", error);
    m.runtime = text_of(o, "runtime", error);
    m.qualification = text_of(o, "qualification", error);
    if (auto it = o.find("attribution"); it != o.end() && !it->is_null()) {
      if (!it->is_string())
        error = "catalog attribution is not text";
      else
        m.attribution = it->get<std::string>();
    }
    auto bytes = o.find("bytes");
    if (bytes == o.end() || !json::as_u64(*bytes))
      error = "catalog entry lacks bytes";
    else
      m.bytes = *json::as_u64(*bytes);
    auto langs = o.find("input_languages");
    auto backends = o.find("backends");
    if (langs == o.end() || !langs->is_array() || backends == o.end() || !backends->is_array()) {
      error = "catalog entry lacks its lists";
    } else {
      for (const auto& l : *langs) {
        auto lang = read_input_language(l);
        if (!lang)
          error = "catalog entry has an unknown language";
        else
          m.input_languages.push_back(*lang);
      }
      for (const auto& b : *backends)
        if (b.is_string()) m.backends.push_back(b.get<std::string>());
    }
    if (!error.empty()) return std::unexpected(error + " (" + m.id + ")");
    models.push_back(std::move(m));
  }
  return models;
}

const std::vector<CatalogModel>& speech_catalog() {
  static const std::vector<CatalogModel> catalog = [] {
    auto read = read_catalog(kCatalogDocument);
    if (!read) throw std::logic_error("embedded speech catalog: " + read.error());
    return std::move(*read);
  }();
  return catalog;
}

const CatalogModel* find_speech_catalog_model(std::string_view id) {
  for (const auto& m : speech_catalog())
    if (m.id == id) return &m;
  return nullptr;
}

void write_catalog_model(json::Writer& w, const CatalogModel& m) {
  w.begin_object().member("id", m.id).member("family", m.family).member("display_name", m.display_name);
  w.member("precision", m.precision).member("file_name", m.file_name).member("source_name", m.source_name);
  w.member("revision", m.revision).member("source_url", m.source_url).member("bytes", m.bytes);
  w.member("sha256", m.sha256).member("license", m.license).optional_member("attribution", m.attribution);
  w.member("notes", m.notes).key("input_languages").begin_array();
  for (auto l : m.input_languages) w.value(input_language_name(l));
  w.end_array().member("startup_language", m.startup_language).member("runtime", m.runtime);
  w.key("backends").begin_array();
  for (const auto& b : m.backends) w.value(b);
  w.end_array().member("qualification", m.qualification).end_object();
}

ManagedModel managed_model(const CatalogModel& m) {
  return {m.id,     m.display_name, m.file_name, m.source_url,       m.source_name,
          m.sha256, m.license,      m.notes,     m.startup_language, m.bytes};
}

ManagedCatalog managed_catalog(const std::vector<CatalogModel>& catalog) {
  auto list = std::make_shared<std::vector<ManagedModel>>();
  for (const auto& m : catalog) list->push_back(managed_model(m));
  return list;
}

const ManagedCatalog& speech_managed_catalog() {
  static const ManagedCatalog list = managed_catalog(speech_catalog());
  return list;
}

const ManagedModel* find_builtin_model(std::string_view id) {
  static const std::vector<ManagedModel> builtins = [] {
    auto described = [](std::string_view id, std::string display, std::string language, std::string license,
                        std::string notes, std::string current_url) {
      for (const auto& m : speech_catalog()) {
        if (m.id != id) continue;
        ManagedModel b = managed_model(m);
        b.display_name = std::move(display);
        b.startup_language = std::move(language);
        b.license = std::move(license);
        b.notes = std::move(notes);
        b.source_url = std::move(current_url);
        return b;
      }
      throw std::logic_error("built-in model missing from the catalog");
    };
    return std::vector<ManagedModel>{
        described("whisper-tiny", "Whisper tiny (smoke test)", "auto", "MIT (whisper.cpp), Whisper weights MIT",
                  "Small multilingual smoke-test weights. Not a quality recommendation for Hebrew or accented English.",
                  "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"),
        described("ivrit-turbo", "ivrit.ai Whisper large-v3-turbo (Hebrew only)", "he", "Apache-2.0 (model card)",
                  "Hebrew fine-tune. English or mixed speech is rejected because the model translated English input "
                  "into Hebrew during research.",
                  "https://huggingface.co/ivrit-ai/whisper-large-v3-turbo-ggml/resolve/main/ggml-model.bin"),
        described("whisper-large-v3-turbo", "Whisper large-v3-turbo (multilingual)", "auto",
                  "MIT (whisper.cpp), Whisper weights MIT",
                  "Upstream multilingual weights for English, Hebrew and mixed presets. Accuracy needs evaluation; it "
                  "is not a Hebrew quality guarantee.",
                  "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin"),
    };
  }();
  for (const auto& b : builtins)
    if (b.id == id) return &b;
  return nullptr;
}

}  // namespace quorin::api
