#include "text_models_fake.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "lib/json.h"
#include "loopback_server.h"

namespace quorin::fakes {

namespace api = quorin::api;
namespace json = quorin::json;

namespace {

constexpr std::uint64_t kMaxRequestBody = 8ull << 20;
constexpr std::string_view kEndpointNames[] = {
    "openai_responses", "xai_chat", "openrouter_chat",   "gemini_generate",
    "warmup",           "unknown",  "openrouter_models", "openrouter_endpoints"};

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

TextEndpoint classify_text(const api::Request& r) {
  auto path = r.path();
  if (r.method == api::http::verb::post) {
    if (path == "/v1/responses") return TextEndpoint::openai_responses;
    if (path == "/v1/chat/completions") return TextEndpoint::xai_chat;
    if (path == "/api/v1/chat/completions") return TextEndpoint::openrouter_chat;
    if (path.starts_with("/v1beta/models/") && path.ends_with(":generateContent")) return TextEndpoint::gemini_generate;
  }
  if (r.method == api::http::verb::get && path == "/api/v1/models") return TextEndpoint::openrouter_models;
  if (r.method == api::http::verb::get && path.starts_with("/api/v1/models/") && path.ends_with("/endpoints"))
    return TextEndpoint::openrouter_endpoints;
  // One model, the model lists (what a key check reads) and OpenRouter's key: reads that need a key.
  if (r.method == api::http::verb::get &&
      (path.starts_with("/v1/models") || path.starts_with("/v1beta/models") || path == "/api/v1/key"))
    return TextEndpoint::warmup;
  return TextEndpoint::unknown;
}

api::Response json_reply(unsigned status, std::string body) { return api::json_response(std::move(body), status); }

std::string error_body(unsigned code, std::string_view message) {
  return json::Value{{"error", {{"code", code}, {"message", message}}}}.dump();
}

// Gemini refuses a key with 400 and says why in the error's details, as the real host does.
std::string gemini_key_refusal() {
  return json::Value{{"error",
                      {{"code", 400},
                       {"message", "API key not valid. Please pass a valid API key."},
                       {"status", "INVALID_ARGUMENT"},
                       {"details", json::Value::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                                        {"reason", "API_KEY_INVALID"},
                                                        {"domain", "googleapis.com"}}})}}}}
      .dump();
}

// The user content of a request in its host's shape; empty when the body does not hold one.
std::string user_content(TextEndpoint endpoint, const json::Value& body) {
  const char* pointer = nullptr;
  switch (endpoint) {
    case TextEndpoint::openai_responses:
      pointer = "/input/1/content";
      break;
    case TextEndpoint::xai_chat:
    case TextEndpoint::openrouter_chat:
      pointer = "/messages/1/content";
      break;
    case TextEndpoint::gemini_generate:
      pointer = "/contents/0/parts/0/text";
      break;
    default:
      return {};
  }
  json::Value::json_pointer at(pointer);
  return body.contains(at) && body.at(at).is_string() ? body.at(at).get<std::string>() : std::string();
}

// What the model writes by default: the spans or the text it was given, unchanged.
std::string echo_answer(const std::string& content) {
  auto doc = json::parse_strict(content);
  if (doc && doc->is_object())
    for (const char* key : {"editable_spans", "spans"})
      if (doc->contains(key) && (*doc)[key].is_array()) return json::Value{{"spans", (*doc)[key]}}.dump();
  return json::Value{{"text", content}}.dump();
}

}  // namespace

std::string_view text_endpoint_name(TextEndpoint endpoint) {
  return kEndpointNames[static_cast<std::size_t>(endpoint)];
}

std::optional<TextEndpoint> text_endpoint_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kEndpointNames); ++i)
    if (kEndpointNames[i] == name) return static_cast<TextEndpoint>(i);
  return std::nullopt;
}

std::string TextRequest::header(std::string_view name) const {
  auto key = lowered(name);
  for (const auto& [k, v] : headers)
    if (k == key) return v;
  return {};
}

