#include "writing/modes/records/document.h"

#include <fmt/format.h>

namespace quorin::api::modes {

namespace {

constexpr std::string_view kRewriteNames[] = {"light", "polished", "concise"};
constexpr std::string_view kLayoutNames[] = {"automatic", "single_line"};

// A member with a default that null may not stand for.
bool defaulted_bool(json::ObjectReader& r, std::string_view key, bool fallback) {
  const auto* v = r.get(key);
  if (!v) return fallback;
  if (!v->is_boolean()) {
    r.fail(fmt::format("field `{}` must be a boolean", key));
    return fallback;
  }
  return v->get<bool>();
}

// Names are exact and only ever strings here.
template <class E, std::size_t N>
E read_name(json::ObjectReader& r, const json::Value* v, const std::string_view (&names)[N], std::string_view key,
            E fallback) {
  if (!v) return fallback;
  if (v->is_string())
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == v->get_ref<const std::string&>()) return static_cast<E>(i);
  r.fail(fmt::format("unknown variant {} for field `{}`", v->dump(), key));
  return fallback;
}

void write_selection(json::Writer& w, const std::optional<ModelSelection>& s) {
  if (s)
    s->write(w);
  else
    w.null();
}

template <class T>
void write_optional(json::Writer& w, const std::optional<T>& v) {
  if (v)
    w.value(*v);
  else
    w.null();
}

ModeProfile builtin(std::string id, std::string name, ModeKind kind, std::string_view instructions) {
  ModeProfile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = kind;
  p.instructions = std::string(instructions);
  p.fast_processing = true;
  return p;
}

}  // namespace

const std::string_view kFormerSuperInstructions =
    "Improve readability and paragraph formatting. Preserve the speaker's intent, factual content, numbers, names and "
    "each spoken language. Do not answer questions in the dictation.";
const std::string_view kSuperInstructions =
    "Turn dictated speech into ready-to-use writing that sounds like the speaker. Fix grammar and sentence "
    "boundaries without summarizing or inventing information. Separate distinct ideas into natural paragraphs. Use "
    "colons, ellipses, quotation marks, apostrophes and parentheses where the meaning calls for them, without "
    "decorating ordinary sentences. Preserve names, quantities, technical terms and each spoken language, including "
    "mixed Hebrew and English. Never answer a dictated question. Follow the formatting preferences below.";
const std::string_view kCommandInstructions =
    "Apply the spoken instruction to Selected Text. Return only the transformed text. Preserve its languages unless "
    "the spoken instruction explicitly requests translation.";

Result<Formatting, std::string> read_formatting(const json::Value& v) {
  json::ObjectReader r(v, "Formatting",
                       {"rewrite", "layout", "lists", "remove_fillers", "self_corrections", "spoken_punctuation"},
                       true);
  Formatting f;
  f.rewrite = read_name(r, r.get("rewrite"), kRewriteNames, "rewrite", f.rewrite);
  f.layout = read_name(r, r.get("layout"), kLayoutNames, "layout", f.layout);
  f.lists = defaulted_bool(r, "lists", true);
  f.remove_fillers = defaulted_bool(r, "remove_fillers", true);
  f.self_corrections = defaulted_bool(r, "self_corrections", true);
  f.spoken_punctuation = defaulted_bool(r, "spoken_punctuation", true);
  TRY(r.finish());
  return f;
}

Result<ContextPolicy, std::string> read_context_policy(const json::Value& v) {
  json::ObjectReader r(v, "ContextPolicy", {"application", "selected_text", "clipboard"}, true);
  ContextPolicy c;
  c.application = defaulted_bool(r, "application", false);
  c.selected_text = defaulted_bool(r, "selected_text", false);
  c.clipboard = defaulted_bool(r, "clipboard", false);
  TRY(r.finish());
  return c;
}

