#include "writing/engine/requests.h"

#include <openssl/crypto.h>

#include "lib/text.h"
#include "providers/cloud/reply.h"
#include "writing/local_text/state.h"

namespace quorin::api {

namespace {

using namespace std::chrono;

constexpr std::string_view kMalformed =
    "Cleanup returned incomplete, blocked or malformed output. The original transcript is available.";
constexpr std::string_view kProviderCouldNotFinish = "The text provider could not finish; the original is retained.";

ApiError malformed() { return ApiError::transient(ErrorCode::invalid_provider_response, std::string(kMalformed)); }

ApiError send_failure(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailure::Kind::timed_out:
      return ApiError::transient(ErrorCode::provider_timeout,
                                 "Cleanup request timed out. The original transcript is available.");
    case HttpFailure::Kind::cancelled:
      return ApiError::transient(ErrorCode::interrupted, "Text processing was stopped; the original text is retained.");
    default:
      return ApiError::transient(ErrorCode::provider_failed,
                                 "Cleanup could not contact its provider. The original transcript is available.");
  }
}

ApiError status_failure(unsigned status, bool custom) {
  switch (status) {
    case 400:
    case 404:
    case 422:
      return custom ? ApiError::permanent(
                          ErrorCode::unsupported_capability,
                          "The provider rejected this custom model or its reasoning setting. Check the model "
                          "ID, or set its reasoning to Provider default in Modes → Manage custom models. The "
                          "original transcript is available.")
                    : ApiError::permanent(ErrorCode::unsupported_capability,
                                          "Cleanup provider rejected the selected model or request.");
    case 401:
    case 403:
      return ApiError::permanent(ErrorCode::authentication_failed, "Cleanup provider rejected the server credential.");
    case 408:
    case 504:
      return ApiError::transient(ErrorCode::provider_timeout, "Cleanup provider timed out; retry cleanup.");
    case 429:
      return ApiError::transient(ErrorCode::rate_limited, "Cleanup provider rate limit reached; retry later.");
    default:
      return ApiError::transient(ErrorCode::provider_failed,
                                 "Cleanup provider request failed; the original transcript remains available.");
  }
}

std::string_view level_word(Reasoning r) {
  switch (r) {
    case Reasoning::off:
      return "none";
    case Reasoning::minimal:
      return "minimal";
    case Reasoning::low:
      return "low";
    case Reasoning::medium:
      return "medium";
    case Reasoning::high:
      return "high";
    default:
      return {};
  }
}

void chat_messages(json::Writer& w, std::string_view instructions, std::string_view input) {
  w.key("messages")
      .begin_array()
      .begin_object()
      .member("content", instructions)
      .member("role", "system")
      .end_object()
      .begin_object()
      .member("content", input)
      .member("role", "user")
      .end_object()
      .end_array();
}

void host_list(json::Writer& w, std::string_view key, const std::vector<std::string>& hosts) {
  if (hosts.empty()) return;
  w.key(key).begin_array();
  for (const auto& h : hosts) w.value(h);
  w.end_array();
}

std::string request_body(const ModelSelection& selection, const std::optional<CustomModel>& custom, Reasoning reasoning,
                         std::string_view instructions, std::string_view input) {
  // Keys in ascending byte order at every level.
  json::Writer w;
  const bool has_level = reasoning != Reasoning::provider_default;
  w.begin_object();
  switch (selection.provider) {
    case ProviderId::openai:
      w.key("input")
          .begin_array()
          .begin_object()
          .member("content", "Return only JSON matching the instructed schema.")
          .member("role", "developer")
          .end_object()
          .begin_object()
          .member("content", input)
          .member("role", "user")
          .end_object()
          .end_array()
          .member("instructions", instructions)
          .member("max_output_tokens", kMaxOutputTokens)
          .member("model", selection.model);
      if (has_level) w.key("reasoning").begin_object().member("effort", level_word(reasoning)).end_object();
      w.member("store", false)
          .key("text")
          .begin_object()
          .key("format")
          .begin_object()
          .member("type", "json_object")
          .end_object()
          .end_object();
      break;
    case ProviderId::grok:
      w.member("max_tokens", kMaxOutputTokens);
      chat_messages(w, instructions, input);
      w.member("model", selection.model);
      if (has_level) w.member("reasoning_effort", level_word(reasoning));
      w.key("response_format").begin_object().member("type", "json_object").end_object().member("temperature", 0);
      break;
    case ProviderId::openrouter:
      chat_messages(w, instructions, input);
      w.member("model", selection.model).key("provider").begin_object();
      if (custom) {
        host_list(w, "ignore", custom->ignore_hosts);
        host_list(w, "only", custom->only_hosts);
      }
      w.member("require_parameters", true).member("sort", "latency").end_object();
      if (has_level) w.key("reasoning").begin_object().member("effort", level_word(reasoning)).end_object();
      w.key("response_format").begin_object().member("type", "json_object").end_object();
      break;
    default:  // gemini
      w.key("contents")
          .begin_array()
          .begin_object()
          .key("parts")
          .begin_array()
          .begin_object()
          .member("text", input)
          .end_object()
          .end_array()
          .member("role", "user")
          .end_object()
          .end_array()
          .key("generationConfig")
          .begin_object()
          .member("candidateCount", 1)
          .member("maxOutputTokens", kMaxOutputTokens)
          .member("responseMimeType", "application/json");
      if (reasoning == Reasoning::off)
        w.key("thinkingConfig").begin_object().member("thinkingBudget", 0).end_object();
      else if (has_level)
        w.key("thinkingConfig").begin_object().member("thinkingLevel", level_word(reasoning)).end_object();
      w.end_object()
          .key("systemInstruction")
          .begin_object()
          .key("parts")
          .begin_array()
          .begin_object()
          .member("text", instructions)
          .end_object()
          .end_array()
          .end_object();
      break;
  }
  w.end_object();
  return w.take();
}

const std::string& base_of(const TextBases& bases, ProviderId provider) {
  switch (provider) {
    case ProviderId::openai:
      return bases.openai;
    case ProviderId::gemini:
      return bases.gemini;
    case ProviderId::grok:
      return bases.xai;
    default:
      return bases.openrouter;
  }
}

const json::Value* member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool string_is(const json::Value* v, std::string_view text) {
  return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

ApiResult<std::string> read_openai(const json::Value& reply) {
  if (!string_is(member(reply, "status"), "completed")) return std::unexpected(malformed());
  const auto* output = member(reply, "output");
  if (!output || !output->is_array()) return std::unexpected(malformed());
  std::string text;
  for (const auto& item : *output) {
    const auto* type = member(item, "type");
    if (string_is(type, "reasoning")) continue;
    if (!string_is(type, "message")) return std::unexpected(malformed());
    const auto* content = member(item, "content");
    if (!content || !content->is_array()) return std::unexpected(malformed());
    for (const auto& part : *content) {
      const auto* piece = member(part, "text");
      if (!string_is(member(part, "type"), "output_text") || !piece || !piece->is_string())
        return std::unexpected(malformed());
      text += piece->get_ref<const std::string&>();
    }
  }
  return text;
}

ApiResult<std::string> read_chat(const json::Value& reply, bool openrouter) {
  const auto* choices = member(reply, "choices");
  if (!choices || !choices->is_array() || choices->size() != 1) return std::unexpected(malformed());
  const auto& choice = (*choices)[0];
  if (!string_is(member(choice, "finish_reason"), "stop")) return std::unexpected(malformed());
  const auto* message = member(choice, "message");
  const auto* content = message ? member(*message, "content") : nullptr;
  if (!content || !content->is_string()) return std::unexpected(malformed());
  const auto& text = content->get_ref<const std::string&>();
  return openrouter ? std::string(strip_json_fence(text)) : text;
}

ApiResult<std::string> read_gemini(const json::Value& reply) {
  if (!reply.is_object() || reply.contains(json::Value::json_pointer("/promptFeedback/blockReason")))
    return std::unexpected(malformed());
  const auto* candidates = member(reply, "candidates");
  if (!candidates || !candidates->is_array() || candidates->size() != 1) return std::unexpected(malformed());
  const auto& candidate = (*candidates)[0];
  if (!string_is(member(candidate, "finishReason"), "STOP")) return std::unexpected(malformed());
  const auto* content = member(candidate, "content");
  const auto* parts = content ? member(*content, "parts") : nullptr;
  if (!parts || !parts->is_array()) return std::unexpected(malformed());
  std::string text;
  for (const auto& part : *parts) {
    const auto* thought = member(part, "thought");
    if (thought && thought->is_boolean() && thought->get<bool>()) continue;
    const auto* piece = member(part, "text");
    if (!piece || !piece->is_string()) return std::unexpected(malformed());
    text += piece->get_ref<const std::string&>();
  }
  return text;
}

// The first pointer that exists decides; a value of another type leaves the count out.
std::optional<std::uint64_t> first_count(const json::Value& reply, std::initializer_list<const char*> pointers) {
  for (const char* p : pointers) {
    json::Value::json_pointer at(p);
    if (!reply.contains(at)) continue;
    const auto& v = reply.at(at);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    return std::nullopt;
  }
  return std::nullopt;
}

std::uint64_t elapsed_ms(steady_clock::time_point start, steady_clock::time_point now) {
  return now > start ? static_cast<std::uint64_t>(duration_cast<milliseconds>(now - start).count()) : 0;
}

// The reply of a request that reached the provider.
ApiResult<std::string> read_reply(TextClient& client, const ModelSelection& selection, bool custom,
                                  const std::string& cooling_key, const HttpResponse& reply,
                                  steady_clock::time_point start, TextUsage* usage) {
  if (reply.status == 429 || reply.status == 503)
    client.start_model_cooldown(cooling_key,
                                parse_retry_after(reply.header("retry-after"), *client.options().clock).value_or(5));
  if (reply.status < 200 || reply.status > 299) return std::unexpected(status_failure(reply.status, custom));
  if (reply.body_over_limit) return std::unexpected(malformed());
  if (reply.body_failure) return std::unexpected(send_failure(*reply.body_failure));
  auto value = json::parse_strict(reply.body);
  if (!value) return std::unexpected(malformed());
  if (const auto* error = member(*value, "error")) {
    const auto* code = member(*error, "code");
    auto number = code && code->is_number_unsigned() ? std::optional(code->get<std::uint64_t>()) : std::nullopt;
    ErrorCode kind = ErrorCode::provider_failed;
    if (number == 401 || number == 403) kind = ErrorCode::authentication_failed;
    if (number == 408 || number == 504) kind = ErrorCode::provider_timeout;
    if (number == 429) {
      client.start_model_cooldown(cooling_key, 5);
      kind = ErrorCode::rate_limited;
    }
    return std::unexpected(ApiError::transient(kind, std::string(kProviderCouldNotFinish)));
  }
  if (usage) read_token_usage(start, client.options().clock->monotonic(), *value, *usage);
  return read_provider_reply(selection.provider, *value);
}

bool is_local_text_model(const ModelSelection& selection) {
  if (selection.provider != ProviderId::local) return false;
  for (auto id : kLocalTextModelIds)
    if (id == selection.model) return true;
  return false;
}

}  // namespace

ApiResult<TextCapacity> take_text_capacity(const ScopedWorkSlots& slots) {
  if (slots.parent->pending_jobs->load() > 0 && slots.parent->server_work.available() < 2)
    return std::unexpected(
        ApiError::transient(ErrorCode::rate_limited, "Text processing is waiting for queued transcription capacity."));
  auto device = slots.device_work->try_acquire();
  if (!device)
    return std::unexpected(
        ApiError::transient(ErrorCode::rate_limited, "Device processing is busy; retry from saved audio/text."));
  auto server = slots.parent->server_work.try_acquire();
  if (!server)  // the device slot goes back with `device`
    return std::unexpected(
        ApiError::transient(ErrorCode::rate_limited, "Server processing is busy; retry from saved audio/text."));
  return TextCapacity{std::move(*device), std::move(*server)};
}

Reasoning text_reasoning(const ModelSelection& selection, bool fast, const std::optional<CustomModel>& custom) {
  if (custom) return fast ? custom->fast : custom->balanced;
  if (selection.provider == ProviderId::openai) {
    if (selection.model == "gpt-5.6-luna") return fast ? Reasoning::off : Reasoning::medium;
    return Reasoning::provider_default;
  }
  if (!fast) return Reasoning::medium;
  if (selection.provider == ProviderId::openrouter) return Reasoning::off;
  if (selection.provider == ProviderId::grok && selection.model == "grok-4.3") return Reasoning::off;
  return Reasoning::low;
}

HttpRequest build_text_request(const TextBases& bases, const ModelSelection& selection,
                               const std::optional<CustomModel>& custom, Reasoning reasoning,
                               std::string_view instructions, std::string_view input, const std::string& credential) {
  HttpRequest request;
  request.method = "POST";
  const auto& base = base_of(bases, selection.provider);
  switch (selection.provider) {
    case ProviderId::openai:
      request.url = base + "/responses";
      break;
    case ProviderId::gemini:
      request.url = base + "/models/" + model_path_segment(selection.model) + ":generateContent";
      break;
    default:
      request.url = base + "/chat/completions";
      break;
  }
  request.headers.push_back(
      {selection.provider == ProviderId::gemini ? "x-goog-api-key" : "authorization", credential});
  request.headers.push_back({"content-type", "application/json"});
  request.body = request_body(selection, custom, reasoning, instructions, input);
  return request;
}

ApiResult<std::string> run_text_model(TextClient& client, const ModelSelection& selection,
                                      std::string_view instructions, std::string_view input, bool fast,
                                      std::stop_token stop, TextUsage* usage) {
  const auto start = client.options().clock->monotonic();
  if (client.cooldown_remaining(selection))
    return std::unexpected(ApiError::transient(ErrorCode::rate_limited,
                                               "This text model is cooling down; the configured fallback can answer."));
  if (instructions.size() > kMaxTextRequestBytes || input.size() > kMaxTextRequestBytes - instructions.size())
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request,
                                               "Text processing input exceeds 512 KiB; original text is retained."));
  // A local request waits for its turn before it takes any work slot: waiting behind another
  // local request must not keep transcriptions and cloud requests from the slots.
  std::shared_ptr<LocalTextState> local;
  std::optional<LocalRequestLock::Held> local_turn;
  if (is_local_text_model(selection)) {
    if (!client.options().local_text)
      return std::unexpected(
          ApiError::permanent(ErrorCode::unsupported_capability, "Choose a supported text-processing model."));
    local = TRY(client.options().local_text());
    auto turn = local->request_lock().acquire(stop);
    if (!turn) return std::unexpected(send_failure({HttpFailure::Kind::cancelled, {}}));
    local_turn.emplace(std::move(*turn));
  }
  // Every engine the service runs has the runtime's limits attached; one without has none to share.
  const ScopedWorkSlots slots =
      client.work_slots() ? *client.work_slots() : create_scoped_work_slots(create_work_slots(Limits{}));
  auto capacity = TRY(take_text_capacity(slots));

  if (local) return run_local_text_model(*local, selection.model, instructions, input, stop);
  std::optional<CustomModel> custom;
  // The id is checked before it goes anywhere near an address.
  bool supported = selection.provider != ProviderId::local && valid_model_id_chars(selection.provider, selection.model);
  if (supported && !is_builtin_cloud_text_model(selection)) {
    custom = client.custom_models().find(selection);
    supported = custom.has_value();
  }
  if (!supported)
    return std::unexpected(
        ApiError::permanent(ErrorCode::unsupported_capability, "Choose a supported text-processing model."));
  auto credential = client.credential(selection);
  if (!credential)
    return std::unexpected(ApiError::permanent(
        ErrorCode::provider_unavailable,
        "Configure the selected cleanup provider key on the server. The original transcript is available."));
  const auto cooling_key = cooldown_key(selection, credential);
  if (!client.client() || base_of(client.bases(), selection.provider).empty()) {
    OPENSSL_cleanse(credential->data(), credential->size());
    return std::unexpected(
        ApiError::permanent(ErrorCode::provider_unavailable, "Cleanup HTTP client could not initialize."));
  }
  const auto reasoning = text_reasoning(selection, fast, custom);
  auto request = build_text_request(client.bases(), selection, custom, reasoning, instructions, input, *credential);
  OPENSSL_cleanse(credential->data(), credential->size());
  const Clock& clock = *client.options().clock;
  request.on_head = [&](unsigned) {
    if (usage) usage->first_response_ms = elapsed_ms(start, clock.monotonic());
  };
  auto sent = client.client()->send(
      request, [](unsigned status) { return status >= 200 && status <= 299 ? kMaxTextReplyBytes : 0; }, stop);
  for (auto& h : request.headers) OPENSSL_cleanse(h.value.data(), h.value.size());
  if (!sent) return std::unexpected(send_failure(sent.error()));
  auto text = read_reply(client, selection, custom.has_value(), cooling_key, *sent, start, usage);
  (void)capacity;  // held to the end of the request
  return text;
}

