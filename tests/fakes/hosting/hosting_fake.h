#pragma once
// A loopback stand-in for the public model hosting service: files served by path with Range
// requests (200, 206, 416), and per-request scripts for stalls, wrong statuses, wrong
// Content-Range headers and redirects.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorin::fakes {

struct HostingScript {
  unsigned status{0};                          // answer with this status and no body
  std::optional<std::string> location{};       // with a 3xx status
  std::optional<std::string> content_range{};  // replaces the Content-Range of a 206
  std::optional<std::uint64_t> stall_after{};  // bytes of the body sent before the stall
  std::chrono::milliseconds stall{0};          // how long the body then stops; then the connection ends
  bool ignore_range{false};                    // answer 200 with the whole file
};

// A model catalog document (the program's "--model-catalog" form) of one speech model whose
// weights are served at `url`: English, Hebrew and mixed input, CPU only.
std::string one_model_catalog(const std::string& id, const std::string& file_name, const std::string& weights,
                              const std::string& url);

struct HostingRequest {
  std::string target;
  std::string range;  // empty when absent
};

class HostingFake {
 public:
  HostingFake();
  ~HostingFake();
  HostingFake(const HostingFake&) = delete;
  HostingFake& operator=(const HostingFake&) = delete;

  void put(const std::string& path, std::string content);
  // Used by the next request of `path` only.
  void script_next(const std::string& path, HostingScript script);
  std::string url(const std::string& path) const;
  std::vector<HostingRequest> requests() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorin::fakes
