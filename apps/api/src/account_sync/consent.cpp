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

}  // namespace

Toggle Toggle::of_transcripts(const json::Value& transcripts) {
  const auto* enabled = json_lookup(transcripts, "enabled");
  const auto* generation = json_lookup(transcripts, "generation");
  auto n = generation ? json::as_u64(*generation) : std::nullopt;
  return {enabled && *enabled == true, n.value_or(1)};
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

DocResult<Toggle> read_toggle(const json::Value& v) {
  const auto& m = *TRY(json_check_object_fields(v, {"enabled", "generation"}));
  Toggle t;
  t.enabled = TRY(json_bool_field(m, "enabled"));
  t.generation = TRY(json_positive_integer_field(m, "generation"));
  return t;
}

json::Value toggle_json(const Toggle& t) { return {{"enabled", t.enabled}, {"generation", t.generation}}; }

DocResult<Consent> read_consent_document(const json::Value& v) {
  const auto& m = *TRY(json_check_object_fields(
      v, {"schema_version", "uid", "account_epoch", "revision", "settings", "dictionary", "transcripts"}));
  TRY(json_version_field(m, "schema_version"));
  const auto& transcripts = json_field(m, "transcripts");
  if (!transcripts.is_object()) return std::unexpected(DocumentError::not_an_object);
  bool fits = TRY(history_fits(transcripts));
  const auto& t = *TRY(json_check_object_fields(transcripts, {"enabled", "generation", "history"}));
  TRY(json_positive_integer_field(t, "generation"));
  if (!fits) return std::unexpected(DocumentError::invalid_history);
  Consent c;
  c.binding.uid = TRY(json_string_field(m, "uid"));
  c.binding.account_epoch = TRY(json_positive_integer_field(m, "account_epoch"));
  c.revision = TRY(json_positive_integer_field(m, "revision"));
  c.settings = TRY(read_toggle(json_field(m, "settings")));
  c.dictionary = TRY(read_toggle(json_field(m, "dictionary")));
  c.transcripts = transcripts;
  return c;
}

json::Value consent_document_json(const Consent& c) {
  return {{"schema_version", std::uint64_t{1}},
          {"uid", c.binding.uid},
          {"account_epoch", c.binding.account_epoch},
          {"revision", c.revision},
          {"settings", toggle_json(c.settings)},
          {"dictionary", toggle_json(c.dictionary)},
          {"transcripts", c.transcripts}};
}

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
      if (enabled) {
        const auto* kept = json_lookup(consent.transcripts, "history");
        history = kept ? *kept : json::Value();
      }
      out.transcripts = {{"enabled", next.enabled}, {"generation", next.generation}, {"history", std::move(history)}};
      break;
    }
  }
  return out;
}

}  // namespace quorin::api::account_sync
