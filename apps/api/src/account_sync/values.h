#pragma once
// What one synchronised record carries: a setting, a dictionary entry or a transcript, and the
// live/deleted wrapper around it. Readers run the strict checks in a fixed order and give the
// first code; every reader accepts exactly what its serialiser writes.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "account_sync/checks.h"
#include "account_sync/transcript.h"
#include "speech/language.h"
#include "speech/provider_id.h"

namespace quorin::api::account_sync {

enum class Category : std::uint8_t { settings, dictionary, transcripts };
inline constexpr std::string_view kCategoryNames[] = {"settings", "dictionary", "transcripts"};
std::string_view category_name(Category c);

enum class SettingKey : std::uint8_t {
  ui_language,
  input_language,
  output_language,
  transcription_model,
  dictation_mode,
  cleanup,
  delivery,
  theme,
  polish_instructions,
};
inline constexpr std::size_t kSettingKeyCount = 9;
std::string_view setting_key_name(SettingKey k);
std::optional<SettingKey> setting_key_from_name(std::string_view text);
// 00000000-0000-4000-8000-0000000000NN, NN the key's position plus one.
Uuid setting_record_id(SettingKey k);
std::optional<SettingKey> setting_key_for_id(const Uuid& id);

// A text-valued setting keeps the accepted text itself.
template <SettingKey K>
struct TextSetting {
  std::string text;
  bool operator==(const TextSetting&) const = default;
};

// Cleanup: off, or a text model with its reasoning level.
struct TextModelChoice {
  struct Enabled {
    ModelSelection selection;
    std::string reasoning;
    bool operator==(const Enabled&) const = default;
  };
  std::optional<Enabled> enabled;
  bool operator==(const TextModelChoice&) const = default;
};

struct Formatting {
  std::string rewrite;  // light, polished or concise
  bool single_line{false};
  bool lists{false};
  bool remove_fillers{false};
  bool self_corrections{false};
  bool spoken_punctuation{false};
  bool operator==(const Formatting&) const = default;
};

struct SuperPolish {
  std::string instructions;
  Formatting formatting;
  bool operator==(const SuperPolish&) const = default;
};

// One alternative per key, in key order, so the key is the alternative's index.
using SettingValue =
    std::variant<TextSetting<SettingKey::ui_language>, TextSetting<SettingKey::input_language>, OutputLanguage,
                 ModelSelection, TextSetting<SettingKey::dictation_mode>, TextModelChoice,
                 TextSetting<SettingKey::delivery>, TextSetting<SettingKey::theme>, SuperPolish>;
static_assert(std::variant_size_v<SettingValue> == kSettingKeyCount);

struct SettingContent {
  SettingValue value;
  SettingKey key() const { return static_cast<SettingKey>(value.index()); }
  bool operator==(const SettingContent&) const = default;
};

enum class EntryKind : std::uint8_t { hint, correction, snippet };

// A hint keeps its text in `first`; a correction from/to, a snippet phrase/text.
struct DictionaryEntry {
  EntryKind kind{EntryKind::hint};
  bool enabled{true};
  std::string first;
  std::string second;
  bool operator==(const DictionaryEntry&) const = default;
};

// The alternative's index is the category.
using RecordData = std::variant<SettingContent, DictionaryEntry, TranscriptRecord>;
Category category_of(const RecordData& data);
// Live with data, or deleted (no data).
using RecordContent = std::optional<RecordData>;

inline constexpr std::size_t kMaxPolishInstructionsBytes = 16384;
inline constexpr std::size_t kMaxDictionaryTextBytes = 8192;

DocResult<SettingContent> read_setting_content(const json::Value& v);
json::Value setting_content_json(const SettingContent& content);
json::Value setting_value_json(const SettingValue& value);
DocResult<ModelSelection> read_model_selection(const json::Value& v);
json::Value model_selection_json(const ModelSelection& selection);
DocResult<OutputLanguage> read_output_language(const json::Value& v);
json::Value output_language_json(const OutputLanguage& language);
DocResult<TextModelChoice> read_text_model_choice(const json::Value& v);
using SelectionCode = CodeOf<ModelSelection, read_model_selection, model_selection_json>;
using OutputLanguageCode = CodeOf<OutputLanguage, read_output_language, output_language_json>;
DocResult<SuperPolish> read_polish_setting(const json::Value& v);

json::Value dictionary_entry_json(const DictionaryEntry& entry);
// The entry's one or two texts: hint text; correction from, to; snippet phrase, text.
std::vector<std::string_view> entry_texts(const DictionaryEntry& entry);
bool is_valid_dictionary_text(std::string_view text);

DocResult<RecordData> read_entry_content(const json::Value& v, Category expected, const Uuid& id);
json::Value entry_content_json(const RecordData& data);
DocResult<RecordContent> read_entry_state(const json::Value& v, Category expected, const Uuid& id);
json::Value entry_state_json(const RecordContent& content);
// A setting must stand under its key's fixed identity; nothing else may use one.
DocResult<void> check_record_id(const RecordData& data, const Uuid& id);

// SHA-256 (64 lowercase hex digits) of [[id, content], ...] in identity order, compact.
std::string record_values_digest(const std::map<Uuid, RecordData>& values);
// The exact text the digest is taken of.
std::string record_values_text(const std::map<Uuid, RecordData>& values);

// Takes out of `shadow`, in key order, every entry whose remembered local value (`local`: absent,
// or the JSON of a setting content) no longer matches the device's current value, and returns
// them. Entries whose two sides are both absent or equal stay.
template <class Shadow>
std::vector<std::pair<SettingKey, Shadow>> stale_setting_scan(
    std::map<SettingKey, Shadow>& shadow, const std::function<std::optional<SettingContent>(SettingKey)>& current) {
  std::vector<std::pair<SettingKey, Shadow>> taken;
  for (auto it = shadow.begin(); it != shadow.end();) {
    auto now = current(it->first);
    const std::optional<json::Value>& remembered = it->second.local;
    bool stale = now.has_value() != remembered.has_value() || (now && setting_content_json(*now) != *remembered);
    if (!stale) {
      ++it;
      continue;
    }
    taken.emplace_back(it->first, std::move(it->second));
    it = shadow.erase(it);
  }
  return taken;
}

}  // namespace quorin::api::account_sync
