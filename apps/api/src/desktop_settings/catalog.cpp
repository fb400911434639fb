#include "desktop_settings/catalog.h"

#include <stdexcept>

#include "lib/json.h"

namespace quorin::api {

namespace {

constexpr std::string_view kCatalogDocument =
#include "desktop_settings/catalog_document.inc"
    ;

}  // namespace

Result<std::vector<CatalogModel>, std::string> read_catalog(std::string_view document) {
  auto value = json::parse_strict(document);
  if (!value) return std::unexpected(value.error());
  if (!value->is_array()) return std::unexpected("catalog is not an array");
  std::vector<CatalogModel> models;
  for (const auto& o : *value) {
    auto r =
        json::ObjectReader::lenient(o, "catalog entry",
                                    {"id", "family", "display_name", "precision", "file_name", "source_name",
                                     "revision", "source_url", "bytes", "sha256", "license", "attribution", "notes",
                                     "input_languages", "startup_language", "runtime", "backends", "qualification"});
    CatalogModel m;
    m.id = r.string("id");
    m.family = r.string("family");
    m.display_name = r.string("display_name");
    m.precision = r.string("precision");
    m.file_name = r.string("file_name");
    m.source_name = r.string("source_name");
    m.revision = r.string("revision");
    m.source_url = r.string("source_url");
    m.bytes = r.u64("bytes");
    m.sha256 = r.string("sha256");
    m.license = r.string("license");
    m.attribution = r.optional_string("attribution");
    m.notes = r.string("notes");
    m.startup_language = r.string("startup_language");
    m.runtime = r.string("runtime");
    m.qualification = r.string("qualification");
    const auto& langs = r.any("input_languages");
    const auto& backends = r.any("backends");
    if (r.ok() && (!langs.is_array() || !backends.is_array())) r.fail("catalog entry lacks its lists");
    if (r.ok()) {
      for (const auto& l : langs) {
        auto lang = read_input_language(l);
        if (!lang) {
          r.fail("catalog entry has an unknown language");
          break;
        }
        m.input_languages.push_back(*lang);
      }
      // Backends this build does not know are left out.
      for (const auto& b : backends)
        if (b.is_string()) m.backends.push_back(b.get<std::string>());
    }
    if (auto read = r.finish(); !read) return std::unexpected(read.error() + " (" + m.id + ")");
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
        described(kSmokeTestModel, "Whisper tiny (smoke test)", "auto", "MIT (whisper.cpp), Whisper weights MIT",
                  "Small multilingual smoke-test weights. Not a quality recommendation for Hebrew or accented English.",
                  "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.bin"),
        described(kHebrewModel, "ivrit.ai Whisper large-v3-turbo (Hebrew only)", "he", "Apache-2.0 (model card)",
                  "Hebrew fine-tune. English or mixed speech is rejected because the model translated English input "
                  "into Hebrew during research.",
                  "https://huggingface.co/ivrit-ai/whisper-large-v3-turbo-ggml/resolve/main/ggml-model.bin"),
        described(kDefaultModel, "Whisper large-v3-turbo (multilingual)", "auto",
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
