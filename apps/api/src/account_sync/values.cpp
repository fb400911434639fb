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

// A text among `allowed`.
template <const auto& allowed>
struct OneOfCode : TextCode {
  static DocResult<std::string> read(const json::Value& v) { return json_one_of(TRY(TextCode::read(v)), allowed); }
};

struct LayoutCode {
  using error = DocumentError;
  static DocResult<bool> read(const json::Value& v) { return TRY(OneOfCode<kLayouts>::read(v)) == "single_line"; }
  static json::Value write(bool single_line) { return single_line ? "single_line" : "automatic"; }
};

struct InstructionsCode : TextCode {
  static DocResult<std::string> read(const json::Value& v) {
    auto text = TRY(TextCode::read(v));
    if (text.empty() || text.size() > kMaxPolishInstructionsBytes || contains_nul(text) || is_blank_text(text))
      return std::unexpected(DocumentError::invalid_polish_instructions);
    return text;
  }
};

constexpr auto kFormattingForm = document_form<Formatting>(
    json::checked<&Formatting::rewrite, OneOfCode<kRewrites>>("rewrite"),
    json::checked<&Formatting::single_line, LayoutCode>("layout"), json::checked<&Formatting::lists, BoolCode>("lists"),
    json::checked<&Formatting::remove_fillers, BoolCode>("remove_fillers"),
    json::checked<&Formatting::self_corrections, BoolCode>("self_corrections"),
    json::checked<&Formatting::spoken_punctuation, BoolCode>("spoken_punctuation"));

constexpr auto kPolishForm =
    document_form<SuperPolish>(json::checked<&SuperPolish::instructions, InstructionsCode>("instructions"),
                               json::checked<&SuperPolish::formatting, FormCode<kFormattingForm>>("formatting"));

json::Value polish_json(const SuperPolish& p) { return kPolishForm.write(p); }

struct EntryKindCode {
  using error = DocumentError;
  static DocResult<EntryKind> read(const json::Value& v) {
    const auto* text = v.get_ptr<const std::string*>();
    auto pos = text ? std::find(std::begin(kEntryKinds), std::end(kEntryKinds), *text) : std::end(kEntryKinds);
    if (pos == std::end(kEntryKinds)) return std::unexpected(DocumentError::unknown_entry_kind);
    return static_cast<EntryKind>(pos - std::begin(kEntryKinds));
  }
  static json::Value write(EntryKind k) { return kEntryKinds[static_cast<std::size_t>(k)]; }
};

// One form per entry kind; a hint keeps its text in `first`, a correction from/to, a snippet
// phrase/text.
using De = DictionaryEntry;
constexpr auto kHintForm =
    document_form<De>(json::checked<&De::kind, EntryKindCode>("kind"), json::checked<&De::enabled, BoolCode>("enabled"),
                      json::checked<&De::first, TextCode>("text"));
constexpr auto kCorrectionForm =
    document_form<De>(json::checked<&De::kind, EntryKindCode>("kind"), json::checked<&De::enabled, BoolCode>("enabled"),
                      json::checked<&De::first, TextCode>("from"), json::checked<&De::second, TextCode>("to"));
constexpr auto kSnippetForm =
    document_form<De>(json::checked<&De::kind, EntryKindCode>("kind"), json::checked<&De::enabled, BoolCode>("enabled"),
                      json::checked<&De::first, TextCode>("phrase"), json::checked<&De::second, TextCode>("text"));

DocResult<DictionaryEntry> read_dictionary_entry(const json::Value& v) {
  const auto* kind = json_lookup(v, "kind");
  DictionaryEntry e;
  switch (TRY(EntryKindCode::read(kind ? *kind : json::Value()))) {
    case EntryKind::hint:
      e = TRY(kHintForm.read(v));
      break;
    case EntryKind::correction:
      e = TRY(kCorrectionForm.read(v));
      break;
    case EntryKind::snippet:
      e = TRY(kSnippetForm.read(v));
      break;
  }
  for (auto text : entry_texts(e))
    if (!is_valid_dictionary_text(text)) return std::unexpected(DocumentError::invalid_dictionary_text);
  return e;
}

constexpr std::string_view kTranslate = "translate";
constexpr std::string_view kPreserve = "preserve";
constexpr std::string_view kOff = "off";
constexpr std::string_view kEnabled = "enabled";

