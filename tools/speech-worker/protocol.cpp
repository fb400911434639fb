#include "protocol.h"

#include <openssl/crypto.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/api_error.h"
#include "recordings/multipart.h"

namespace quorin::worker {

namespace {

bool parse_int(std::string_view text, int& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

std::string json_error(std::string_view message) { return nlohmann::json{{"error", message}}.dump(); }

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<RecognitionForm, WorkerFailure> read_form(api::Request& request) {
  auto boundary = api::MultipartReader::boundary_of(request.header(api::http::field::content_type));
  if (!boundary || !request.body) return std::unexpected(WorkerFailure{400, "Expected a multipart form."});
  api::MultipartReader reader(*request.body, *boundary);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  RecognitionForm form;
  std::uint64_t total = 0;
  char buffer[65536];
  for (;;) {
    auto part = reader.next_part(deadline);
    if (!part) return std::unexpected(WorkerFailure{400, "Malformed multipart form."});
    if (!*part) break;
    std::string value;
    for (;;) {
      auto n = reader.read(buffer, deadline);
      if (!n) return std::unexpected(WorkerFailure{400, "Malformed multipart form."});
      if (*n == 0) break;
      total += *n;
      if (total > kMaxRecognitionBody) return std::unexpected(WorkerFailure{413, "Audio is too large."});
      value.append(buffer, *n);
    }
    if ((*part)->name == "file")
      form.wav = std::move(value);
    else
      form.fields[(*part)->name] = std::move(value);
  }
  if (form.wav.empty()) return std::unexpected(WorkerFailure{400, "The form has no audio file."});
  return form;
}

}  // namespace

Result<WorkerArgs, std::string> parse_worker_args(int argc, char** argv) {
  WorkerArgs args;
  bool has_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (a == "--no-gpu") {
      args.no_gpu = true;
      continue;
    }
    auto v = value();
    if (!v) return std::unexpected(std::string(a) + " needs a value");
    if (a == "-m")
      args.model = *v;
    else if (a == "-l")
      args.language = *v;
    else if (a == "--host")
      args.host = *v;
    else if (a == "--port") {
      int port = 0;
      if (!parse_int(*v, port) || port < 0 || port > 65535) return std::unexpected("invalid port");
      args.port = static_cast<std::uint16_t>(port);
      has_port = true;
    } else if (a == "-t") {
      if (!parse_int(*v, args.threads) || args.threads < 1) return std::unexpected("invalid thread count");
    } else {
      return std::unexpected("unknown argument " + std::string(a));
    }
  }
  if (args.model.empty()) return std::unexpected("-m is required");
  if (args.host != "127.0.0.1") return std::unexpected("--host must be 127.0.0.1");
  if (!has_port) return std::unexpected("--port is required");
  if (args.language.empty()) args.language = "auto";
  return args;
}

std::optional<WorkerSecrets> read_worker_secrets(std::istream& in) {
  WorkerSecrets s;
  if (!std::getline(in, s.capability) || !std::getline(in, s.instance_id)) return std::nullopt;
  if (s.capability.empty() || s.instance_id.empty()) return std::nullopt;
  return s;
}

std::optional<WorkerStart> begin_worker(int argc, char** argv) {
  auto args = parse_worker_args(argc, argv);
  if (!args) {
    std::fprintf(stderr, "whisper-server: %s\n", args.error().c_str());
    return std::nullopt;
  }
  auto secrets = read_worker_secrets(std::cin);
  if (!secrets) {
    std::fprintf(stderr, "whisper-server: expected the capability and the instance id on standard input\n");
    return std::nullopt;
  }
  std::signal(SIGPIPE, SIG_IGN);
  return WorkerStart{std::move(*args), std::move(*secrets)};
}

void announce_listener(std::uint16_t port) {
  std::fprintf(stderr, "quorin: private listener %u\n", static_cast<unsigned>(port));
  std::fflush(stderr);
}

std::string RecognitionForm::field(const std::string& name, std::string fallback) const {
  auto it = fields.find(name);
  return it == fields.end() ? fallback : it->second;
}

api::Handler worker_handler(WorkerSecrets secrets, WorkerBackend& backend) {
  return [secrets = std::move(secrets), &backend](api::Request& request) {
    std::string_view auth = request.header(api::http::field::authorization);
    constexpr std::string_view bearer = "Bearer ";
    if (!auth.starts_with(bearer) || !same_secret(auth.substr(bearer.size()), secrets.capability)) {
      api::Response refused(401, json_error("Unauthorized."));
      refused.set_header(api::http::field::content_type, "application/json");
      return refused;
    }
    api::Response reply;
    auto path = request.path();
    if (path == "/health" && request.method == api::http::verb::get) {
      auto [status, body] = backend.health();
      reply = api::Response(status, std::move(body));
    } else if ((path == "/inference" || path == "/v1/audio/transcriptions") &&
               request.method == api::http::verb::post) {
      auto form = read_form(request);
      auto text = form ? backend.recognize(*form) : std::unexpected(form.error());
      // Random or damaged weights can produce bytes that are not UTF-8; the reply stays JSON.
      if (text)
        reply = api::Response(
            200, nlohmann::json{{"text", *text}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      else
        reply = api::Response(text.error().status, json_error(text.error().message));
    } else if (path == "/quorin/finalize" && request.method == api::http::verb::post) {
      backend.finalize();
      reply = api::Response(200, "{}");
    } else {
      reply = api::Response(404, json_error("Not found."));
    }
    reply.set_header(api::http::field::content_type, "application/json");
    reply.set_header("x-quorin-instance", secrets.instance_id);
    return reply;
  };
}

}  // namespace quorin::worker