ApiResult<std::string> read_provider_reply(ProviderId provider, const json::Value& reply) {
  ApiResult<std::string> text;
  switch (provider) {
    case ProviderId::openai:
      text = read_openai(reply);
      break;
    case ProviderId::gemini:
      text = read_gemini(reply);
      break;
    case ProviderId::grok:
    case ProviderId::openrouter:
      text = read_chat(reply, provider == ProviderId::openrouter);
      break;
    default:
      return std::unexpected(malformed());
  }
  if (text && text->empty()) return std::unexpected(malformed());
  return text;
}

std::string_view strip_json_fence(std::string_view text) {
  constexpr std::string_view fence = "```";
  auto trimmed = trim_white_space(text);
  std::string_view rest;
  if (trimmed.size() >= 7 && trimmed.starts_with("```json"))
    rest = trimmed.substr(7);
  else if (trimmed.starts_with(fence))
    rest = trimmed.substr(3);
  else
    return text;
  if (rest.size() < 3 || !rest.ends_with(fence)) return text;
  return trim_white_space(rest.substr(0, rest.size() - 3));
}

void read_token_usage(steady_clock::time_point start, steady_clock::time_point now, const json::Value& reply,
                      TextUsage& d) {
  d.response_complete_ms = elapsed_ms(start, now);
  d.input_tokens =
      first_count(reply, {"/usageMetadata/promptTokenCount", "/usage/input_tokens", "/usage/prompt_tokens"});
  d.output_tokens =
      first_count(reply, {"/usageMetadata/candidatesTokenCount", "/usage/output_tokens", "/usage/completion_tokens"});
  d.thought_tokens =
      first_count(reply, {"/usageMetadata/thoughtsTokenCount", "/usage/output_tokens_details/reasoning_tokens",
                          "/usage/completion_tokens_details/reasoning_tokens"});
  const auto* provider = member(reply, "provider");
  if (provider && provider->is_string() && !provider->get_ref<const std::string&>().empty() &&
      provider->get_ref<const std::string&>().size() <= 64)
    d.served_by = provider->get<std::string>();
  else
    d.served_by.reset();
}

std::optional<std::uint64_t> parse_retry_after(std::optional<std::string_view> value, const Clock& clock) {
  if (!value || value->empty()) return std::nullopt;
  for (char c : *value)
    if (c < 0x21 && c != ' ') return std::nullopt;
  for (char c : *value)
    if (c > 0x7E) return std::nullopt;
  auto ms = cloud::parse_retry_after(*value, clock);
  if (!ms) return std::nullopt;
  return *ms / 1000;
}

}  // namespace quorin::api
