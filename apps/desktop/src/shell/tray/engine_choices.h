#pragma once
// The tray's Language and Speech model submenus: every language preset and speech engine with
// whether it is chosen and whether it can be chosen now, the note on what the current engine
// transcribes, and the cloud providers whose keys can be set. Read from the saved transcription
// settings, the setup report and the language catalog; nothing here changes them except the two
// choices the menu carries out.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "shell/core/ports/settings_port.h"
#include "shell/core/service_values.h"
#include "shell/tray/tray_model.h"

namespace quorin::desktop {

struct EngineSection {
  std::vector<TrayChoice> language_presets;
  std::string language_note;
  std::vector<TrayChoice> engines;
  std::vector<KeyProvider> key_providers;
};

// What the tray reads of the setup report.
struct SetupFacts {
  struct Local {
    std::string id, display_name, install_state;  // install_state: the weights' "state"
    bool selected{false};
    std::string precision{"f16"};  // the models of one family share one display name
  };
  struct Cloud {
    std::string provider;
    std::vector<std::string> models;
    bool selected{false};
    std::string credential;
  };
  std::vector<Local> local;
  std::vector<Cloud> cloud;
};

// Entries the report does not describe as expected are left out.
SetupFacts read_setup_facts(const json::Value& report);

// "English", "English and Hebrew", "English, Hebrew and mixed speech"; empty for none.
std::string language_list_label(std::span<const api::InputLanguage> languages);

EngineSection build_engine_rows(const api::TranscriptionOptions& options, const SetupFacts& setup,
                                const api::Catalog& catalog);
// The same from the service's current settings and setup report.
EngineSection build_engine_rows(const SettingsPort& settings);

// The tray's two choices; the error is the sentence the "Settings" message box shows.
std::expected<void, std::string> choose_language_preset(const SettingsPort& settings, std::string_view preset_id);
std::expected<void, std::string> choose_speech_engine(const SettingsPort& settings, api::ProviderId provider,
                                                      std::string model);

}  // namespace quorin::desktop
