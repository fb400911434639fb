#include "providers/cloud/exchange.h"

#include <algorithm>

#include "providers/cloud/errors.h"
#include "providers/cloud/reply.h"

namespace quorin::api::cloud {

ApiResult<HttpResponse> exchange(const HttpClient& client, HttpRequest& request, const CallLimits& limits) {
  if (limits.cancelled()) return std::unexpected(cancelled_error());
  request.deadline = limits.deadline;
  auto reply = client.send(request, &speech_body_limit, limits.stop);
  if (!reply) {
    if (reply.error().kind == HttpFailure::Kind::cancelled) return std::unexpected(cancelled_error());
    return std::unexpected(request_failure_error(reply.error()));
  }
  return std::move(*reply);
}

std::optional<std::string_view> visible_header(const HttpResponse& reply, std::string_view name) {
  auto value = reply.header(name);
  if (!value || !std::all_of(value->begin(), value->end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return std::nullopt;
  return value;
}

}  // namespace quorin::api::cloud
