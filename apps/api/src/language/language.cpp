#include "language/language.h"

#include <algorithm>
#include <cstdlib>

#include "desktop_settings/model_catalog.h"
#include "lib/log.h"

namespace quorin::api {

namespace {

// The presets and cloud models offered by this build.
constexpr std::string_view kCatalogDocument = R"json({
"presets":[
 {"id":"en","label":"English","input_language":"en","output_language":{"mode":"preserve"},"task":"transcribe",
  "language_hints":["en"],"description":"Transcribe accented English in English. Keep names and spelling as spoken."},
 {"id":"he","label":"עברית · Hebrew","input_language":"he","output_language":{"mode":"preserve"},"task":"transcribe",
  "language_hints":["he"],"description":"Transcribe Hebrew in Hebrew. English within speech needs the mixed preset."},
 {"id":"mixed","label":"עברית + English","input_language":"mixed","output_language":{"mode":"preserve"},"task":"transcribe",
  "language_hints":["he","en"],"description":"Preserve each spoken language, including switches inside a sentence. Do not translate."}
],
"models":[
 {"selection":{"provider":"openai","model":"gpt-transcribe"},"input_languages":["en","he","mixed"],"translation_targets":[],
  "execution_location":"cloud","language_control":"Language list; both Hebrew and English for mixed speech."},
 {"selection":{"provider":"openai","model":"gpt-4o-transcribe"},"input_languages":["en","he","mixed"],"translation_targets":[],
  "execution_location":"cloud","language_control":"Single language hint; mixed speech uses automatic detection and a preservation prompt."},
 {"selection":{"provider":"openai","model":"gpt-4o-mini-transcribe"},"input_languages":["en","he","mixed"],"translation_targets":[],
  "execution_location":"cloud","language_control":"Single language hint; mixed speech uses automatic detection and a preservation prompt."},
 {"selection":{"provider":"openai","model":"whisper-1"},"input_languages":["en","he","mixed"],"translation_targets":[],
  "execution_location":"cloud","language_control":"Single language hint; mixed speech uses automatic detection and a preservation prompt."},
 {"selection":{"provider":"gemini","model":"gemini-3.8-flash"},"input_languages":["en","he","mixed"],"translation_targets":[],
  "execution_location":"cloud","language_control":"Transcription and language preservation instructions; accuracy requires audio evaluation."},
 {"selection":{"provider":"grok","model":"grok-voice-transcribe-2.0"},"input_languages":["en"],"translation_targets":[],
  "execution_location":"cloud","language_control":"English formatting hint with format=true. xAI's published language list has no Hebrew, so Quorin registers English only."}
]})json";

template <class T, class F>
std::vector<T> read_list(json::ObjectReader& r, std::string_view key, F read_one) {
  std::vector<T> out;
  const auto& list = r.any(key);
  if (!r.ok()) return out;
  if (!list.is_array()) {
    r.fail(std::string(key) + " must be a list");
    return out;
  }
  for (const auto& item : list) {
    auto v = read_one(item);
    if (!v) {
      r.fail(v.error());
      return out;
    }
    out.push_back(*v);
  }
  return out;
}

Result<Preset, std::string> read_preset(const json::Value& v) {
  json::ObjectReader r(v, "Preset",
                       {"id", "label", "input_language", "output_language", "task", "language_hints", "description"});
  Preset p{};
  auto id = read_input_language(r.any("id"));
  if (r.ok() && !id) r.fail(id.error());
  p.label = r.string("label");
  auto input = read_input_language(r.any("input_language"));
  if (r.ok() && !input) r.fail(input.error());
  auto output = OutputLanguage::from_json(r.any("output_language"));
  if (r.ok() && !output) r.fail(output.error());
  p.task = r.string("task");
  p.language_hints = read_list<TextLanguage>(r, "language_hints", read_text_language);
  p.description = r.string("description");
  TRY(r.finish());
  p.id = *id;
  p.input_language = *input;
  p.output_language = *output;
  return p;
}

