#include "limits/request_limits.h"

#include <limits>

#include "limits/limits.h"

namespace quorin::api {

namespace {

class LimitedBody final : public BodySource {
 public:
  LimitedBody(std::unique_ptr<BodySource> inner, std::uint64_t limit, std::chrono::seconds idle, const Clock& clock)
      : inner_(std::move(inner)), remaining_(limit), idle_(idle), clock_(clock), deadline_(clock.monotonic() + idle) {}

  std::optional<BodyFrame> next(SteadyTime) override {
    if (failed_) return failure_copy();
    // The deadline is examined before the inner body is asked for anything.
    if (clock_.monotonic() >= deadline_) return fail_idle();
    if (!inner_) return BodyFrame::end();
    auto frame = inner_->next(deadline_);
    if (!frame) return fail_idle();
    if (frame->kind != BodyFrame::Kind::data) return frame;
    if (!frame->data.empty()) deadline_ = clock_.monotonic() + idle_;
    if (frame->data.size() > remaining_) {
      remaining_ = 0;
      failed_ = BodyFrame::failure("length limit exceeded");
      failed_->too_large = true;
      return failure_copy();
    }
    remaining_ -= frame->data.size();
    return frame;
  }

 private:
  BodyFrame fail_idle() {
    failed_ = BodyFrame::failure("request body idle deadline");
    failed_->timed_out = true;
    return *failed_;
  }
  BodyFrame failure_copy() const { return *failed_; }

  std::unique_ptr<BodySource> inner_;
  std::uint64_t remaining_;
  std::chrono::seconds idle_;
  const Clock& clock_;
  SteadyTime deadline_;
  std::optional<BodyFrame> failed_;
};

}  // namespace

std::unique_ptr<BodySource> limited_body(std::unique_ptr<BodySource> inner, std::uint64_t limit,
                                         std::chrono::seconds idle, const Clock& clock) {
  return std::make_unique<LimitedBody>(std::move(inner), limit, idle, clock);
}

ApiResult<std::shared_ptr<RequestLimits>> load_http_limits(const ServiceConfig& config) {
  auto limits = TRY(config.limits);
  std::uint64_t max_upload = kDefaultMaxUploadBytes;
  if (const auto& v = config.max_upload_bytes; v.read != NumberSetting::Read::absent) {
    // A configuration error: the caller must change the setting, so it is not retryable.
    if (!v.positive())
      return std::unexpected(
          ApiError::permanent(ErrorCode::invalid_request, "Invalid QUORIN_MAX_UPLOAD_BYTES configuration."));
    max_upload = v.value;
  }
  return std::make_shared<RequestLimits>(RequestLimits{
      TrySemaphore(saturating_mul(4, limits.upload_concurrency)),
      saturating_add(max_upload, 65536),
      limits.upload_idle,
  });
}

Layer limit_requests(std::shared_ptr<RequestLimits> limits) {
  return [limits = std::move(limits)](Request& req, const Handler& next) -> Response {
    auto permit = limits->request_slots.try_acquire();
    if (!permit)
      return ApiError::transient(ErrorCode::rate_limited, "Request slots are full; retry later.").into_response();
    bool post = req.method == http::verb::post;
    std::uint64_t cap = post && req.path() == "/api/v1/recordings"               ? limits->upload_body_limit
                        : post && req.path() == "/api/v1/transcriptions/preview" ? kPreviewBodyLimit
                                                                                 : kSmallBodyLimit;
    req.body = limited_body(std::move(req.body), cap, limits->upload_idle, *limits->clock);
    return next(req);  // the permit goes back as soon as the response exists
  };
}

}  // namespace quorin::api
