// The local text worker ("llama-server"): one model, loaded with llama.cpp, served over
// 127.0.0.1 in the OpenAI chat shape to whoever holds the key of its key file. A JSON schema in
// a request is enforced while the answer is written. llama.cpp's load record, with the layers
// it placed on a GPU, goes to standard error, where the program reads it. With "--check-load" it
// only loads the model, as it would to serve it, and exits: 0 when it loaded, 1 when not.
#include <openssl/crypto.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine.h"
#include "loopback_server.h"

namespace {

using nlohmann::json;
namespace api = quorin::api;
namespace tw = quorin::text_worker;

struct Args {
  std::string model;
  std::string alias;
  std::string key_file;
  std::uint16_t port{0};
  bool check_load{false};
  tw::EngineOptions engine;
};

bool parse_int(const std::string& text, int& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// The command line the program gives; anything else is refused.
std::optional<Args> parse_args(int argc, char** argv) {
  Args a;
  int port = 0, ignored = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--no-webui") continue;
    if (name == "--check-load") {
      a.check_load = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    bool ok = true;
    if (name == "--host")
      ok = value == "127.0.0.1";  // loopback only
    else if (name == "--port")
      ok = parse_int(value, port) && port > 0 && port < 65536;
    else if (name == "-m")
      a.model = value;
    else if (name == "-c")
      ok = parse_int(value, a.engine.context) && a.engine.context > 0;
    else if (name == "-t")
      ok = parse_int(value, a.engine.threads) && a.engine.threads > 0;
    else if (name == "-ngl")
      ok = parse_int(value, a.engine.gpu_layers) && a.engine.gpu_layers >= 0;
    else if (name == "-lv")
      ok = parse_int(value, ignored);
    else if (name == "--parallel")
      ok = value == "1";  // one request at a time
    else if (name == "--alias")
      a.alias = value;
    else if (name == "--api-key-file")
      a.key_file = value;
    else
      ok = false;
    if (!ok) return std::nullopt;
  }
  a.port = static_cast<std::uint16_t>(port);
  if (a.model.empty()) return std::nullopt;
  if (a.check_load) return a;
  if (a.port == 0 || a.alias.empty() || a.key_file.empty()) return std::nullopt;
  return a;
}

// The key is the file's first line.
std::string read_key(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string key;
  std::getline(in, key);
  if (!key.empty() && key.back() == '\r') key.pop_back();
  return key;
}

// A refused request: why, and the member and code that name what was refused, when there are.
struct Refusal {
  std::string message;
  std::string param{};
  std::string code{};
};

// The OpenAI error shape; its code is the status where the refusal names none.
api::Response error(unsigned status, std::string_view type, const Refusal& why) {
  json e = {{"message", why.message}, {"type", type}, {"param", nullptr}, {"code", status}};
  if (!why.param.empty()) e["param"] = why.param;
  if (!why.code.empty()) e["code"] = why.code;
  return api::json_response(json{{"error", std::move(e)}}.dump(), status);
}

// The answer's token limit: "max_completion_tokens" or its older name "max_tokens" caps it, the
// smaller of the two when both are given; a limit that is not a whole number of at least 1 is
// refused rather than ignored.
std::optional<Refusal> read_token_limit(const json& doc, int& limit) {
  for (const std::string name : {"max_completion_tokens", "max_tokens"}) {
    const auto m = doc.find(name);
    if (m == doc.end() || m->is_null()) continue;
    if (!m->is_number_integer()) {
      const std::string kind = m->is_number()                    ? "a decimal number"
                               : m->is_object() || m->is_array() ? std::string("an ") + m->type_name()
                                                                 : std::string("a ") + m->type_name();
      return Refusal{"Invalid type for '" + name + "': expected an integer, but got " + kind + " instead.", name,
                     "invalid_type"};
    }
    const std::int64_t asked = m->is_number_unsigned()
                                   ? std::int64_t(std::min<std::uint64_t>(m->get<std::uint64_t>(), INT_MAX))
                                   : std::min<std::int64_t>(m->get<std::int64_t>(), INT_MAX);
    if (asked < 1)
      return Refusal{"Invalid '" + name + "': integer below minimum value. Expected a value >= 1, but got " +
                         m->dump() + " instead.",
                     name, "integer_below_min_value"};
    limit = limit < 0 ? int(asked) : std::min(limit, int(asked));
  }
  return std::nullopt;
}

// The request's messages, schema and sampling, or why they are not usable.
std::variant<tw::ChatRequest, Refusal> read_chat(const std::string& body) {
  json doc = json::parse(body, nullptr, false);
  if (!doc.is_object()) return Refusal{"The body is not a JSON object."};
  if (doc.value("stream", false)) return Refusal{"Streamed replies are not supported."};
  const auto messages = doc.find("messages");
  if (messages == doc.end() || !messages->is_array() || messages->empty())
    return Refusal{"\"messages\" must be a non-empty array."};
  tw::ChatRequest r;
  for (const auto& m : *messages) {
    if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || !m.contains("content") ||
        !m["content"].is_string())
      return Refusal{"Every message needs a string \"role\" and a string \"content\"."};
    r.messages.push_back({m["role"], m["content"]});
  }
  if (auto s = doc.find("json_schema"); s != doc.end() && s->is_object()) {
    r.schema = s->dump();
  } else if (auto f = doc.find("response_format"); f != doc.end() && f->is_object()) {
    const auto type = f->value("type", std::string());
    if (type == "json_object") r.schema = json{{"type", "object"}}.dump();
    if (type == "json_schema") r.schema = f->value(json::json_pointer("/json_schema/schema"), json::object()).dump();
  }
  if (auto refused = read_token_limit(doc, r.max_tokens)) return *refused;
  if (auto t = doc.find("temperature"); t != doc.end() && t->is_number()) r.temperature = t->get<float>();
  if (auto s = doc.find("seed"); s != doc.end() && s->is_number_unsigned()) r.seed = s->get<std::uint32_t>();
  return r;
}

class Worker {
 public:
  Worker(Args args, std::string key) : args_(std::move(args)), bearer_("Bearer " + std::move(key)) {}

