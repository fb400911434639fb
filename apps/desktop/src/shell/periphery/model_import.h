#pragma once
// Model file import: the user picks a weights file they fetched themselves, and the local speech
// engine copies it into its models folder and checks it against the catalog.
#include <expected>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "quorin/platform/dialogs.h"
#include "shell/periphery/periphery_context.h"
#include "shell/recorder/recorder.h"

namespace quorin::desktop {

inline constexpr const char* kFinishRecordingBeforeImport = "Finish recording before importing model files.";
inline constexpr const char* kModelSetupUnavailable = "Model setup unavailable.";
inline constexpr const char* kUnknownModel = "Unknown model.";
inline constexpr const char* kSelectLocalWeightsFile = "Select a local weights file.";

// Nothing when the file was imported or the dialog canceled; otherwise the message for the page.
std::expected<void, std::string> import_model_file(const RecorderHandle& recorder, platform::Dialogs& dialogs,
                                                   const LocalEnginePort& engine, std::string_view model);

std::span<const AreaCommand<PeripheryContext>> model_import_commands();

}  // namespace quorin::desktop
