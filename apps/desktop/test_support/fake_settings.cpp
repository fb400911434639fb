#include "fake_settings.h"

namespace quorin::desktop::testing {

api::TranscriptionOptions FakeSettings::transcription() const {
  std::lock_guard lock(m_);
  return options_;
}

api::ApiResult<void> FakeSettings::save_transcription(api::TranscriptionOptions options) const {
  std::lock_guard lock(m_);
  options_ = std::move(options);
  return {};
}

}  // namespace quorin::desktop::testing