struct TranslateCode {
  using error = DocumentError;
  static DocResult<std::optional<TextLanguage>> read(const json::Value& v) {
    return TRY(OneOfCode<kTextLanguages>::read(v)) == "en" ? TextLanguage::en : TextLanguage::he;
  }
  static json::Value write(const std::optional<TextLanguage>& l) { return text_language_name(*l); }
};

// A synchronised selection names its provider by a string alone and its model by a safe id.
struct ProviderCode {
  using error = DocumentError;
  static DocResult<ProviderId> read(const json::Value& v) {
    if (!v.is_string()) return std::unexpected(DocumentError::not_a_string);
    auto provider = read_provider_id(v);
    if (!provider) return std::unexpected(DocumentError::unexpected_value);
    return *provider;
  }
  static json::Value write(ProviderId p) { return provider_id_name(p); }
};
struct ModelIdCode {
  using error = DocumentError;
  static DocResult<std::string> read(const json::Value& v) {
    const auto* model = v.get_ptr<const std::string*>();
    if (!model) return std::unexpected(DocumentError::not_a_string);
    if (!is_safe_model_id(*model)) return std::unexpected(DocumentError::unsafe_model_id);
    return *model;
  }
  static json::Value write(const std::string& model) { return model; }
};

using Sel = ModelSelection;
constexpr auto kSelectionForm = document_form<Sel>(json::checked<&Sel::provider, ProviderCode>("provider"),
                                                   json::checked<&Sel::model, ModelIdCode>("model"));

using Ol = OutputLanguage;
constexpr auto kTranslateForm = document_form<Ol>(json::checked_mark<Ol, ChosenMark<kTranslate>>("mode"),
                                                  json::checked<&Ol::translate_to, TranslateCode>("language"));
constexpr auto kPreserveForm = document_form<Ol>(json::checked_mark<Ol, ChosenMark<kPreserve>>("mode"));

using Tc = TextModelChoice;
constexpr auto kCleanupOffForm = document_form<Tc>(json::checked_mark<Tc, ChosenMark<kOff>>("mode"));
constexpr auto kCleanupOnForm =
    document_form<Tc::Enabled>(json::checked_mark<Tc::Enabled, ChosenMark<kEnabled>>("mode"),
                               json::checked<&Tc::Enabled::selection, SelectionCode>("selection"),
                               json::checked<&Tc::Enabled::reasoning, OneOfCode<kReasonings>>("reasoning"));

