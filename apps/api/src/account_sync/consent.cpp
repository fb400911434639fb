#include "account_sync/consent.h"

namespace quorin::api::account_sync {

namespace {

// Whether the transcripts history fits its switch. Only the enabled form's own member checks
// report a code of theirs; every other misfit is "invalid_history" later.
DocResult<bool> history_fits(const json::Value& transcripts) {
  const auto* enabled = json_lookup(transcripts, "enabled");
  const auto* history = json_lookup(transcripts, "history");
  if (!enabled || !enabled->is_boolean() || !history) return false;
  if (!enabled->get<bool>()) return *history == json::Value{{"mode", "off"}};
  const auto& m = *TRY(json_check_object_fields(*history, {"mode", "enrollment_id"}));
  TRY(json_uuid_field(m, "enrollment_id"));
  auto mode = TRY(json_string_field(m, "mode"));
  return mode == "future_only" || mode == "include_existing";
}

// The transcripts toggle is kept as it came once its switch, generation and history fit.
DocResult<json::Value> read_transcripts(const json::Value& transcripts) {
  if (!transcripts.is_object()) return std::unexpected(DocumentError::not_an_object);
  bool fits = TRY(history_fits(transcripts));
  const auto& t = *TRY(json_check_object_fields(transcripts, {"enabled", "generation", "history"}));
  TRY(json_positive_integer_field(t, "generation"));
  if (!fits) return std::unexpected(DocumentError::invalid_history);
  return transcripts;
}
json::Value transcripts_value(const json::Value& transcripts) { return transcripts; }

constexpr auto kToggleDocument =
    document_form<Toggle>(json::checked<&Toggle::enabled, BoolCode>("enabled"),
                          json::checked<&Toggle::generation, PositiveIntegerCode>("generation"));

// The transcripts toggle as the consent keeps it. Read only for its switch and generation, and
// forgivingly: a switch other than true is off, a generation that is no count is the first.
struct TranscriptsToggle {
  bool enabled{false};
  std::uint64_t generation{1};
  json::Value history;
};
struct SwitchedOnCodec {
  static bool read(json::ObjectReader& r, std::string_view key) {
    const auto* v = r.get(key);
    return v && *v == true;
  }
  static void write(json::Writer& w, std::string_view key, bool on) { w.member(key, on); }
};
struct GenerationOrFirst {
  static std::uint64_t read(json::ObjectReader& r, std::string_view key) {
    const auto* v = r.get(key);
    return (v ? json::as_u64(*v) : std::nullopt).value_or(1);
  }
  static void write(json::Writer& w, std::string_view key, std::uint64_t n) { w.member(key, n); }
};
struct KeptHistory {
  static json::Value read(json::ObjectReader& r, std::string_view key) {
    const auto* v = r.get(key);
    return v ? *v : json::Value();
  }
  static void write(json::Writer& w, std::string_view key, const json::Value& v) { w.key(key).json(v); }
};
using Tt = TranscriptsToggle;
constexpr auto kTranscriptsToggleForm = json::form<Tt>(
    "transcripts toggle", {.lenient = true}, json::field<&Tt::enabled, SwitchedOnCodec>("enabled"),
    json::field<&Tt::generation, GenerationOrFirst>("generation"), json::field<&Tt::history, KeptHistory>("history"));

// A member of the account binding.
template <auto M, class C>
constexpr json::CheckedField<Consent, DocumentError> binding_field(std::string_view key) {
  return {key,
          [](const json::Value& v, Consent& c) -> DocResult<void> {
            c.binding.*M = TRY(C::read(v));
            return {};
          },
          [](json::Value& out, const std::string& k, const Consent& c) { out[k] = C::write(c.binding.*M); }};
}

constexpr auto kConsentDocument = document_form<Consent>(
    json::checked_mark<Consent, VersionMark>("schema_version"),
    json::checked<&Consent::transcripts, CodeOf<json::Value, read_transcripts, transcripts_value>>("transcripts"),
    binding_field<&Binding::uid, TextCode>("uid"),
    binding_field<&Binding::account_epoch, PositiveIntegerCode>("account_epoch"),
    json::checked<&Consent::revision, PositiveIntegerCode>("revision"),
    json::checked<&Consent::settings, FormCode<kToggleDocument>>("settings"),
    json::checked<&Consent::dictionary, FormCode<kToggleDocument>>("dictionary"));

}  // namespace

Toggle Toggle::of_transcripts(const json::Value& transcripts) {
  auto toggle = kTranscriptsToggleForm.read(transcripts).value_or(TranscriptsToggle{});
  return {toggle.enabled, toggle.generation};
}

Toggle Toggle::of(const Consent& consent, Category category) {
  switch (category) {
    case Category::settings:
      return consent.settings;
    case Category::dictionary:
      return consent.dictionary;
    case Category::transcripts:
      break;
  }
  return of_transcripts(consent.transcripts);
}

DocResult<Toggle> read_toggle(const json::Value& v) { return kToggleDocument.read(v); }

json::Value toggle_json(const Toggle& t) { return kToggleDocument.write(t); }

DocResult<Consent> read_consent_document(const json::Value& v) { return kConsentDocument.read(v); }

json::Value consent_document_json(const Consent& c) { return kConsentDocument.write(c); }

Consent set_category_enabled(const Consent& consent, Category category, bool enabled) {
  Consent out = consent;
  out.revision = consent.revision + 1;
  auto old = Toggle::of(consent, category);
  Toggle next{enabled, old.enabled != enabled ? old.generation + 1 : old.generation};
  switch (category) {
    case Category::settings:
      out.settings = next;
      break;
    case Category::dictionary:
      out.dictionary = next;
      break;
    case Category::transcripts: {
      // Switching on keeps the history chosen before (null when there was none).
      json::Value history = json::Value{{"mode", "off"}};
      if (enabled) history = kTranscriptsToggleForm.read(consent.transcripts).value_or(TranscriptsToggle{}).history;
      out.transcripts =
          json::Value::parse(kTranscriptsToggleForm.text({next.enabled, next.generation, std::move(history)}));
      break;
    }
  }
  return out;
}

}  // namespace quorin::api::account_sync