Result<PromptVersion, std::string> read_prompt_version(const json::Value& v) {
  json::ObjectReader r(v, "PromptVersion",
                       {"id", "name", "instructions", "formatting", "fast_processing", "created_at_ms"}, true, 6);
  PromptVersion p;
  p.id = r.string("id");
  p.name = r.string("name");
  p.instructions = r.string("instructions");
  const auto& formatting = r.any("formatting");
  if (r.ok()) read_nested(r, "formatting", read_formatting(formatting), p.formatting);
  p.fast_processing = defaulted_bool(r, "fast_processing", false);
  p.created_at_ms = r.u64("created_at_ms");
  TRY(r.finish());
  return p;
}

Result<ModeProfile, std::string> read_mode_profile(const json::Value& v) {
  json::ObjectReader r(v, "ModeProfile",
                       {"id", "revision", "name", "kind", "instructions", "text_model", "context", "shortcut",
                        "formatting", "process_while_speaking", "fast_processing", "prompt_versions", "fallback_model",
                        "fallback_after_ms", "polish_timeout_ms"},
                       true, 7);
  ModeProfile p;
  p.id = r.string("id");
  p.revision = r.u64("revision");
  p.name = r.string("name");
  const auto& kind = r.any("kind");
  if (r.ok()) {
    auto k = kind.is_string() ? mode_kind_from_name(kind.get_ref<const std::string&>()) : std::nullopt;
    if (k)
      p.kind = *k;
    else
      r.fail(fmt::format("unknown variant {} for field `kind`", kind.dump()));
  }
  p.instructions = r.string("instructions");
  p.text_model = read_optional_selection(r, "text_model");
  const auto& context = r.any("context");
  if (r.ok()) read_nested(r, "context", read_context_policy(context), p.context);
  p.shortcut = r.optional_string("shortcut");
  if (const auto* f = r.get("formatting"); f && r.ok()) read_nested(r, "formatting", read_formatting(*f), p.formatting);
  p.process_while_speaking = defaulted_bool(r, "process_while_speaking", false);
  p.fast_processing = defaulted_bool(r, "fast_processing", false);
  if (const auto* list = r.get("prompt_versions"); list && r.ok()) {
    if (!list->is_array()) r.fail("field `prompt_versions` must be an array");
    for (std::size_t i = 0; r.ok() && list->is_array() && i < list->size(); ++i) {
      auto version = read_prompt_version((*list)[i]);
      if (version)
        p.prompt_versions.push_back(std::move(*version));
      else
        r.fail(fmt::format("{} (in `prompt_versions`)", version.error()));
    }
  }
  p.fallback_model = read_optional_selection(r, "fallback_model");
  p.fallback_after_ms = r.optional_u64("fallback_after_ms");
  p.polish_timeout_ms = r.optional_u64("polish_timeout_ms");
  TRY(r.finish());
  return p;
}

Result<ModeSettings, std::string> read_mode_settings(const json::Value& v) {
  json::ObjectReader r(v, "ModeSettings", {"revision", "active", "profiles"}, true, 3);
  ModeSettings s;
  s.revision = r.u64("revision");
  s.active = r.string("active");
  const auto& profiles = r.any("profiles");
  if (r.ok() && !profiles.is_array()) r.fail("field `profiles` must be an array");
  for (std::size_t i = 0; r.ok() && i < profiles.size(); ++i) {
    auto profile = read_mode_profile(profiles[i]);
    if (profile)
      s.profiles.push_back(std::move(*profile));
    else
      r.fail(fmt::format("{} (in profile {})", profile.error(), i));
  }
  TRY(r.finish());
  return s;
}

Result<ModeSettings, std::string> read_mode_settings(std::string_view text) {
  return read_mode_settings(TRY(json::parse_strict(text)));
}

Result<ModeProfile, std::string> read_mode_profile(std::string_view text) {
  return read_mode_profile(TRY(json::parse_strict(text)));
}

Result<ModeSettings, std::string> read_enveloped_mode_settings(std::string_view text) {
  auto value = TRY(json::parse_strict(text));
  json::ObjectReader r(value, "Envelope", {"api_version", "data"}, true, 2);
  const auto& version = r.any("api_version");
  if (r.ok() && (!version.is_string() || version.get_ref<const std::string&>() != "1"))
    r.fail(fmt::format("unknown version {}", version.dump()));
  const auto& data = r.any("data");
  TRY(r.finish());
  return read_mode_settings(data);
}

