#pragma once
// The local speech area's part of the process-wide service object: the preview gate and the
// latest preview, and the audio preparation summaries waiting for their job.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "lib/api_error.h"
#include "lib/sync.h"
#include "lib/uuid.h"
#include "local_stt/silence.h"

namespace quorin::api {

// The latest preview: nothing, running, its text or its error.
struct PreviewSlot {
  struct Running {};
  struct Done {
    std::string text;
  };
  using State = std::variant<std::monostate, Running, Done, ApiError>;

  std::mutex m;
  State state;
  std::chrono::steady_clock::time_point started;
  Uuid id;
  std::chrono::milliseconds lifetime{std::chrono::seconds(600)};
};

struct LocalSpeechPart {
  TrySemaphore preview_gate{1};
  PreviewSlot preview;
  PreparationTable preparations;
};

}  // namespace quorin::api
