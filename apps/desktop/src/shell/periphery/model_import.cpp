#include "shell/periphery/model_import.h"

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

// A capture in progress keeps model files as they are; asked again after the dialog, which may
// have stayed open while a recording started.
std::expected<void, std::string> require_no_capture(const RecorderHandle& recorder) {
  auto status = recorder.status();
  if (!status) return std::unexpected(status.error());
  if (status->active) return std::unexpected(kFinishRecordingBeforeImport);
  return {};
}

CommandResult import_model(CommandCall<PeripheryContext>& c) {
  TRY(import_model_file(c.area.recorder, c.area.desktop.dialogs(), c.area.local_engine, c.args.text("model")));
  return json::Value();
}

}  // namespace

std::expected<void, std::string> import_model_file(const RecorderHandle& recorder, platform::Dialogs& dialogs,
                                                   const LocalEnginePort& engine, std::string_view model) {
  TRY(require_no_capture(recorder));
  switch (engine.model(model)) {
    case LocalModel::no_engine:
      return std::unexpected(kModelSetupUnavailable);
    case LocalModel::unknown:
      return std::unexpected(kUnknownModel);
    case LocalModel::known:
      break;
  }

  auto chosen = TRY(dialogs.open_file(
      platform::FileOpenRequest{"Import model weights", "Model weights", {"bin", "gguf"}, false, ""}));
  if (!chosen) return {};
  // A local file comes back as its absolute path; anything else (a URI) is refused.
  if (!chosen->starts_with('/')) return std::unexpected(kSelectLocalWeightsFile);
  TRY(require_no_capture(recorder));
  auto imported = engine.import_model(model, *chosen);
  if (!imported) return std::unexpected(imported.error().message);
  return {};
}

std::span<const AreaCommand<PeripheryContext>> model_import_commands() {
  static const std::vector<AreaCommand<PeripheryContext>> commands{
      {"import_model", kMainLabel, Runs::async, {req("model", ArgType::text)}, import_model, {}},
  };
  return commands;
}

}  // namespace quorin::desktop
