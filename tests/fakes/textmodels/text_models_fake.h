#pragma once
// A loopback stand-in for the four cloud text APIs: OpenAI responses, xAI and OpenRouter chat
// completions, Gemini generateContent, and the warm-up reads (a model, or OpenRouter's key). By
// default each model answers {"text": <the user content>} in its host's reply shape; each endpoint
// can be scripted per request (status, headers, raw body, model text, delay, hang, a slow or cut
// body, a declared length). Every request is recorded byte for byte.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::fakes {

enum class TextEndpoint {
  openai_responses,  // POST /v1/responses
  xai_chat,          // POST /v1/chat/completions
  openrouter_chat,   // POST /api/v1/chat/completions
  gemini_generate,   // POST /v1beta/models/{model}:generateContent
  warmup,            // GET /v1/models/{id}, /v1beta/models/{id}, /api/v1/key
  unknown,
  openrouter_models,     // GET /api/v1/models: the models OpenRouter serves (no key)
  openrouter_endpoints,  // GET /api/v1/models/{publisher}/{model}/endpoints: its hosts (no key)
};
std::string_view text_endpoint_name(TextEndpoint endpoint);
std::optional<TextEndpoint> text_endpoint_from_name(std::string_view name);

struct TextRequest {
  TextEndpoint endpoint{TextEndpoint::unknown};
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  std::string header(std::string_view name) const;  // empty when absent
};

// What the next request of an endpoint gets. Without `status` and `body` the model answers in its
// host's shape, with `content` as its text (the default answer when absent).
struct TextScript {
  std::optional<unsigned> status{};
  std::optional<std::string> body{};     // the whole reply body, as given
  std::optional<std::string> content{};  // the model's text inside the host's shape
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};              // before the reply head
  bool hang{false};                                // never answers while the fake runs
  std::optional<std::uint64_t> declared_length{};  // a content-length of this many bytes
  bool chunked{false};                             // the body without a length, in chunks
  std::chrono::milliseconds chunk_delay{0};        // between 64 KiB chunks: a slow body
  std::optional<std::uint64_t> cut_after{};        // the connection drops after this many body bytes
  bool hang_after_head{false};                     // the head is sent, then nothing more
};

class TextModelsFake {
 public:
  explicit TextModelsFake(std::uint16_t port = 0);
  ~TextModelsFake();
  TextModelsFake(const TextModelsFake&) = delete;
  TextModelsFake& operator=(const TextModelsFake&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // http://127.0.0.1:PORT
  // The base addresses of the four hosts on this fake.
  std::string openai_base() const { return origin() + "/v1"; }
  std::string gemini_base() const { return origin() + "/v1beta"; }
  std::string xai_base() const { return origin() + "/v1"; }
  std::string openrouter_base() const { return origin() + "/api/v1"; }

  // Queued per endpoint, each used by one request.
  void script(TextEndpoint endpoint, TextScript reply);
  // OpenRouter's public lists: the models and, for each model id, its endpoint objects. By
  // default every model has two hosts (see default_endpoints); a script replaces one answer.
  void set_endpoints(std::string model, std::vector<std::string> endpoint_json);
  static std::vector<std::string> default_endpoints();
  // Keys the hosts accept; empty (the default) accepts any non-empty key.
  void accept_keys(std::vector<std::string> keys);

  std::vector<TextRequest> requests() const;
  std::vector<TextRequest> requests(TextEndpoint endpoint) const;
  std::size_t count(TextEndpoint endpoint) const;
  // Forgets the recorded requests and any scripts not used yet.
  void reset();

  // A model's text in each host's successful reply shape.
  static std::string openai_reply(std::string_view text);
  static std::string chat_reply(std::string_view text, std::string_view served_by = {});
  static std::string gemini_reply(std::string_view text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorin::fakes