json::Value choice_json(const TextModelChoice& c) {
  return c.enabled ? kCleanupOnForm.write(*c.enabled) : kCleanupOffForm.write(c);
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

DocResult<SettingValue> read_setting_value(SettingKey key, const json::Value& value) {
  using enum SettingKey;
  switch (key) {
    case ui_language:
      return read_text_setting<ui_language>(value, kTextLanguages);
    case input_language:
      return read_text_setting<input_language>(value, kInputLanguages);
    case output_language:
      return TRY(read_output_language(value));
    case transcription_model:
      return TRY(read_model_selection(value));
    case dictation_mode:
      return read_text_setting<dictation_mode>(value, kDictationModes);
    case cleanup:
      return TRY(read_text_model_choice(value));
    case delivery:
      return read_text_setting<delivery>(value, kDeliveries);
    case theme:
      return read_text_setting<theme>(value, kThemes);
    case polish_instructions:
      break;
  }
  return TRY(read_polish_setting(value));
}

// The value of the key's alternative before it is read.
template <std::size_t... I>
SettingValue blank_setting(SettingKey key, std::index_sequence<I...>) {
  constexpr SettingValue (*kMake[])() = {+[] { return SettingValue(std::in_place_index<I>); }...};
  return kMake[static_cast<std::size_t>(key)]();
}

struct SettingMark {
  using error = DocumentError;
  static DocResult<void> check(const json::Value& v) {
    if (TRY(TextCode::read(v)) != "setting") return std::unexpected(DocumentError::unexpected_value);
    return {};
  }
  static json::Value value() { return "setting"; }
};

// The key is the value's alternative, and it chooses the value's reader.
using Sc = SettingContent;
constexpr auto kSettingForm = document_form<Sc>(
    json::checked_mark<Sc, SettingMark>("kind"),
    json::CheckedField<Sc, DocumentError>{
        "key",
        [](const json::Value& v, Sc& c) -> DocResult<void> {
          auto key = setting_key_from_name(TRY(TextCode::read(v)));
          if (!key) return std::unexpected(DocumentError::unknown_setting);
          c.value = blank_setting(*key, std::make_index_sequence<kSettingKeyCount>{});
          return {};
        },
        [](json::Value& out, const std::string& k, const Sc& c) { out[k] = setting_key_name(c.key()); }},
    json::CheckedField<Sc, DocumentError>{
        "value",
        [](const json::Value& v, Sc& c) -> DocResult<void> {
          c.value = TRY(read_setting_value(c.key(), v));
          return {};
        },
        [](json::Value& out, const std::string& k, const Sc& c) { out[k] = setting_value_json(c.value); }});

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

DocResult<ModelSelection> read_model_selection(const json::Value& v) { return kSelectionForm.read(v); }

json::Value model_selection_json(const ModelSelection& s) { return kSelectionForm.write(s); }

DocResult<OutputLanguage> read_output_language(const json::Value& v) {
  auto mode = TRY(mode_of(v));
  if (mode == kTranslate) return kTranslateForm.read(v);
  if (mode == kPreserve) return kPreserveForm.read(v);
  return std::unexpected(DocumentError::unexpected_value);
}

json::Value output_language_json(const OutputLanguage& l) {
  return l.translate_to ? kTranslateForm.write(l) : kPreserveForm.write(l);
}

DocResult<TextModelChoice> read_text_model_choice(const json::Value& v) {
  auto mode = TRY(mode_of(v));
  if (mode == kOff) return kCleanupOffForm.read(v);
  if (mode == kEnabled) return TextModelChoice{TRY(kCleanupOnForm.read(v))};
  return std::unexpected(DocumentError::unexpected_value);
}

DocResult<SuperPolish> read_polish_setting(const json::Value& v) { return kPolishForm.read(v); }

DocResult<SettingContent> read_setting_content(const json::Value& v) { return kSettingForm.read(v); }

json::Value setting_value_json(const SettingValue& value) { return std::visit(SettingValueWriter{}, value); }

json::Value setting_content_json(const SettingContent& content) { return kSettingForm.write(content); }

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
  switch (entry.kind) {
    case EntryKind::hint:
      return kHintForm.write(entry);
    case EntryKind::correction:
      return kCorrectionForm.write(entry);
    case EntryKind::snippet:
      break;
  }
  return kSnippetForm.write(entry);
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

namespace {

constexpr std::string_view kDeleted = "deleted";
constexpr std::string_view kLive = "live";

// A live entry's data is read against the category and id its record names.
struct EntryState {
  Category expected{};
  Uuid id;
  RecordContent content;
};

DocResult<void> read_live_data(const json::Value& v, EntryState& out) {
  out.content = TRY(read_entry_content(v, out.expected, out.id));
  return {};
}

void write_live_data(json::Value& out, const std::string& key, const EntryState& in) {
  out[key] = entry_content_json(*in.content);
}

constexpr auto kDeletedForm = document_form<EntryState>(json::checked_mark<EntryState, ChosenMark<kDeleted>>("state"));
constexpr auto kLiveForm =
    document_form<EntryState>(json::checked_mark<EntryState, ChosenMark<kLive>>("state"),
                              json::CheckedField<EntryState, DocumentError>{"data", read_live_data, write_live_data});

}  // namespace

DocResult<RecordContent> read_entry_state(const json::Value& v, Category expected, const Uuid& id) {
  const auto* state = json_lookup(v, "state");
  const auto* text = state ? state->get_ptr<const std::string*>() : nullptr;
  if (!text || (*text != kDeleted && *text != kLive)) return std::unexpected(DocumentError::unknown_content_state);
  EntryState start{expected, id, {}};
  auto entry = TRY(*text == kLive ? kLiveForm.read(v, std::move(start)) : kDeletedForm.read(v, std::move(start)));
  return std::move(entry.content);
}

json::Value entry_state_json(const RecordContent& content) {
  return content ? kLiveForm.write(EntryState{{}, {}, content}) : kDeletedForm.write({});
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
