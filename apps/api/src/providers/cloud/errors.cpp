#include "providers/cloud/errors.h"

namespace quorin::api::cloud {

ApiError unsupported_mime_error() {
  return ApiError::permanent(ErrorCode::unsupported_capability,
                             "Audio MIME type is unsupported by this adapter. Export a supported audio container.");
}

ApiError request_size_error() {
  return ApiError::permanent(
      ErrorCode::unsupported_capability,
      "Audio is empty or exceeds the provider request-size limit. Saved audio is retained; use a "
      "smaller decodable file or another provider.");
}

ApiError saved_audio_read_error() {
  return ApiError::transient(ErrorCode::storage_failed, "Saved audio could not be read.");
}

ApiError timeout_error() {
  return ApiError::transient(ErrorCode::provider_timeout, "Cloud transcription timed out. Retry the saved recording.");
}

ApiError request_failure_error(const HttpFailure& failure) {
  // The transport's own description is dropped: the user sees only the fixed text.
  if (failure.kind == HttpFailure::Kind::timed_out) return timeout_error();
  return ApiError::transient(ErrorCode::provider_failed, "Could not complete the cloud provider request.");
}

ApiError malformed_reply_error() {
  return ApiError::transient(ErrorCode::invalid_provider_response,
                             "Provider returned an incomplete or malformed transcription response.");
}

ApiError unsupported_model_error() {
  return ApiError::permanent(ErrorCode::unsupported_capability,
                             "Selected provider/model is not supported by this cloud adapter.");
}

ApiError cancelled_error() {
  return ApiError::transient(ErrorCode::interrupted, "Cloud transcription was cancelled; saved audio is retained.");
}

}  // namespace quorin::api::cloud
