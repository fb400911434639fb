#include "account_sync/values.h"

#include <algorithm>

#include "lib/crypto.h"
#include "lib/text.h"

namespace quorin::api::account_sync {

namespace {

constexpr std::string_view kSettingKeyNames[] = {
    "ui_language", "input_language", "output_language", "transcription_model", "dictation_mode",
    "cleanup",     "delivery",       "theme",           "polish_instructions",
};
static_assert(std::size(kSettingKeyNames) == kSettingKeyCount);

constexpr std::string_view kTextLanguages[] = {"en", "he"};
constexpr std::string_view kInputLanguages[] = {"en", "he", "mixed"};
constexpr std::string_view kDictationModes[] = {"regular", "super", "command"};
constexpr std::string_view kDeliveries[] = {"raw", "dictionary", "cleaned"};
constexpr std::string_view kThemes[] = {"system", "light", "dark"};
constexpr std::string_view kReasonings[] = {"provider_default", "off", "minimal", "low", "medium", "high"};
constexpr std::string_view kRewrites[] = {"light", "polished", "concise"};
constexpr std::string_view kLayouts[] = {"single_line", "automatic"};
constexpr std::string_view kEntryKinds[] = {"hint", "correction", "snippet"};

// The member names of each entry kind after "kind" and "enabled", in the order of its texts.
constexpr std::array<std::array<std::string_view, 2>, 3> kEntryTextNames = {{
    {"text", ""},
    {"from", "to"},
    {"phrase", "text"},
}};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The value of a text setting: a text among the key's allowed ones.
template <SettingKey K>
DocResult<SettingValue> read_text_setting(const json::Value& v, std::span<const std::string_view> allowed) {
  const auto* text = v.get_ptr<const std::string*>();
  if (!text) return std::unexpected(DocumentError::not_a_string);
  return TextSetting<K>{TRY(json_one_of(*text, allowed))};
}

// The "mode" text of an output language or cleanup choice; anything else is "unexpected_value".
DocResult<std::string_view> mode_of(const json::Value& v) {
  const auto* mode = json_lookup(v, "mode");
  if (!mode || !mode->is_string()) return std::unexpected(DocumentError::unexpected_value);
  return std::string_view(mode->get_ref<const std::string&>());
}

DocResult<std::string> one_of_field(const Members& m, std::string_view name,
                                    std::span<const std::string_view> allowed) {
  return json_one_of(TRY(json_string_field(m, name)), allowed);
}

DocResult<DictionaryEntry> read_dictionary_entry(const json::Value& v) {
  const auto* kind = json_lookup(v, "kind");
  const auto* kind_text = kind ? kind->get_ptr<const std::string*>() : nullptr;
  auto pos = kind_text ? std::find(std::begin(kEntryKinds), std::end(kEntryKinds), *kind_text) : std::end(kEntryKinds);
  if (pos == std::end(kEntryKinds)) return std::unexpected(DocumentError::unknown_entry_kind);
  DictionaryEntry e;
  e.kind = static_cast<EntryKind>(pos - std::begin(kEntryKinds));
  const auto& names = kEntryTextNames[static_cast<std::size_t>(e.kind)];
  const auto& m =
      *TRY(e.kind == EntryKind::hint ? json_check_object_fields(v, {"kind", "enabled", names[0]})
                                     : json_check_object_fields(v, {"kind", "enabled", names[0], names[1]}));
  e.enabled = TRY(json_bool_field(m, "enabled"));
  e.first = TRY(json_string_field(m, names[0]));
  if (e.kind != EntryKind::hint) e.second = TRY(json_string_field(m, names[1]));
  for (auto text : entry_texts(e))
    if (!is_valid_dictionary_text(text)) return std::unexpected(DocumentError::invalid_dictionary_text);
  return e;
}

json::Value polish_json(const SuperPolish& p) {
  const auto& f = p.formatting;
  return {{"instructions", p.instructions},
          {"formatting",
           {{"rewrite", f.rewrite},
            {"layout", f.single_line ? "single_line" : "automatic"},
            {"lists", f.lists},
            {"remove_fillers", f.remove_fillers},
            {"self_corrections", f.self_corrections},
            {"spoken_punctuation", f.spoken_punctuation}}}};
}

json::Value choice_json(const TextModelChoice& c) {
  if (!c.enabled) return {{"mode", "off"}};
  return {{"mode", "enabled"},
          {"selection", model_selection_json(c.enabled->selection)},
          {"reasoning", c.enabled->reasoning}};
}

struct SettingValueWriter {
  template <SettingKey K>
  json::Value operator()(const TextSetting<K>& t) const {
    return t.text;
  }
  json::Value operator()(const OutputLanguage& l) const { return output_language_json(l); }
  json::Value operator()(const ModelSelection& s) const { return model_selection_json(s); }
  json::Value operator()(const TextModelChoice& c) const { return choice_json(c); }
  json::Value operator()(const SuperPolish& p) const { return polish_json(p); }
};

}  // namespace

std::string_view category_name(Category c) { return kCategoryNames[static_cast<std::size_t>(c)]; }
std::string_view setting_key_name(SettingKey k) { return kSettingKeyNames[static_cast<std::size_t>(k)]; }

std::optional<SettingKey> setting_key_from_name(std::string_view text) {
  auto pos = std::find(std::begin(kSettingKeyNames), std::end(kSettingKeyNames), text);
  if (pos == std::end(kSettingKeyNames)) return std::nullopt;
  return static_cast<SettingKey>(pos - std::begin(kSettingKeyNames));
}

Uuid setting_record_id(SettingKey k) {
  Uuid id;
  id.bytes[6] = 0x40;
  id.bytes[8] = 0x80;
  id.bytes[15] = static_cast<std::uint8_t>(static_cast<int>(k) + 1);
  return id;
}

std::optional<SettingKey> setting_key_for_id(const Uuid& id) {
  for (std::size_t i = 0; i < kSettingKeyCount; ++i)
    if (setting_record_id(static_cast<SettingKey>(i)) == id) return static_cast<SettingKey>(i);
  return std::nullopt;
}

Category category_of(const RecordData& data) { return static_cast<Category>(data.index()); }

// Read by the selection's own reader; a synchronised one names its provider by a string alone and
// its model by a safe id.
DocResult<ModelSelection> read_model_selection(const json::Value& v) {
  const auto& m = *TRY(json_check_object_fields(v, {"provider", "model"}));
  const auto& provider = json_field(m, "provider");
  if (!provider.is_string()) return std::unexpected(DocumentError::not_a_string);
  auto selection = ModelSelection::from_json(v);
  if (!selection)
    return std::unexpected(read_provider_id(provider) ? DocumentError::not_a_string : DocumentError::unexpected_value);
  if (!is_safe_model_id(selection->model)) return std::unexpected(DocumentError::unsafe_model_id);
  return std::move(*selection);
}

json::Value model_selection_json(const ModelSelection& s) {
  return {{"provider", provider_id_name(s.provider)}, {"model", s.model}};
}

DocResult<OutputLanguage> read_output_language(const json::Value& v) {
  auto mode = TRY(mode_of(v));
  if (mode == "translate") {
    const auto& m = *TRY(json_check_object_fields(v, {"mode", "language"}));
    auto language = TRY(one_of_field(m, "language", kTextLanguages));
    return OutputLanguage::translate(language == "en" ? TextLanguage::en : TextLanguage::he);
  }
  if (mode == "preserve") {
    TRY(json_check_object_fields(v, {"mode"}));
    return OutputLanguage::preserve();
  }
  return std::unexpected(DocumentError::unexpected_value);
}

json::Value output_language_json(const OutputLanguage& l) {
  if (!l.translate_to) return {{"mode", "preserve"}};
  return {{"mode", "translate"}, {"language", text_language_name(*l.translate_to)}};
}

DocResult<TextModelChoice> read_text_model_choice(const json::Value& v) {
  auto mode = TRY(mode_of(v));
  if (mode == "off") {
    TRY(json_check_object_fields(v, {"mode"}));
    return TextModelChoice{};
  }
  if (mode == "enabled") {
    const auto& m = *TRY(json_check_object_fields(v, {"mode", "selection", "reasoning"}));
    auto selection = TRY(read_model_selection(json_field(m, "selection")));
    auto reasoning = TRY(one_of_field(m, "reasoning", kReasonings));
    return TextModelChoice{TextModelChoice::Enabled{std::move(selection), std::move(reasoning)}};
  }
  return std::unexpected(DocumentError::unexpected_value);
}

DocResult<SuperPolish> read_polish_setting(const json::Value& v) {
  const auto& m = *TRY(json_check_object_fields(v, {"instructions", "formatting"}));
  SuperPolish p;
  p.instructions = TRY(json_string_field(m, "instructions"));
  if (p.instructions.empty() || p.instructions.size() > kMaxPolishInstructionsBytes || contains_nul(p.instructions) ||
      is_blank_text(p.instructions))
    return std::unexpected(DocumentError::invalid_polish_instructions);
  const auto& formatting = json_field(m, "formatting");
  if (!formatting.is_object()) return std::unexpected(DocumentError::not_an_object);
  const auto& f = *TRY(json_check_object_fields(
      formatting, {"rewrite", "layout", "lists", "remove_fillers", "self_corrections", "spoken_punctuation"}));
  p.formatting.rewrite = TRY(one_of_field(f, "rewrite", kRewrites));
  p.formatting.single_line = TRY(one_of_field(f, "layout", kLayouts)) == "single_line";
  p.formatting.lists = TRY(json_bool_field(f, "lists"));
  p.formatting.remove_fillers = TRY(json_bool_field(f, "remove_fillers"));
  p.formatting.self_corrections = TRY(json_bool_field(f, "self_corrections"));
  p.formatting.spoken_punctuation = TRY(json_bool_field(f, "spoken_punctuation"));
  return p;
}

DocResult<SettingContent> read_setting_content(const json::Value& v) {
  const auto& m = *TRY(json_check_object_fields(v, {"kind", "key", "value"}));
  TRY(json_enum_field(m, "kind", "setting"));
  auto key_text = TRY(json_string_field(m, "key"));
  auto pos = std::find(std::begin(kSettingKeyNames), std::end(kSettingKeyNames), key_text);
  if (pos == std::end(kSettingKeyNames)) return std::unexpected(DocumentError::unknown_setting);
  const auto& value = json_field(m, "value");
  using enum SettingKey;
  switch (static_cast<SettingKey>(pos - std::begin(kSettingKeyNames))) {
    case ui_language:
      return SettingContent{TRY(read_text_setting<ui_language>(value, kTextLanguages))};
    case input_language:
      return SettingContent{TRY(read_text_setting<input_language>(value, kInputLanguages))};
    case output_language:
      return SettingContent{TRY(read_output_language(value))};
    case transcription_model:
      return SettingContent{TRY(read_model_selection(value))};
    case dictation_mode:
      return SettingContent{TRY(read_text_setting<dictation_mode>(value, kDictationModes))};
    case cleanup:
      return SettingContent{TRY(read_text_model_choice(value))};
    case delivery:
      return SettingContent{TRY(read_text_setting<delivery>(value, kDeliveries))};
    case theme:
      return SettingContent{TRY(read_text_setting<theme>(value, kThemes))};
    case polish_instructions:
      break;
  }
  return SettingContent{TRY(read_polish_setting(value))};
}

json::Value setting_value_json(const SettingValue& value) { return std::visit(SettingValueWriter{}, value); }

json::Value setting_content_json(const SettingContent& content) {
  return {{"kind", "setting"}, {"key", setting_key_name(content.key())}, {"value", setting_value_json(content.value)}};
}

std::vector<std::string_view> entry_texts(const DictionaryEntry& entry) {
  if (entry.kind == EntryKind::hint) return {entry.first};
  return {entry.first, entry.second};
}

bool is_valid_dictionary_text(std::string_view text) {
  if (text.size() > kMaxDictionaryTextBytes || contains_nul(text)) return false;
  // U+FEFF counts as blank here, beside Unicode white space.
  std::string rest;
  for (std::size_t at = 0; at < text.size();) {
    auto mark = text.find(kByteOrderMark, at);
    rest.append(text.substr(at, mark - at));
    at = mark == std::string_view::npos ? text.size() : mark + kByteOrderMark.size();
  }
  return !is_blank_text(rest);
}

json::Value dictionary_entry_json(const DictionaryEntry& entry) {
  const auto& names = kEntryTextNames[static_cast<std::size_t>(entry.kind)];
  json::Value out = {{"kind", kEntryKinds[static_cast<std::size_t>(entry.kind)]}, {"enabled", entry.enabled}};
  out[names[0]] = entry.first;
  if (entry.kind != EntryKind::hint) out[names[1]] = entry.second;
  return out;
}

DocResult<void> check_record_id(const RecordData& data, const Uuid& id) {
  const auto* setting = std::get_if<SettingContent>(&data);
  bool ok = setting ? setting_record_id(setting->key()) == id : !setting_key_for_id(id);
  if (!ok) return std::unexpected(DocumentError::id_mismatch);
  return {};
}

DocResult<RecordData> read_entry_content(const json::Value& v, Category expected, const Uuid& id) {
  RecordData data;
  switch (expected) {
    case Category::settings:
      data = TRY(read_setting_content(v));
      break;
    case Category::dictionary:
      data = TRY(read_dictionary_entry(v));
      break;
    case Category::transcripts:
      data = TRY(read_transcript_content(v));
      break;
  }
  TRY(check_record_id(data, id));
  return data;
}

json::Value entry_content_json(const RecordData& data) {
  switch (category_of(data)) {
    case Category::settings:
      return setting_content_json(std::get<SettingContent>(data));
    case Category::dictionary:
      return dictionary_entry_json(std::get<DictionaryEntry>(data));
    case Category::transcripts:
      break;
  }
  return transcript_content_json(std::get<TranscriptRecord>(data));
}

DocResult<RecordContent> read_entry_state(const json::Value& v, Category expected, const Uuid& id) {
  const auto* state = json_lookup(v, "state");
  const auto* text = state ? state->get_ptr<const std::string*>() : nullptr;
  if (!text) return std::unexpected(DocumentError::unknown_content_state);
  if (*text == "deleted") {
    TRY(json_check_object_fields(v, {"state"}));
    return RecordContent{};
  }
  if (*text != "live") return std::unexpected(DocumentError::unknown_content_state);
  const auto& m = *TRY(json_check_object_fields(v, {"state", "data"}));
  return RecordContent{TRY(read_entry_content(json_field(m, "data"), expected, id))};
}

json::Value entry_state_json(const RecordContent& content) {
  if (!content) return {{"state", "deleted"}};
  return {{"state", "live"}, {"data", entry_content_json(*content)}};
}

std::string record_values_text(const std::map<Uuid, RecordData>& values) {
  std::string text = "[";
  for (const auto& [id, data] : values) {
    if (text.size() > 1) text += ',';
    text += "[\"" + id.str() + "\"," + compact_json(entry_content_json(data)) + "]";
  }
  return text + "]";
}

std::string record_values_digest(const std::map<Uuid, RecordData>& values) {
  return sha256_hex(record_values_text(values));
}

}  // namespace quorin::api::account_sync
