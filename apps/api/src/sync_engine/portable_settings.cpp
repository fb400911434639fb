#include "sync_engine/portable_settings.h"

#include <algorithm>

#include "account_sync/checks.h"

namespace quorin::api::sync_engine {
namespace {

using account_sync::EntryKind;
using account_sync::SettingValue;
using account_sync::TextModelChoice;
using account_sync::TextSetting;
using K = SettingKey;

constexpr std::string_view kProviderDefault = "provider_default";

template <K Key>
const std::string* text_of(const SettingContent& c) {
  const auto* t = std::get_if<TextSetting<Key>>(&c.value);
  return t ? &t->text : nullptr;
}

std::optional<TextLanguage> parse_text_language(std::string_view text) {
  if (text == "en") return TextLanguage::en;
  if (text == "he") return TextLanguage::he;
  return std::nullopt;
}

std::optional<InputLanguage> parse_input_language(std::string_view text) {
  if (text == "mixed") return InputLanguage::mixed;
  if (auto l = parse_text_language(text)) return *l == TextLanguage::en ? InputLanguage::en : InputLanguage::he;
  return std::nullopt;
}

std::optional<ModelSelection> synced_selection(const ModelSelection& s) {
  if (!account_sync::is_safe_model_id(s.model)) return std::nullopt;
  return s;
}

std::optional<Reason> speech_code_reason(int code) {
  switch (code) {
    case 1:
      return Reason::missing_key;
    case 2:
      return Reason::model_not_installed;
    case 3:
      return Reason::unknown_model;
    case 4:
      return Reason::unsupported;
    default:
      return std::nullopt;
  }
}

// Puts one of the three joint values into `options`; a reason when it cannot be used at all.
std::optional<Reason> apply_joint_setting(TranscriptionOptions& options, const SettingContent& c,
                                          const ModelAvailability& models) {
  switch (c.key()) {
    case K::transcription_model: {
      const auto& s = std::get<ModelSelection>(c.value);
      if (auto reason = speech_code_reason(models.check_speech_model(s))) return reason;
      options.selection = s;
      return std::nullopt;
    }
    case K::input_language: {
      auto l = parse_input_language(*text_of<K::input_language>(c));
      if (!l) return Reason::unsupported;
      options.input_language = *l;
      return std::nullopt;
    }
    case K::output_language:
      options.output_language = std::get<OutputLanguage>(c.value);
      return std::nullopt;
    default:
      return Reason::unsupported;
  }
}

struct Working {
  AppliedSettings& out;
  const ModelAvailability& models;

  void applied(K key) {
    out.shadow.erase(key);
    out.outcomes[key] = {Outcome::Kind::applied};
  }
  void kept_back(const SettingContent& received, Outcome::Kind kind, Reason reason) {
    K key = received.key();
    auto device = portable_setting_value(out.local, out.theme, key);
    auto value = account_sync::setting_content_json(received);
    if (device && account_sync::setting_content_json(*device) == value) {
      out.shadow.erase(key);
      out.outcomes[key] = {Outcome::Kind::unchanged};
      return;
    }
    std::optional<json::Value> local;
    if (device) local = account_sync::setting_content_json(*device);
    out.shadow[key] = {std::move(value), reason, std::move(local)};
    out.outcomes[key] = {kind, reason};
  }
  void preserved(const SettingContent& received, Reason reason) {
    kept_back(received, Outcome::Kind::preserved, reason);
  }
};

void apply_dictation_mode(Working& w, const SettingContent& c) {
  const std::string& kind = *text_of<K::dictation_mode>(c);
  auto& modes = w.out.local.modes;
  if (!modes) return w.preserved(c, Reason::unsupported);
  if (modes->profiles.empty()) return w.preserved(c, Reason::no_matching_mode);
  const auto& profiles = modes->profiles;
  auto active = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.first == modes->active; });
  if (active != profiles.end() && active->second == kind) return w.applied(c.key());
  auto chosen = std::find_if(profiles.begin(), profiles.end(),
                             [&](const auto& p) { return p.first == kind && p.second == kind; });
  if (chosen == profiles.end())
    chosen = std::find_if(profiles.begin(), profiles.end(), [&](const auto& p) { return p.second == kind; });
  if (chosen == profiles.end()) return w.preserved(c, Reason::no_matching_mode);
  modes->active = chosen->first;
  w.applied(c.key());
}