std::string TextModelsFake::openai_reply(std::string_view text) {
  json::Value message = {{"type", "message"},
                         {"role", "assistant"},
                         {"content", json::Value::array({{{"type", "output_text"}, {"text", text}}})}};
  return json::Value{
      {"id", "resp_fake"},
      {"object", "response"},
      {"status", "completed"},
      {"output", json::Value::array({{{"type", "reasoning"}, {"summary", json::Value::array()}}, message})},
      {"usage", {{"input_tokens", 12}, {"output_tokens", 7}, {"output_tokens_details", {{"reasoning_tokens", 2}}}}}}
      .dump();
}

std::string TextModelsFake::chat_reply(std::string_view text, std::string_view served_by) {
  json::Value reply = {
      {"id", "chat_fake"},
      {"object", "chat.completion"},
      {"choices",
       json::Value::array(
           {{{"index", 0}, {"finish_reason", "stop"}, {"message", {{"role", "assistant"}, {"content", text}}}}})},
      {"usage",
       {{"prompt_tokens", 12}, {"completion_tokens", 7}, {"completion_tokens_details", {{"reasoning_tokens", 0}}}}}};
  if (!served_by.empty()) reply["provider"] = served_by;
  return reply.dump();
}

std::string TextModelsFake::gemini_reply(std::string_view text) {
  return json::Value{
      {"candidates",
       json::Value::array(
           {{{"content",
              {{"parts", json::Value::array({{{"text", "thinking..."}, {"thought", true}}, {{"text", text}}})},
               {"role", "model"}}},
             {"finishReason", "STOP"},
             {"index", 0}}})},
      {"usageMetadata", {{"promptTokenCount", 12}, {"candidatesTokenCount", 7}, {"thoughtsTokenCount", 3}}}}
      .dump();
}

struct TextModelsFake::State {
  mutable std::mutex m;
  std::condition_variable cv;
  bool stopping{false};
  std::map<TextEndpoint, std::deque<TextScript>> scripts;
  std::vector<std::string> keys;
  std::map<std::string, std::vector<std::string>> endpoints;  // by model id
  std::vector<TextRequest> log;
  std::uint16_t port{0};
  std::unique_ptr<tools::LoopbackServer> server;

  // Waits up to `d` (or for good with `forever`); false when the fake is stopping.
  bool wait(std::chrono::milliseconds d, bool forever = false) {
    std::unique_lock l(m);
    if (forever)
      cv.wait(l, [&] { return stopping; });
    else if (d.count() > 0)
      cv.wait_for(l, d, [&] { return stopping; });
    return !stopping;
  }

  bool key_ok(const std::string& key) const {
    return !key.empty() && (keys.empty() || std::find(keys.begin(), keys.end(), key) != keys.end());
  }

  // A body sent in pieces: slowly, cut short, or not at all after the head.
  class Body final : public api::ResponseStream {
   public:
    Body(State& s, std::string data, const TextScript& script) : s_(s), data_(std::move(data)), script_(script) {}
    Result<std::size_t, std::string> read(std::span<char> out) override {
      if (script_.hang_after_head) {
        s_.wait({}, true);
        return std::unexpected(std::string("stopping"));
      }
      if (script_.cut_after && pos_ >= *script_.cut_after) return std::unexpected(std::string("cut"));
      if (pos_ >= data_.size()) return 0;
      if (pos_ > 0 && !s_.wait(script_.chunk_delay)) return std::unexpected(std::string("stopping"));
      std::size_t n = std::min({out.size(), data_.size() - pos_, std::size_t{64 * 1024}});
      if (script_.cut_after) n = std::min<std::size_t>(n, *script_.cut_after - pos_);
      std::copy_n(data_.data() + pos_, n, out.data());
      pos_ += n;
      return n;
    }

   private:
    State& s_;
    std::string data_;
    TextScript script_;
    std::size_t pos_{0};
  };

