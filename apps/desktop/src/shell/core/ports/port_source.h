#pragma once
// How an area reaches a role port. The service is built on first use and may not open, so an
// area asks its source when it needs the port and answers the source's error itself; start-up
// hands out the service's sources (startup/service_port.h), tests a fake's.
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "lib/api_error.h"

namespace quorin::desktop {

template <class Port>
using PortSource = std::function<api::ApiResult<std::shared_ptr<const Port>>()>;

// The port, or the text of why it cannot be reached: the source's own, or `failure` when given.
template <class Port>
std::expected<std::shared_ptr<const Port>, std::string> reach(const PortSource<Port>& source,
                                                              const char* failure = nullptr) {
  auto port = source();
  if (!port) return std::unexpected(failure ? std::string(failure) : port.error().message);
  return std::move(*port);
}

// A source that always answers with `port`.
template <class Port>
PortSource<Port> source_of(std::shared_ptr<const Port> port) {
  return [port = std::move(port)]() -> api::ApiResult<std::shared_ptr<const Port>> { return port; };
}

// A source that always answers with `error` (a service that cannot be opened).
template <class Port>
PortSource<Port> unreachable_source(api::ApiError error) {
  return [error = std::move(error)]() -> api::ApiResult<std::shared_ptr<const Port>> { return std::unexpected(error); };
}

}  // namespace quorin::desktop
