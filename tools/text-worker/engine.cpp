#include "engine.h"

#include <cstdio>
#include <mutex>

#include <json-schema-to-grammar.h>
#include <llama.h>

namespace quorin::text_worker {

namespace {

void log_to_stderr(ggml_log_level level, const char* text, void*) {
  // Debug lines come for every step of every request; the rest is the load record.
  if (level == GGML_LOG_LEVEL_DEBUG) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

std::unexpected<ChatFailure> failure(unsigned status, std::string message) {
  return std::unexpected(ChatFailure{status, std::move(message)});
}

}  // namespace

struct TextEngine::State {
  std::mutex m;
  llama_model* model{nullptr};
  llama_context* ctx{nullptr};
  const llama_vocab* vocab{nullptr};
  ~State() {
    if (ctx) llama_free(ctx);
    if (model) llama_model_free(model);
  }
};

TextEngine::TextEngine(std::unique_ptr<State> state) : state_(std::move(state)) {}
TextEngine::~TextEngine() = default;

std::unique_ptr<TextEngine> TextEngine::load(const std::filesystem::path& model, const EngineOptions& options) {
  llama_log_set(log_to_stderr, nullptr);
  llama_backend_init();
  auto state = std::make_unique<State>();
  auto mparams = llama_model_default_params();
  mparams.n_gpu_layers = options.gpu_layers;
  state->model = llama_model_load_from_file(model.c_str(), mparams);
  if (!state->model) return nullptr;
  // llama.cpp reports the layers it placed only when it has a GPU backend; without one the
  // answer is none, and the program waits for that line rather than for a grace period.
  if (!llama_supports_gpu_offload())
    std::fprintf(stderr, "load_tensors: offloaded 0/%d layers to GPU\n", llama_model_n_layer(state->model) + 1);
  auto cparams = llama_context_default_params();
  cparams.n_ctx = static_cast<std::uint32_t>(options.context);
  cparams.n_batch = std::min<std::uint32_t>(cparams.n_ctx, 2048);
  cparams.n_threads = cparams.n_threads_batch = options.threads;
  state->ctx = llama_init_from_model(state->model, cparams);
  if (!state->ctx) return nullptr;
  state->vocab = llama_model_get_vocab(state->model);
  return std::unique_ptr<TextEngine>(new TextEngine(std::move(state)));
}

std::expected<ChatReply, ChatFailure> TextEngine::chat(const ChatRequest& request) {
  std::lock_guard lock(state_->m);
  auto* ctx = state_->ctx;
  const auto* vocab = state_->vocab;

  // The model's own template when llama.cpp knows it, else ChatML.
  std::vector<llama_chat_message> chat;
  std::size_t chars = 0;
  for (const auto& m : request.messages) {
    chat.push_back({m.role.c_str(), m.content.c_str()});
    chars += m.role.size() + m.content.size();
  }
  const char* tmpl = llama_model_chat_template(state_->model, nullptr);
  auto apply = [&](std::string& out) {
    return llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, out.data(), int(out.size()));
  };
  std::string prompt(2 * chars + 256, '\0');
  int n = apply(prompt);
  if (n < 0 && tmpl) {
    tmpl = nullptr;
    n = apply(prompt);
  }
  if (n < 0) return failure(500, "The chat could not be formatted.");
  if (std::size_t(n) > prompt.size()) {
    prompt.resize(std::size_t(n));
    apply(prompt);
  }
  prompt.resize(std::size_t(n));

  const int n_ctx = int(llama_n_ctx(ctx));
  std::vector<llama_token> tokens(prompt.size() + 2);
  auto tokenize = [&] {
    return llama_tokenize(vocab, prompt.data(), int(prompt.size()), tokens.data(), int(tokens.size()), true, true);
  };
  int count = tokenize();
  if (count < 0) {  // more tokens than bytes: the count it needs, negated
    tokens.resize(std::size_t(-count));
    count = tokenize();
  }
  if (count < 0) return failure(400, "The request could not be tokenized.");
  tokens.resize(std::size_t(count));
  if (count >= n_ctx)
    return failure(400, "the request exceeds the available context size (" + std::to_string(count) + " of " +
                            std::to_string(n_ctx) + " tokens)");

  std::string grammar;
  if (!request.schema.empty()) {
    try {
      grammar = json_schema_to_grammar(common_json::parse(request.schema));
    } catch (const std::exception& e) {
      return failure(400, std::string("The JSON schema could not be used: ") + e.what());
    }
  }
  auto* sampler = llama_sampler_chain_init(llama_sampler_chain_default_params());
  struct Free {
    llama_sampler* s;
    ~Free() { llama_sampler_free(s); }
  } free_sampler{sampler};
  if (!grammar.empty()) {
    auto* g = llama_sampler_init_grammar(vocab, grammar.c_str(), "root");
    if (!g) return failure(400, "The JSON schema could not be used.");
    llama_sampler_chain_add(sampler, g);
  }
  if (request.temperature <= 0) {
    llama_sampler_chain_add(sampler, llama_sampler_init_greedy());
  } else {
    llama_sampler_chain_add(sampler, llama_sampler_init_temp(request.temperature));
    llama_sampler_chain_add(sampler, llama_sampler_init_dist(request.seed));
  }

  ChatReply reply;
  // An answer nobody will read ends at once, saying how far it got.
  auto gone = [&] { return request.abandoned && request.abandoned(); };
  auto stopped = [&] {
    return failure(kAbandoned, "the client closed its connection; its answer stopped after " +
                                   std::to_string(reply.completion_tokens) + " tokens");
  };
  llama_memory_clear(llama_get_memory(ctx), true);
  const int batch = int(std::min<std::uint32_t>(llama_n_batch(ctx), std::uint32_t(n_ctx)));
  for (int at = 0; at < count; at += batch) {
    if (gone()) return stopped();
    if (llama_decode(ctx, llama_batch_get_one(tokens.data() + at, std::min(batch, count - at))) != 0)
      return failure(500, "The prompt could not be evaluated.");
  }

  reply.finish_reason = "length";
  reply.prompt_tokens = count;
  int position = count;
  while (request.max_tokens < 0 || reply.completion_tokens < request.max_tokens) {
    if (position >= n_ctx) break;
    if (gone()) return stopped();
    llama_token next = llama_sampler_sample(sampler, ctx, -1);
    if (llama_vocab_is_eog(vocab, next)) {
      reply.finish_reason = "stop";
      break;
    }
    ++reply.completion_tokens;
    char piece[256];
    int len = llama_token_to_piece(vocab, next, piece, sizeof piece, 0, false);
    if (len > 0) reply.content.append(piece, std::size_t(len));
    if (llama_decode(ctx, llama_batch_get_one(&next, 1)) != 0) return failure(500, "Generation failed.");
    ++position;
  }
  return reply;
}

}  // namespace quorin::text_worker