  bool load() {
    auto engine = tw::TextEngine::load(args_.model, args_.engine);
    if (!engine) return false;
    engine_ = std::move(engine);
    loaded_ = true;
    return true;
  }

  api::Response handle(api::Request& r) {
    auto body = api::read_body(r, 8 << 20);
    const auto given = r.header("authorization");
    if (given.size() != bearer_.size() || CRYPTO_memcmp(given.data(), bearer_.data(), bearer_.size()) != 0)
      return error(401, "authentication_error", {"Invalid API Key"});
    if (!body) return error(413, "invalid_request_error", {"The body is too large or was not received."});
    const bool get = r.method == api::http::verb::get, post = r.method == api::http::verb::post;
    if (!(get && r.path() == "/v1/models") && !(post && r.path() == "/v1/chat/completions"))
      return error(404, "not_found_error", {"File Not Found"});
    if (!loaded_) return error(503, "unavailable_error", {"Loading model"});
    if (get)
      return api::json_response(
          json{{"object", "list"}, {"data", {{{"id", args_.alias}, {"object", "model"}, {"owned_by", "llamacpp"}}}}}
              .dump());
    auto request = read_chat(*body);
    if (auto* refused = std::get_if<Refusal>(&request)) return error(400, "invalid_request_error", *refused);
    auto& chat = std::get<tw::ChatRequest>(request);
    // A client that has gone reads no answer, and the next request would wait behind it.
    chat.abandoned = [&r] { return quorin::tools::client_gone(r); };
    auto reply = engine_->chat(chat);
    if (!reply && reply.error().status == tw::kAbandoned)
      std::fprintf(stderr, "llama-server: %s\n", reply.error().message.c_str());
    if (!reply)
      return error(reply.error().status, reply.error().status == 400 ? "invalid_request_error" : "server_error",
                   {reply.error().message});
    const json message = {{"role", "assistant"}, {"content", reply->content}};
    return api::json_response(
        json{{"object", "chat.completion"},
             {"created", std::time(nullptr)},
             {"model", args_.alias},
             {"choices", {{{"index", 0}, {"finish_reason", reply->finish_reason}, {"message", message}}}},
             {"usage",
              {{"prompt_tokens", reply->prompt_tokens},
               {"completion_tokens", reply->completion_tokens},
               {"total_tokens", reply->prompt_tokens + reply->completion_tokens}}}}
            .dump(-1, ' ', false, json::error_handler_t::replace));
  }

 private:
  const Args args_;
  const std::string bearer_;
  std::unique_ptr<tw::TextEngine> engine_;
  std::atomic<bool> loaded_{false};
};

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) {
    std::fprintf(stderr, "llama-server: bad command line\n");
    return 2;
  }
  if (args->check_load) {
    const bool loaded = tw::TextEngine::load(args->model, args->engine) != nullptr;
    std::fprintf(stderr, loaded ? "llama-server: the model loaded\n" : "llama-server: the model could not be loaded\n");
    return loaded ? 0 : 1;
  }
  std::string key = read_key(args->key_file);
  if (key.empty()) {
    std::fprintf(stderr, "llama-server: the key file is missing or empty\n");
    return 2;
  }
  Worker worker(*args, std::move(key));
  try {
    // Listening first: the program's probes get "Loading model" while the weights load.
    quorin::tools::LoopbackServer server([&](api::Request& r) { return worker.handle(r); }, std::nullopt, args->port);
    server.start();
    if (!worker.load()) {
      // Ended at once, so that the listener goes with the process: a closed port beside a
      // process still tearing down would look like another program's doing.
      std::fprintf(stderr, "llama-server: the model could not be loaded\n");
      std::_Exit(1);
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "llama-server: %s\n", e.what());
    return 1;
  }
}