  api::Response handle(api::Request& request) {
    if (request.path().starts_with("/fake/")) return control(request);
    TextRequest rec;
    rec.endpoint = classify_text(request);
    rec.method = std::string(api::http::to_string(request.method));
    rec.target = request.target;
    for (const auto& f : request.headers) rec.headers.emplace_back(lowered(f.name_string()), std::string(f.value()));
    auto body = api::read_body(request, kMaxRequestBody);
    if (!body) return json_reply(400, error_body(400, "unreadable body"));
    rec.body = std::move(*body);
    std::optional<TextScript> script;
    {
      std::lock_guard l(m);
      log.push_back(rec);
      auto& queue = scripts[rec.endpoint];
      if (!queue.empty()) {
        script = std::move(queue.front());
        queue.pop_front();
      }
    }
    TextScript s = script.value_or(TextScript{});
    if (!wait(s.delay, s.hang)) return api::Response(503, "stopping");
    unsigned status = 200;
    std::string reply;
    if (s.status || s.body) {
      status = s.status.value_or(200);
      reply = s.body.value_or(std::string());
    } else {
      auto served = serve(rec, s.content);
      status = served.first;
      reply = std::move(served.second);
    }
    api::Response r = json_reply(status, {});
    for (const auto& [k, v] : s.headers) r.set_header(k, v);
    const bool streamed =
        s.chunked || s.chunk_delay.count() > 0 || s.cut_after || s.hang_after_head || s.declared_length;
    if (!streamed) {
      r.body = std::move(reply);
      return r;
    }
    if (!s.chunked) r.set_header("content-length", std::to_string(s.declared_length.value_or(reply.size())));
    r.stream = std::make_unique<Body>(*this, std::move(reply), s);
    return r;
  }

