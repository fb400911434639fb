#pragma once
// A loopback stand-in for the update server: HTTPS on 127.0.0.1 with a certificate made when it
// starts (for the host name it is given), serving feeds and artifacts by path, with per-request
// scripts for statuses, redirects, oversize, short and slow bodies and reset connections.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorin::fakes {

struct UpdateScript {
  unsigned status{0};                              // answer with this status (and `body` when set)
  std::optional<std::string> location{};           // with a 3xx status
  std::optional<std::string> body{};               // replaces the served body
  std::optional<std::uint64_t> declared_length{};  // Content-Length sent instead of the body's
  bool no_length{false};                           // no Content-Length: the body ends with the connection
  std::optional<std::uint64_t> close_after{};      // body bytes sent before the connection just ends
  std::optional<std::uint64_t> reset_after{};      // body bytes sent before the connection is reset
  std::chrono::milliseconds delay_before_body{0};
  std::chrono::milliseconds chunk_delay{0};  // between chunks of 16 KiB
};

class UpdateFake {
 public:
  // Serves HTTPS for `host` (the certificate's name) on an ephemeral loopback port.
  explicit UpdateFake(std::string host, const std::filesystem::path& folder);
  ~UpdateFake();
  UpdateFake(const UpdateFake&) = delete;
  UpdateFake& operator=(const UpdateFake&) = delete;

  void put(const std::string& path, std::string content);
  // Used by the next request of `path` only.
  void script_next(const std::string& path, UpdateScript script);
  // Used by every request of `path` until replaced.
  void script_always(const std::string& path, UpdateScript script);

  std::uint16_t port() const;
  const std::string& host() const;
  // The certificate to trust (PEM) and libcurl's mapping of the host's port 443 to the fake.
  std::filesystem::path ca_file() const;
  std::string connect_to() const;
  std::string url(const std::string& path) const;  // https://host/path
  // Request targets, in order.
  std::vector<std::string> requests() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorin::fakes