Result<ModelCapabilities, std::string> read_capabilities(const json::Value& v) {
  json::ObjectReader r(
      v, "ModelCapabilities",
      {"selection", "input_languages", "translation_targets", "execution_location", "language_control"});
  ModelCapabilities m{};
  auto sel = ModelSelection::from_json(r.any("selection"));
  if (r.ok() && !sel) r.fail(sel.error());
  m.input_languages = read_list<InputLanguage>(r, "input_languages", read_input_language);
  m.translation_targets = read_list<TextLanguage>(r, "translation_targets", read_text_language);
  auto loc = read_execution_location(r.any("execution_location"));
  if (r.ok() && !loc) r.fail(loc.error());
  m.language_control = r.string("language_control");
  TRY(r.finish());
  m.selection = *sel;
  m.execution_location = *loc;
  return m;
}

Result<Catalog, std::string> read_catalog(const json::Value& v) {
  json::ObjectReader r(v, "Catalog", {"presets", "models"});
  Catalog c;
  c.presets = read_list<Preset>(r, "presets", read_preset);
  c.models = read_list<ModelCapabilities>(r, "models", read_capabilities);
  TRY(r.finish());
  return c;
}

template <class E>
void write_names(json::Writer& w, const std::vector<E>& list, std::string_view (*name)(E)) {
  w.begin_array();
  for (auto l : list) w.value(name(l));
  w.end_array();
}

}  // namespace

std::string Catalog::to_json() const {
  json::Writer w;
  w.begin_object().key("presets").begin_array();
  for (const auto& p : presets) {
    w.begin_object();
    w.member("id", input_language_name(p.id)).member("label", p.label);
    w.member("input_language", input_language_name(p.input_language));
    w.key("output_language");
    p.output_language.write(w);
    w.member("task", p.task).key("language_hints");
    write_names(w, p.language_hints, text_language_name);
    w.member("description", p.description);
    w.end_object();
  }
  w.end_array().key("models").begin_array();
  for (const auto& m : models) {
    w.begin_object().key("selection");
    m.selection.write(w);
    w.key("input_languages");
    write_names(w, m.input_languages, input_language_name);
    w.key("translation_targets");
    write_names(w, m.translation_targets, text_language_name);
    w.member("execution_location", execution_location_name(m.execution_location));
    w.member("language_control", m.language_control);
    w.end_object();
  }
  w.end_array().end_object();
  return w.take();
}

Catalog load_language_catalog(const std::vector<LocalModelEntry>& local_models) {
  auto doc = json::parse_strict(kCatalogDocument);
  auto catalog = doc ? read_catalog(*doc) : std::unexpected(doc.error());
  if (!catalog) {
    log::error("validated language catalog: {}", catalog.error());
    std::abort();
  }
  std::erase_if(catalog->models, [](const auto& m) { return m.selection.provider == ProviderId::local; });
  for (const auto& e : local_models)
    catalog->models.push_back(ModelCapabilities{
        {ProviderId::local, e.id}, e.input_languages, {}, ExecutionLocation::self_hosted_server, e.notes});
  return std::move(*catalog);
}

Catalog load_language_catalog() { return load_language_catalog(local_model_catalog()); }

namespace {
// Read once per process: every settings save and admission checks against it.
const Catalog& language_catalog() {
  static const Catalog catalog = load_language_catalog();
  return catalog;
}
}  // namespace

ApiResult<void> check_language_support(const ModelSelection& selection, InputLanguage input,
                                       const OutputLanguage& output) {
  auto fail = [](const char* message) {
    return std::unexpected(ApiError::permanent(ErrorCode::unsupported_capability, message));
  };
  const auto& catalog = language_catalog();
  const ModelCapabilities* entry = nullptr;
  for (const auto& m : catalog.models)
    if (m.selection == selection) {
      entry = &m;
      break;
    }
  if (!entry) return fail("The selected model has no registered language capabilities.");
  if (std::find(entry->input_languages.begin(), entry->input_languages.end(), input) == entry->input_languages.end())
    return fail("The selected model does not support this input language. ivrit-turbo supports Hebrew only.");
  if (output.translate_to && std::find(entry->translation_targets.begin(), entry->translation_targets.end(),
                                       *output.translate_to) == entry->translation_targets.end())
    return fail(
        "Translation is explicitly selected but is not supported by this adapter. Select preserved spoken language.");
  return {};
}

Response get_language_presets(Request&) { return envelope_response(language_catalog().to_json()); }

}  // namespace quorin::api
