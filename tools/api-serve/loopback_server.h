#pragma once
// Serves a router over HTTP/1.1 on 127.0.0.1, one thread per connection, bodies streamed in
// both directions. Used by api-serve and by the loopback fakes of outside services.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lib/router.h"

namespace quorin::tools {

// Stalled or too many clients must not exhaust the server: each request's header must arrive
// within `header_deadline` (an idle kept-alive connection closes then too), and connections
// beyond `max_connections` are answered 503 and closed.
struct LoopbackLimits {
  std::chrono::milliseconds header_deadline{std::chrono::seconds(10)};
  std::size_t max_connections{128};
};

// Whether the client of a request this server is handling has closed its connection, asked without
// waiting: work whose answer nobody will read can end.
bool client_gone(const quorin::api::Request& request);

class LoopbackServer {
 public:
  // `token`: when set, every request must carry it in "x-serve-token" (else 401).
  LoopbackServer(quorin::api::Handler handler, std::optional<std::string> token, std::uint16_t port = 0,
                 LoopbackLimits limits = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;
  // Serves until stop(); start() runs the accept loop on a thread of its own.
  void run();
  void start();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorin::tools
