#pragma once
// The local speech provider's work on a capture: a provisional recognition (refused instead of
// waiting while another preview or a job runs), and the final recognition of a stopped capture
// ahead of its job.
#include <string>

#include "lib/api_error.h"
#include "recordings/audio_source.h"
#include "speech/transcription.h"

namespace quorin::desktop {

class LocalSpeechPort {
 public:
  virtual ~LocalSpeechPort() = default;
  virtual bool has_local_provider() const = 0;
  virtual api::ApiResult<std::string> preview(const api::RecordingAudioSource& source,
                                              const api::TranscriptionOptions& options) const = 0;
  virtual api::ApiResult<void> finish_recording_ahead(const api::RecordingAudioSource& source,
                                                      const api::TranscriptionOptions& options) const = 0;
};

}  // namespace quorin::desktop
