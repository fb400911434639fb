#pragma once
// What the engine reads from a worker's standard error: the private port and the evidence that
// it loaded the expected weights on the expected processor. Lines are examined and dropped;
// the per-start secrets are redacted before anything is matched.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <quorin/platform/child_process.h>

namespace quorin::api {

struct WorkerSecrets {
  std::string capability;
  std::string instance_id;
};

struct EvidenceFlags {
  bool port_reported{false};
  std::uint16_t port{0};
  bool gpu_backend_observed{false};
  bool cpu_backend_observed{false};
  bool gpu_unavailable{false};
  bool expected_model_observed{false};
};

// The evidence of one start, shared by the start and the log reader.
class WorkerEvidence {
 public:
  EvidenceFlags snapshot() const {
    std::lock_guard lock(m_);
    return flags_;
  }
  template <class F>
  void update(F&& f) {
    std::lock_guard lock(m_);
    f(flags_);
  }

 private:
  mutable std::mutex m_;
  EvidenceFlags flags_;
};

// Sets flags from one (redacted) whisper.cpp log line.
void observe_whisper_log_line(EvidenceFlags& flags, std::string_view line, std::string_view expected_file);

// The port of a "quorin: private listener <port>" line (1..65535), or 0.
std::uint16_t listener_port(std::string_view line);

// Reads lines until the stream ends, records the port and the evidence, and hands each evidence
// name that is set to `record` after every line.
void read_worker_stderr(platform::LineReader& reader, WorkerEvidence& evidence, std::string_view expected_file,
                        const WorkerSecrets& secrets, const std::function<void(const std::string&)>& record);

// A line as the reader sees it: at most 4096 bytes, invalid UTF-8 replaced, trailing white
// space removed, the secrets replaced by "[redacted]".
std::string clean_log_line(std::string_view raw, const WorkerSecrets& secrets);

}  // namespace quorin::api
