#pragma once
// Provisional transcripts while the user still speaks: POST "/api/v1/transcriptions/preview"
// stores the audio captured so far and starts one local recognition of it; GET
// "/api/v1/transcriptions/preview/{id}" answers whether it runs, its text or its error. One
// preview runs at a time and only the latest is remembered.
#include <chrono>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "lib/api_error.h"
#include "lib/router.h"
#include "lib/sync.h"
#include "local_stt/service_part.h"
#include "recordings/audio_source.h"
#include "speech/transcription.h"

namespace quorin::api {

inline constexpr std::uint64_t kPreviewAudioLimit = 67'108'864;
inline constexpr std::string_view kPreviewPath = "/api/v1/transcriptions/preview";

using LocalPreview =
    std::function<ApiResult<Transcript>(const RecordingAudioSource&, const TranscriptionOptions&, std::stop_token)>;

// What the routes need of the service runtime.
struct PreviewRuntime {
  std::filesystem::path previews_dir;
  std::function<ApiResult<bool>()> has_unfinished_jobs;
  LocalPreview local_preview;  // empty when the provider list has no local member
};
using PreviewRuntimeSource = std::function<ApiResult<PreviewRuntime>()>;

// `part` holds the gate and the latest preview; it outlives every preview the routes start.
Router preview_routes(LocalSpeechPart& part, PreviewRuntimeSource source);

// Takes the part's gate without waiting and forgets its last preview; history deletion holds the
// permit so that no preview starts while it deletes.
ApiResult<TrySemaphore::Permit> ensure_preview_idle(LocalSpeechPart& part);

// How long a finished preview's answer is kept (tests shorten it).
void set_preview_lifetime(LocalSpeechPart& part, std::chrono::milliseconds lifetime);

}  // namespace quorin::api