void apply_cleanup(Working& w, const SettingContent& c) {
  const auto& choice = std::get<TextModelChoice>(c.value);
  auto& cleanup = w.out.local.settings.transcription.cleanup;
  if (!choice.enabled) {
    cleanup = CleanupPolicy::off();
    return w.applied(c.key());
  }
  auto selection = synced_selection(choice.enabled->selection);
  if (!selection) return w.preserved(c, Reason::unsupported);
  if (auto reason = speech_code_reason(w.models.check_text_model_key(*selection))) return w.preserved(c, *reason);
  cleanup = CleanupPolicy::enabled(*selection);
  if (choice.enabled->reasoning == kProviderDefault) return w.applied(c.key());
  w.kept_back(c, Outcome::Kind::partial, Reason::reasoning_not_supported);
}

void apply_other(Working& w, const SettingContent& c) {
  switch (c.key()) {
    case K::ui_language: {
      auto l = parse_text_language(*text_of<K::ui_language>(c));
      if (!l) return w.preserved(c, Reason::unsupported);
      w.out.local.settings.ui_language = *l;
      return w.applied(c.key());
    }
    case K::dictation_mode:
      return apply_dictation_mode(w, c);
    case K::cleanup:
      return apply_cleanup(w, c);
    case K::theme: {
      const std::string& kind = *text_of<K::theme>(c);
      if (kind != "dark" && kind != "light") return w.preserved(c, Reason::unsupported);
      if (!w.out.theme || w.out.theme->kind != kind) w.out.theme = Theme{kind, kind};
      return w.applied(c.key());
    }
    case K::polish_instructions: {
      auto& modes = w.out.local.modes;
      if (!modes) return w.preserved(c, Reason::unsupported);
      if (!modes->super_polish) return w.preserved(c, Reason::no_matching_mode);
      modes->super_polish = std::get<SuperPolish>(c.value);
      return w.applied(c.key());
    }
    default:  // delivery has no counterpart here
      return w.preserved(c, Reason::unsupported);
  }
}

bool is_joint(K key) { return key == K::transcription_model || key == K::input_language || key == K::output_language; }

std::vector<std::pair<std::optional<Uuid>, DictionaryEntry>> entries_of(const VocabularyDocument& v) {
  std::vector<std::pair<std::optional<Uuid>, DictionaryEntry>> out;
  for (const auto& h : v.hints) out.push_back({h.id, {EntryKind::hint, h.enabled, h.text, ""}});
  for (const auto& c : v.corrections) out.push_back({c.id, {EntryKind::correction, c.enabled, c.from, c.to}});
  for (const auto& s : v.snippets) out.push_back({s.id, {EntryKind::snippet, s.enabled, s.phrase, s.text}});
  return out;
}

template <class Entry>
bool remove_from(std::vector<Entry>& list, const Uuid& id) {
  auto n = std::erase_if(list, [&](const Entry& e) { return e.id == id; });
  return n > 0;
}

template <class Entry>
void sort_list(std::vector<Entry>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
    if (!a.id || !b.id) return !a.id && b.id;
    return *a.id < *b.id;
  });
}

}  // namespace

AppliedSettings apply_portable_settings(const Local& local, const std::optional<Theme>& theme, const ShadowMap& shadow,
                                        const std::vector<SettingContent>& received, const ModelAvailability& models) {
  AppliedSettings out{local, theme, shadow, {}};
  Working w{out, models};
  std::map<K, const SettingContent*> by_key;
  for (const auto& c : received) by_key[c.key()] = &c;

  // The model and the two languages decide together whether the language check passes.
  auto candidate = out.local.settings.transcription;
  std::vector<const SettingContent*> taken;
  for (K key : {K::transcription_model, K::input_language, K::output_language}) {
    auto it = by_key.find(key);
    if (it == by_key.end()) continue;
    if (auto reason = apply_joint_setting(candidate, *it->second, models))
      w.preserved(*it->second, *reason);
    else
      taken.push_back(it->second);
  }
  if (models.supports_language(candidate)) {
    out.local.settings.transcription = candidate;
    for (const auto* c : taken) w.applied(c->key());
  } else {
    for (const auto* c : taken) {
      auto one = out.local.settings.transcription;
      (void)apply_joint_setting(one, *c, models);
      if (models.supports_language(one)) {
        out.local.settings.transcription = one;
        w.applied(c->key());
      } else {
        w.preserved(*c, Reason::incompatible_language);
      }
    }
  }
  for (const auto& [key, c] : by_key)
    if (!is_joint(key)) apply_other(w, *c);
  return out;
}

