#pragma once
// The service's saved settings as the tray shows and changes them; they need no runtime.
#include "language/language.h"
#include "lib/api_error.h"
#include "lib/json.h"
#include "speech/transcription.h"

namespace quorin::desktop {

class SettingsPort {
 public:
  virtual ~SettingsPort() = default;
  virtual api::TranscriptionOptions transcription() const = 0;
  virtual api::TextLanguage ui_language() const = 0;
  // The setup report (the engines, their weights and the cloud keys); null when unreadable.
  virtual json::Value setup_report() const = 0;
  virtual api::ApiResult<void> save_transcription(api::TranscriptionOptions options) const = 0;
};

}  // namespace quorin::desktop
