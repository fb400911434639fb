#pragma once
// The fixed errors of cloud transcription. No text of a provider's reply ever reaches the user:
// every failure carries one of these sentences.
#include "lib/api_error.h"
#include "lib/http_client.h"

namespace quorin::api::cloud {

// The declared audio type cannot be sent to this provider.
ApiError unsupported_mime_error();
// The audio to send is empty or above the provider's request-size limit.
ApiError request_size_error();
ApiError saved_audio_read_error();
// A request that could not be sent or whose reply did not arrive.
ApiError request_failure_error(const HttpFailure& failure);
ApiError timeout_error();
ApiError malformed_reply_error();
ApiError unsupported_model_error();
// The job was cancelled while its request ran; nobody waits for this answer.
ApiError cancelled_error();

}  // namespace quorin::api::cloud
