#pragma once
#include <mutex>

#include "shell/core/ports/settings_port.h"

namespace quorin::desktop::testing {

class FakeSettings final : public SettingsPort {
 public:
  api::TranscriptionOptions transcription() const override;
  api::TextLanguage ui_language() const override { return api::TextLanguage::en; }
  json::Value setup_report() const override { return nullptr; }
  api::ApiResult<void> save_transcription(api::TranscriptionOptions options) const override;

 private:
  mutable std::mutex m_;
  mutable api::TranscriptionOptions options_;
};

}  // namespace quorin::desktop::testing
