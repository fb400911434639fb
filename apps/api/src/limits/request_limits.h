#pragma once
// Request slots (refused at once when none is free), body caps and the body idle deadline.
#include <chrono>
#include <cstdint>
#include <memory>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "lib/config.h"
#include "lib/router.h"
#include "lib/sync.h"

namespace quorin::api {

inline constexpr std::uint64_t kDefaultMaxUploadBytes = 1073741824ULL;
inline constexpr std::uint64_t kSmallBodyLimit = 2097152ULL;
// The live preview carries up to 64 MiB of audio after its request part.
inline constexpr std::uint64_t kPreviewBodyLimit = 67'108'864ULL + 32'768ULL;

struct RequestLimits {
  TrySemaphore request_slots;
  std::uint64_t upload_body_limit;
  std::chrono::seconds upload_idle;
  const Clock* clock{&Clock::system()};
};

// The request limits of `config`'s limits and QUORIN_MAX_UPLOAD_BYTES.
ApiResult<std::shared_ptr<RequestLimits>> load_http_limits(const ServiceConfig& config);

// The admission layer of the router.
Layer limit_requests(std::shared_ptr<RequestLimits> limits);

// The limited body: the idle deadline over the request's own body, then the length limit.
std::unique_ptr<BodySource> limited_body(std::unique_ptr<BodySource> inner, std::uint64_t limit,
                                         std::chrono::seconds idle, const Clock& clock);

}  // namespace quorin::api
