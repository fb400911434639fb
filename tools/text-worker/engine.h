#pragma once
// The text worker's model: llama.cpp behind plain types, so that no llama.cpp header (nor the
// JSON library version it carries) reaches the server's code.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorin::text_worker {

struct EngineOptions {
  int context{8192};
  int threads{4};
  int gpu_layers{0};
};

struct ChatMessage {
  std::string role;
  std::string content;
};

struct ChatRequest {
  std::vector<ChatMessage> messages;
  std::string schema;  // a JSON schema the answer must follow, as JSON text; empty: free text
  int max_tokens{-1};  // -1: until the context is full
  float temperature{0.8f};
  std::uint32_t seed{0};
  // Asked before every step: true when nobody will read the answer any more, which ends it.
  std::function<bool()> abandoned;
};

struct ChatReply {
  std::string content;
  std::string finish_reason;  // "stop" or "length"
  int prompt_tokens{0};
  int completion_tokens{0};
};

struct ChatFailure {
  unsigned status;
  std::string message;
};

// The failure of an abandoned answer ("client closed request"); its message says how far it got.
inline constexpr unsigned kAbandoned = 499;

class TextEngine {
 public:
  // Null when the model cannot be loaded; llama.cpp's log, including the layers placed on a GPU,
  // goes to standard error.
  static std::unique_ptr<TextEngine> load(const std::filesystem::path& model, const EngineOptions& options);
  ~TextEngine();
  // One request at a time: each starts from an empty context.
  std::expected<ChatReply, ChatFailure> chat(const ChatRequest& request);

 private:
  struct State;
  explicit TextEngine(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace quorin::text_worker