  // OpenRouter's public lists take no key.
  std::pair<unsigned, std::string> serve_lists(const TextRequest& rec) {
    std::lock_guard l(m);
    if (rec.endpoint == TextEndpoint::openrouter_models) {
      json::Value data = json::Value::array();
      for (const auto& [id, hosts] : endpoints) data.push_back({{"id", id}});
      return {200, json::Value{{"data", data}}.dump()};
    }
    constexpr std::string_view prefix = "/api/v1/models/", suffix = "/endpoints";
    auto path = rec.target.substr(0, rec.target.find('?'));
    auto id = api::percent_decode(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
    if (!id) return {400, error_body(400, "Malformed model id.")};
    auto it = endpoints.find(*id);
    json::Value list = json::Value::array();
    for (const auto& e : it == endpoints.end() ? default_endpoints() : it->second)
      list.push_back(json::Value::parse(e));
    return {200, json::Value{{"data", {{"id", *id}, {"name", *id}, {"endpoints", list}}}}.dump()};
  }

  std::pair<unsigned, std::string> serve(const TextRequest& rec, const std::optional<std::string>& content) {
    if (rec.endpoint == TextEndpoint::openrouter_models || rec.endpoint == TextEndpoint::openrouter_endpoints)
      return serve_lists(rec);
    const bool gemini = rec.endpoint == TextEndpoint::gemini_generate ||
                        (rec.endpoint == TextEndpoint::warmup && rec.target.starts_with("/v1beta/"));
    std::string auth = rec.header(gemini ? "x-goog-api-key" : "authorization");
    std::string key = gemini ? auth : (auth.starts_with("Bearer ") ? auth.substr(7) : std::string());
    bool accepted;
    {
      std::lock_guard l(m);
      accepted = key_ok(key);
    }
    if (!accepted)
      return gemini ? std::pair{400u, gemini_key_refusal()}
                    : std::pair{401u, error_body(401, "Incorrect API key provided.")};
    if (rec.endpoint == TextEndpoint::warmup) {
      auto path = std::string_view(rec.target).substr(0, rec.target.find('?'));
      if (path == "/v1/models") return {200, R"({"object":"list","data":[]})"};
      if (path == "/v1beta/models") return {200, R"({"models":[]})"};
      return {200, R"({"data":{}})"};
    }
    if (rec.endpoint == TextEndpoint::unknown) return {404, error_body(404, "Unknown path.")};
    auto doc = json::parse_strict(rec.body);
    if (!doc) return {400, error_body(400, "The body is not JSON.")};
    std::string text = content ? *content : echo_answer(user_content(rec.endpoint, *doc));
    switch (rec.endpoint) {
      case TextEndpoint::openai_responses:
        return {200, openai_reply(text)};
      case TextEndpoint::gemini_generate:
        return {200, gemini_reply(text)};
      case TextEndpoint::openrouter_chat:
        return {200, chat_reply(text, "FakeHost")};
      default:
        return {200, chat_reply(text)};
    }
  }

  // POST /fake/script queues a script; GET /fake/requests lists what was received.
  api::Response control(api::Request& request) {
    if (request.method == api::http::verb::get && request.path() == "/fake/requests") {
      json::Value list = json::Value::array();
      std::lock_guard l(m);
      for (const auto& r : log)
        list.push_back({{"endpoint", text_endpoint_name(r.endpoint)}, {"target", r.target}, {"body", r.body}});
      return json_reply(200, list.dump());
    }
    auto body = api::read_body(request, kMaxRequestBody);
    auto doc = body ? json::parse_strict(*body) : std::unexpected(std::string("unreadable"));
    if (request.method != api::http::verb::post || request.path() != "/fake/script" || !doc || !doc->is_object())
      return json_reply(400, error_body(400, "POST /fake/script {\"endpoint\": ...}"));
    auto endpoint = text_endpoint_from_name(doc->value("endpoint", std::string()));
    if (!endpoint) return json_reply(400, error_body(400, "unknown endpoint"));
    TextScript s;
    if (doc->contains("status")) s.status = (*doc)["status"].get<unsigned>();
    if (doc->contains("body")) s.body = (*doc)["body"].get<std::string>();
    if (doc->contains("content")) s.content = (*doc)["content"].get<std::string>();
    if (doc->contains("headers"))
      for (const auto& [k, v] : (*doc)["headers"].items()) s.headers.emplace_back(k, v.get<std::string>());
    s.delay = std::chrono::milliseconds(doc->value("delay_ms", 0));
    s.hang = doc->value("hang", false);
    s.chunked = doc->value("chunked", false);
    s.chunk_delay = std::chrono::milliseconds(doc->value("chunk_delay_ms", 0));
    if (doc->contains("declared_length")) s.declared_length = (*doc)["declared_length"].get<std::uint64_t>();
    if (doc->contains("cut_after")) s.cut_after = (*doc)["cut_after"].get<std::uint64_t>();
    s.hang_after_head = doc->value("hang_after_head", false);
    std::lock_guard l(m);
    scripts[*endpoint].push_back(std::move(s));
    return json_reply(200, "{}");
  }
};

TextModelsFake::TextModelsFake(std::uint16_t port) : state_(std::make_unique<State>()) {
  state_->server = std::make_unique<tools::LoopbackServer>(
      [s = state_.get()](api::Request& r) {
        try {
          return s->handle(r);
        } catch (const std::exception& e) {
          return json_reply(400, error_body(400, e.what()));
        }
      },
      std::nullopt, port);
  state_->port = state_->server->port();
  state_->server->start();
}

TextModelsFake::~TextModelsFake() {
  {
    std::lock_guard l(state_->m);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->server->stop();
}

std::uint16_t TextModelsFake::port() const { return state_->port; }
std::string TextModelsFake::origin() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

void TextModelsFake::script(TextEndpoint endpoint, TextScript reply) {
  std::lock_guard l(state_->m);
  state_->scripts[endpoint].push_back(std::move(reply));
}

void TextModelsFake::set_endpoints(std::string model, std::vector<std::string> endpoint_json) {
  std::lock_guard l(state_->m);
  state_->endpoints.insert_or_assign(std::move(model), std::move(endpoint_json));
}

std::vector<std::string> TextModelsFake::default_endpoints() {
  return {
      R"({"name":"FakeHost | model","provider_name":"FakeHost","tag":"fakehost/fp8","quantization":"fp8","uptime_last_30m":99.5})",
      R"({"name":"OtherHost | model","provider_name":"OtherHost","tag":"otherhost","quantization":"unknown","uptime_last_30m":null})"};
}

void TextModelsFake::accept_keys(std::vector<std::string> keys) {
  std::lock_guard l(state_->m);
  state_->keys = std::move(keys);
}

std::vector<TextRequest> TextModelsFake::requests() const {
  std::lock_guard l(state_->m);
  return state_->log;
}

std::vector<TextRequest> TextModelsFake::requests(TextEndpoint endpoint) const {
  std::lock_guard l(state_->m);
  std::vector<TextRequest> out;
  for (const auto& r : state_->log)
    if (r.endpoint == endpoint) out.push_back(r);
  return out;
}

std::size_t TextModelsFake::count(TextEndpoint endpoint) const { return requests(endpoint).size(); }

void TextModelsFake::reset() {
  std::lock_guard l(state_->m);
  state_->log.clear();
  state_->scripts.clear();
  state_->keys.clear();
}

}  // namespace quorin::fakes
