// A stand-in for the speech worker: it speaks the worker protocol exactly (secrets on standard
// input, the listener line, Bearer checks, the instance header) and takes its behaviour from the
// JSON "model" file it is started with, so tests reach every path of a start without weights.
//
// Model file keys (all optional): "text" (recognition text), "load_ms" (time spent "loading"),
// "infer_delay_ms", "infer_status" (answer recognitions with this status), "omit_instance"
// (never name the instance), "announce_port" (false: never print the listener line),
// "log_evidence" (false: print no whisper.cpp evidence lines), "log" (further lines for standard
// error), "health" (the body once loaded), "exit_after_ms" (end this long after loading),
// "exit_code", "starts_file" (a file to which "start <pid>" is appended per start), "requests_file"
// (a file to which the byte length of each recognised WAV is appended, one line each), "gpu" (an
// object whose keys replace the ones above when the worker is started for the GPU: without
// "--no-gpu").
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "loopback_server.h"
#include "protocol.h"

namespace {

using nlohmann::json;

class StandIn final : public quorin::worker::WorkerBackend {
 public:
  explicit StandIn(json script) : script_(std::move(script)) {}
  void loaded() { loaded_ = true; }

  std::pair<unsigned, std::string> health() override {
    if (!loaded_) return {503, R"({"status":"loading model"})"};
    if (script_.contains("health")) return {200, script_["health"].dump()};
    return {200, R"({"status":"ok","quorin_protocol":1,"warm":true})"};
  }

  quorin::Result<std::string, quorin::worker::WorkerFailure> recognize(
      const quorin::worker::RecognitionForm& form) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(script_.value("infer_delay_ms", 0)));
    if (unsigned status = script_.value("infer_status", 0u); status != 0)
      return std::unexpected(quorin::worker::WorkerFailure{status, "Scripted failure."});
    if (script_.contains("requests_file"))
      std::ofstream(script_["requests_file"].get<std::string>(), std::ios::app) << form.wav.size() << "\n";
    return script_.value("text", std::string("stand-in transcript"));
  }

 private:
  json script_;
  std::atomic<bool> loaded_{false};
};

// Adds the instance header to nothing: for the impostor case the handler's reply loses it.
quorin::api::Handler without_instance(quorin::api::Handler inner) {
  return [inner = std::move(inner)](quorin::api::Request& r) {
    auto reply = inner(r);
    reply.headers.erase("x-quorin-instance");
    return reply;
  };
}

}  // namespace

int main(int argc, char** argv) {
  auto start = quorin::worker::begin_worker(argc, argv);
  if (!start) return 2;
  const auto* args = &start->args;
  const auto* secrets = &start->secrets;
  std::ifstream in(args->model);
  std::stringstream text;
  text << in.rdbuf();
  // A script padded with zero bytes to the size of a catalog model stands in for its weights.
  std::string content = text.str();
  content.resize(std::min(content.size(), content.find('\0')));
  json script = json::parse(content, nullptr, false);
  if (!in || script.is_discarded() || !script.is_object()) {
    std::fprintf(stderr, "whisper-server: cannot read model '%s'\n", args->model.c_str());
    return 1;
  }
  if (!args->no_gpu && script.contains("gpu")) {
    json gpu = script["gpu"];
    script.update(gpu);
  }
  if (script.contains("starts_file")) {
    std::ofstream(script["starts_file"].get<std::string>(), std::ios::app) << "start " << ::getpid() << "\n";
  }
  StandIn backend(script);
  auto handler = quorin::worker::worker_handler(*secrets, backend);
  if (script.value("omit_instance", false)) handler = without_instance(std::move(handler));
  quorin::tools::LoopbackServer server(handler, std::nullopt, args->port);
  server.start();
  if (script.value("announce_port", true)) quorin::worker::announce_listener(server.port());
  if (script.value("log_evidence", true)) {
    std::fprintf(stderr, "whisper_init_from_file_with_params_no_state: loading model from '%s'\n", args->model.c_str());
    std::fprintf(stderr, "whisper_init_with_params_no_state: use gpu    = %d\n", args->no_gpu ? 0 : 1);
  }
  for (const auto& line : script.value("log", json::array()))
    std::fprintf(stderr, "%s\n", line.get<std::string>().c_str());
  std::fflush(stderr);
  std::this_thread::sleep_for(std::chrono::milliseconds(script.value("load_ms", 0)));
  backend.loaded();
  if (script.contains("exit_after_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script["exit_after_ms"].get<int>()));
    std::_Exit(script.value("exit_code", 3));
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