std::optional<SettingContent> portable_setting_value(const Local& local, const std::optional<Theme>& theme,
                                                     SettingKey key) {
  const auto& t = local.settings.transcription;
  auto language_text = [](TextLanguage l) { return std::string(text_language_name(l)); };
  switch (key) {
    case K::ui_language:
      return SettingContent{TextSetting<K::ui_language>{language_text(local.settings.ui_language)}};
    case K::input_language:
      return SettingContent{TextSetting<K::input_language>{std::string(input_language_name(t.input_language))}};
    case K::output_language:
      return SettingContent{t.output_language};
    case K::transcription_model:
      if (auto s = synced_selection(t.selection)) return SettingContent{*s};
      return std::nullopt;
    case K::dictation_mode: {
      if (!local.modes) return std::nullopt;
      for (const auto& [id, kind] : local.modes->profiles)
        if (id == local.modes->active) return SettingContent{TextSetting<K::dictation_mode>{kind}};
      return std::nullopt;
    }
    case K::cleanup: {
      if (t.cleanup.is_off()) return SettingContent{TextModelChoice{}};
      auto s = synced_selection(*t.cleanup.enabled_with);
      if (!s) return std::nullopt;
      return SettingContent{TextModelChoice{TextModelChoice::Enabled{*s, std::string(kProviderDefault)}}};
    }
    case K::delivery:
      return std::nullopt;
    case K::theme:
      if (theme && (theme->kind == "dark" || theme->kind == "light"))
        return SettingContent{TextSetting<K::theme>{theme->kind}};
      return std::nullopt;
    case K::polish_instructions:
      if (local.modes && local.modes->super_polish) return SettingContent{*local.modes->super_polish};
      return std::nullopt;
  }
  return std::nullopt;
}

std::map<Uuid, RecordData> build_local_image(const Local& local, const std::optional<Theme>& theme,
                                             const ShadowMap& shadow) {
  std::map<Uuid, RecordData> records;
  for (std::size_t i = 0; i < account_sync::kSettingKeyCount; ++i) {
    auto key = static_cast<SettingKey>(i);
    std::optional<SettingContent> value;
    if (auto it = shadow.find(key); it != shadow.end()) {
      if (auto read = account_sync::read_setting_content(it->second.value)) value = std::move(*read);
    } else {
      value = portable_setting_value(local, theme, key);
    }
    if (value) records.insert_or_assign(account_sync::setting_record_id(key), RecordData(std::move(*value)));
  }
  for (auto& [id, entry] : entries_of(local.vocabulary))
    if (id) records.insert_or_assign(*id, RecordData(std::move(entry)));
  return records;
}

bool prune_shadow(ShadowMap& shadow, const Local& local, const std::optional<Theme>& theme) {
  auto taken = account_sync::stale_setting_scan<Shadow>(
      shadow, [&](SettingKey key) { return portable_setting_value(local, theme, key); });
  return !taken.empty();
}

bool remove_dictionary_entry(VocabularyDocument& v, const Uuid& id) {
  bool hints = remove_from(v.hints, id);
  bool corrections = remove_from(v.corrections, id);
  bool snippets = remove_from(v.snippets, id);
  return hints || corrections || snippets;
}

void put_dictionary_entry(VocabularyDocument& v, const Uuid& id, const DictionaryEntry& e) {
  remove_dictionary_entry(v, id);
  switch (e.kind) {
    case EntryKind::hint:
      v.hints.push_back({id, e.first, e.enabled});
      break;
    case EntryKind::correction:
      v.corrections.push_back({id, e.first, e.second, e.enabled});
      break;
    case EntryKind::snippet:
      v.snippets.push_back({id, e.first, e.second, e.enabled});
      break;
  }
}

void sort_dictionary_entries(VocabularyDocument& v) {
  sort_list(v.hints);
  sort_list(v.corrections);
  sort_list(v.snippets);
}

std::vector<std::pair<std::optional<Uuid>, DictionaryEntry>> dictionary_entry_list(const VocabularyDocument& v) {
  return entries_of(v);
}

}  // namespace quorin::api::sync_engine
