#pragma once
// The speech worker's side of the worker protocol, shared by the real worker and the test
// stand-in: the command line, the two secrets on standard input, the private listener line,
// the Bearer check, the instance header on every authorised reply and the recognition form.
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "lib/result.h"
#include "lib/router.h"

namespace quorin::worker {

struct WorkerArgs {
  std::string model;     // -m: the weights file, relative to the working folder
  std::string language;  // -l: "auto", "en" or "he"
  std::string host;      // --host: must be 127.0.0.1
  std::uint16_t port{0};
  int threads{4};
  bool no_gpu{false};
};

Result<WorkerArgs, std::string> parse_worker_args(int argc, char** argv);

struct WorkerSecrets {
  std::string capability;
  std::string instance_id;
};

// Two lines: the capability, then the instance id; both non-empty.
std::optional<WorkerSecrets> read_worker_secrets(std::istream& in);

struct WorkerStart {
  WorkerArgs args;
  WorkerSecrets secrets;
};
// The command line and then the secrets from standard input; a problem is printed to standard
// error and gives none. SIGPIPE is ignored from here on.
std::optional<WorkerStart> begin_worker(int argc, char** argv);

// "quorin: private listener <port>\n" on standard error, flushed.
void announce_listener(std::uint16_t port);

// The fields of one recognition request: the WAV file and the text parts by name.
struct RecognitionForm {
  std::string wav;
  std::map<std::string, std::string> fields;

  std::string field(const std::string& name, std::string fallback = {}) const;
};

struct WorkerFailure {
  unsigned status{500};
  std::string message;
};

class WorkerBackend {
 public:
  virtual ~WorkerBackend() = default;
  // The health body and status: 503 "loading model" until the model is loaded.
  virtual std::pair<unsigned, std::string> health() = 0;
  virtual Result<std::string, WorkerFailure> recognize(const RecognitionForm& form) = 0;
  // The client abandons a preview; nothing is kept between requests here.
  virtual void finalize() {}
};

inline constexpr std::uint64_t kMaxRecognitionBody = 256ull << 20;

// The routes: GET /health, POST /inference and /v1/audio/transcriptions, POST /quorin/finalize.
// Every request needs "Authorization: Bearer <capability>"; every authorised reply names the
// instance in "x-quorin-instance". A refused request learns nothing of the instance.
api::Handler worker_handler(WorkerSecrets secrets, WorkerBackend& backend);

}  // namespace quorin::worker
