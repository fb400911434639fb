#pragma once
// One request to a cloud service within the call's limits.
#include "lib/api_error.h"
#include "lib/http_client.h"
#include "providers/cloud/call.h"

namespace quorin::api::cloud {

// The reply with any status, or the error of a request that failed before its reply.
ApiResult<HttpResponse> exchange(const HttpClient& client, HttpRequest& request, const CallLimits& limits);

// Visible ASCII (0x20-0x7E) only; other text counts as missing.
std::optional<std::string_view> visible_header(const HttpResponse& reply, std::string_view name);

}  // namespace quorin::api::cloud
