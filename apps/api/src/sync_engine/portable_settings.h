#pragma once
// Received settings applied to a copy of the device's image, one at a time, each with what became
// of it; a value the device cannot use is kept back in the shadow, never dropped. Also the image's
// records (what the device offers to sync) and the dictionary edits an apply makes.
#include <map>
#include <optional>
#include <vector>

#include "account_sync/values.h"
#include "sync_engine/image.h"

namespace quorin::api::sync_engine {

using account_sync::DictionaryEntry;
using account_sync::RecordData;
using account_sync::SettingContent;

// What this device can use. Speech model codes: 0 usable, 1 key missing, 2 not installed,
// 3 unknown, 4 not usable here. Text model key codes: 0 key present, 1 missing, 2 local provider.
class ModelAvailability {
 public:
  virtual ~ModelAvailability() = default;
  virtual int check_speech_model(const ModelSelection& selection) const = 0;
  virtual int check_text_model_key(const ModelSelection& selection) const = 0;
  virtual bool supports_language(const TranscriptionOptions& options) const = 0;
};

struct AppliedSettings {
  Local local;
  std::optional<Theme> theme;
  ShadowMap shadow;
  Outcomes outcomes;
};

// `received` in any order; of two values of one key the later counts.
AppliedSettings apply_portable_settings(const Local& local, const std::optional<Theme>& theme, const ShadowMap& shadow,
                                        const std::vector<SettingContent>& received, const ModelAvailability& models);

std::optional<SettingContent> portable_setting_value(const Local& local, const std::optional<Theme>& theme,
                                                     SettingKey key);
// Record identity to content: the settings (a shadow's value in place of the device's own), then
// every dictionary entry with an identity.
std::map<Uuid, RecordData> build_local_image(const Local& local, const std::optional<Theme>& theme,
                                             const ShadowMap& shadow);
// Drops the entries whose remembered device value is no longer the device's; true when any went.
bool prune_shadow(ShadowMap& shadow, const Local& local, const std::optional<Theme>& theme);

bool remove_dictionary_entry(VocabularyDocument& vocabulary, const Uuid& id);
void put_dictionary_entry(VocabularyDocument& vocabulary, const Uuid& id, const DictionaryEntry& entry);
// Each list stably by identity, entries without one first.
void sort_dictionary_entries(VocabularyDocument& vocabulary);
std::vector<std::pair<std::optional<Uuid>, DictionaryEntry>> dictionary_entry_list(
    const VocabularyDocument& vocabulary);

}  // namespace quorin::api::sync_engine
