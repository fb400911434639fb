#pragma once
#include <string>

#include "shell/core/ports/local_speech_port.h"

namespace quorin::desktop::testing {

class FakeLocalSpeech final : public LocalSpeechPort {
 public:
  bool provider{true};
  std::string text{"preview"};

  bool has_local_provider() const override { return provider; }
  // The text, or the local worker's refusal without a provider.
  api::ApiResult<std::string> preview(const api::RecordingAudioSource& source,
                                      const api::TranscriptionOptions& options) const override;
  api::ApiResult<void> finish_recording_ahead(const api::RecordingAudioSource& source,
                                              const api::TranscriptionOptions& options) const override;
};

}  // namespace quorin::desktop::testing
