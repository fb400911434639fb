#include "fake_local_speech.h"

#include "fake_refusal.h"

namespace quorin::desktop::testing {

api::ApiResult<std::string> FakeLocalSpeech::preview(const api::RecordingAudioSource&,
                                                     const api::TranscriptionOptions&) const {
  if (!provider) return std::unexpected(refused(api::ErrorCode::provider_unavailable, "No local provider."));
  return text;
}

api::ApiResult<void> FakeLocalSpeech::finish_recording_ahead(const api::RecordingAudioSource&,
                                                             const api::TranscriptionOptions&) const {
  if (!provider) return std::unexpected(refused(api::ErrorCode::provider_unavailable, "No local provider."));
  return {};
}

}  // namespace quorin::desktop::testing
