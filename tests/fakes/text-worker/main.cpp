// A stand-in for the local text worker: it takes the worker's command line, binds the port it is
// given, checks the Bearer key read from its key file on every request, serves the model under
// its alias on GET /v1/models and answers POST /v1/chat/completions; it reports the layers it
// "placed on the GPU" on standard error as the real worker does. Its behaviour comes from the
// JSON "model" file it is started with, so tests reach every path of a run without weights.
//
// Model file keys (all optional): "load_ms" (503 and no alias until then), "layers" (reported
// as offloaded; default 33 with "-ngl 999", 0 with "-ngl 0"), "offload_line" (false: print
// none), "offload_after_ms" (print it this long after loading), "exit_after_ms" (end this long
// after starting, code 3), "list_alias" (false: list another model), "models_status" (answer the
// model list with this status), "chat_status", "chat_body" (the whole reply body), "content"
// (the model's text; default: the spans or the text it was given), "finish_reason", "choices"
// (how many), "chat_delay_ms", "requests_file" (each request's method, target and body appended
// as one JSON line; a port it could not bind as {"port_taken": port}), "impostor" (true: another
// process takes the port and this one never binds).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "loopback_server.h"

namespace {

using nlohmann::json;
namespace api = quorin::api;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

std::string arg(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i)
    if (name == argv[i]) return argv[i + 1];
  return {};
}

// What the model writes by default: the spans or the text it was given, unchanged.
std::string echo(const std::string& user) {
  json doc = json::parse(user, nullptr, false);
  if (doc.is_object())
    for (const char* key : {"editable_spans", "spans"})
      if (doc.contains(key) && doc[key].is_array()) return json{{"spans", doc[key]}}.dump();
  return json{{"text", user}}.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const auto port = static_cast<std::uint16_t>(std::strtoul(arg(argc, argv, "--port").c_str(), nullptr, 10));
  const std::string alias = arg(argc, argv, "--alias");
  const bool gpu = arg(argc, argv, "-ngl") != "0";
  const std::string key = read_all(arg(argc, argv, "--api-key-file"));
  std::string content = read_all(arg(argc, argv, "-m"));
  // A script padded with zero bytes to the size of a catalog model stands in for its weights.
  content.resize(std::min(content.size(), content.find('\0')));
  json script = json::parse(content, nullptr, false);
  if (port == 0 || alias.empty() || key.size() != 36 || !script.is_object()) {
    std::fprintf(stderr, "llama-server: bad command line, key file or model\n");
    return 1;
  }
  std::mutex log_m;
  auto record = [&](const api::Request& r, const std::string& body) {
    if (!script.contains("requests_file")) return;
    std::lock_guard l(log_m);
    std::ofstream(script["requests_file"].get<std::string>(), std::ios::app)
        << json{{"method", std::string(api::http::to_string(r.method))}, {"target", r.target}, {"body", body}}.dump()
        << "\n";
  };
  if (script.value("impostor", false)) {
    // Another process answers on the port, without the key.
    if (::fork() == 0) {
      quorin::tools::LoopbackServer thief(
          [&](api::Request& r) {
            record(r, api::read_body(r, 8 << 20).value_or(""));
            return api::json_response(json{{"data", {{{"id", alias}}}}}.dump());
          },
          std::nullopt, port);
      thief.start();
      std::this_thread::sleep_for(std::chrono::seconds(30));
      std::_Exit(0);
    }
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  }

  std::atomic<bool> loaded{false};
  auto answer = [&](api::Request& r) -> api::Response {
    auto body = api::read_body(r, 8 << 20).value_or("");
    record(r, body);
    if (r.header("authorization") != "Bearer " + key)
      return api::json_response(R"({"error":{"code":401,"message":"Invalid API Key"}})", 401);
    if (r.method == api::http::verb::get && r.path() == "/v1/models") {
      if (!loaded) return api::json_response(R"({"error":{"code":503,"message":"Loading model"}})", 503);
      if (unsigned s = script.value("models_status", 0u)) return api::json_response("{}", s);
      auto id = script.value("list_alias", true) ? alias : std::string("another-model");
      return api::json_response(json{{"object", "list"}, {"data", {{{"id", id}, {"object", "model"}}}}}.dump());
    }
    if (r.method != api::http::verb::post || r.path() != "/v1/chat/completions") return api::json_response("{}", 404);
    std::this_thread::sleep_for(std::chrono::milliseconds(script.value("chat_delay_ms", 0)));
    if (script.contains("chat_body"))
      return api::json_response(script["chat_body"].get<std::string>(), script.value("chat_status", 200u));
    if (unsigned s = script.value("chat_status", 0u))
      return api::json_response(R"({"error":{"code":)" + std::to_string(s) + "}}", s);
    json request = json::parse(body, nullptr, false);
    std::string user =
        request.is_object() ? request.value(json::json_pointer("/messages/1/content"), std::string()) : "";
    json message = {{"role", "assistant"}, {"content", script.value("content", echo(user))}};
    json choice = {{"index", 0}, {"finish_reason", script.value("finish_reason", "stop")}, {"message", message}};
    json choices = json::array();
    for (int i = 0; i < script.value("choices", 1); ++i) choices.push_back(choice);
    return api::json_response(json{{"object", "chat.completion"}, {"model", alias}, {"choices", choices}}.dump());
  };
  std::optional<quorin::tools::LoopbackServer> server;
  try {
    server.emplace(answer, std::nullopt, port);
  } catch (const std::exception&) {
    // Another process took the port after the run chose it: the worker ends, as the real one does.
    if (script.contains("requests_file"))
      std::ofstream(script["requests_file"].get<std::string>(), std::ios::app)
          << json{{"port_taken", port}}.dump() << "\n";
    return 4;
  }
  server->start();

  if (script.contains("exit_after_ms"))
    std::thread([ms = script["exit_after_ms"].get<int>()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::_Exit(3);
    }).detach();
  const int layers = script.value("layers", gpu ? 33 : 0);
  auto offload_line = [&] {
    std::fprintf(stderr, "load_tensors: offloaded %d/33 layers to GPU\n", layers);
    std::fflush(stderr);
  };
  const bool log_offload = script.value("offload_line", true);
  if (log_offload && !script.contains("offload_after_ms")) offload_line();
  std::this_thread::sleep_for(std::chrono::milliseconds(script.value("load_ms", 0)));
  loaded = true;
  if (log_offload && script.contains("offload_after_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(script["offload_after_ms"].get<int>()));
    offload_line();
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