void write(json::Writer& w, const Formatting& f) {
  w.begin_object()
      .member("rewrite", kRewriteNames[static_cast<std::size_t>(f.rewrite)])
      .member("layout", kLayoutNames[static_cast<std::size_t>(f.layout)])
      .member("lists", f.lists)
      .member("remove_fillers", f.remove_fillers)
      .member("self_corrections", f.self_corrections)
      .member("spoken_punctuation", f.spoken_punctuation)
      .end_object();
}

void write(json::Writer& w, const ContextPolicy& c) {
  w.begin_object()
      .member("application", c.application)
      .member("selected_text", c.selected_text)
      .member("clipboard", c.clipboard)
      .end_object();
}

void write(json::Writer& w, const PromptVersion& p) {
  w.begin_object().member("id", p.id).member("name", p.name).member("instructions", p.instructions).key("formatting");
  write(w, p.formatting);
  w.member("fast_processing", p.fast_processing).member("created_at_ms", p.created_at_ms).end_object();
}

void write(json::Writer& w, const ModeProfile& p) {
  w.begin_object()
      .member("id", p.id)
      .member("revision", p.revision)
      .member("name", p.name)
      .member("kind", mode_kind_name(p.kind))
      .member("instructions", p.instructions)
      .key("text_model");
  write_selection(w, p.text_model);
  w.key("context");
  write(w, p.context);
  w.key("shortcut");
  write_optional(w, p.shortcut);
  w.key("formatting");
  write(w, p.formatting);
  w.member("process_while_speaking", p.process_while_speaking)
      .member("fast_processing", p.fast_processing)
      .key("prompt_versions")
      .begin_array();
  for (const auto& version : p.prompt_versions) write(w, version);
  w.end_array().key("fallback_model");
  write_selection(w, p.fallback_model);
  w.key("fallback_after_ms");
  write_optional(w, p.fallback_after_ms);
  w.key("polish_timeout_ms");
  write_optional(w, p.polish_timeout_ms);
  w.end_object();
}

void write(json::Writer& w, const ModeSettings& s) {
  w.begin_object().member("revision", s.revision).member("active", s.active).key("profiles").begin_array();
  for (const auto& profile : s.profiles) write(w, profile);
  w.end_array().end_object();
}

std::string to_json_text(const ModeProfile& p) {
  json::Writer w;
  write(w, p);
  return w.take();
}

Result<std::string, std::string> read_profile_text(const json::Value& v) {
  return to_json_text(TRY(read_mode_profile(v)));
}

std::string to_json_text(const ModeSettings& s) {
  json::Writer w;
  write(w, s);
  return w.take();
}

json::Value to_value(const ModeProfile& p) { return json::Value::parse(to_json_text(p)); }
json::Value to_value(const ModeSettings& s) { return json::Value::parse(to_json_text(s)); }

ModeSettings builtin_mode_profiles() {
  ModeSettings s;
  s.active = "regular";
  s.profiles.push_back(builtin("regular", "Regular", ModeKind::regular, ""));
  s.profiles.push_back(builtin("super", "Super", ModeKind::super, kSuperInstructions));
  s.profiles.back().process_while_speaking = true;
  s.profiles.push_back(builtin("command", "Command", ModeKind::command, kCommandInstructions));
  s.profiles.back().context.selected_text = true;
  return s;
}

std::optional<ModelSelection> read_optional_selection(json::ObjectReader& r, std::string_view key) {
  const auto* v = r.optional_any(key);
  if (!v || !r.ok()) return std::nullopt;
  auto s = ModelSelection::from_json(*v, ModelSelection::Form::modes_document);
  if (!s) {
    r.fail(fmt::format("{} (in `{}`)", s.error(), key));
    return std::nullopt;
  }
  return std::move(*s);
}

}  // namespace quorin::api::modes
