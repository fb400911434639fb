// The text engine against the loopback fake of the four text hosts: the bytes each host is sent,
// the reading of every reply and failure, the cool-downs, the limits and the warm-ups.
#include <gtest/gtest.h>

#include <thread>

#include "config_support.h"
#include "lib/crypto.h"
#include "setup/cloud_check.h"
#include "test_support.h"
#include "text_engine_support.h"

namespace quorin::api {
namespace {

using fakes::TextEndpoint;
using fakes::TextModelsFake;
using fakes::TextScript;
using testing::EngineSetup;
using testing::fake_engine;
using testing::text_fake;

class TextEngineRequests : public ::testing::Test {
 protected:
  void SetUp() override { text_fake().reset(); }
  void TearDown() override { text_fake().reset(); }
};

ModelSelection sel(ProviderId p, std::string model) { return {p, std::move(model)}; }

std::shared_ptr<TextClient> clocked_engine(const Clock& clock) {
  EngineSetup setup;
  setup.clock = &clock;
  return fake_engine(setup);
}

TextEndpoint endpoint_of(ProviderId p) {
  switch (p) {
    case ProviderId::openai:
      return TextEndpoint::openai_responses;
    case ProviderId::gemini:
      return TextEndpoint::gemini_generate;
    case ProviderId::grok:
      return TextEndpoint::xai_chat;
    default:
      return TextEndpoint::openrouter_chat;
  }
}

TEST_F(TextEngineRequests, EachHostIsSentItsExactRequest) {
  const std::string ins = "Clean it. נקה.";
  const std::string in = "שלום world \"quoted\"";
  const std::string msgs =
      R"("messages":[{"content":"Clean it. נקה.","role":"system"},{"content":"שלום world \"quoted\"","role":"user"}])";
  struct Row {
    ModelSelection selection;
    bool fast;
    std::string target;
    std::string auth_header;
    std::string auth_value;
    std::string body;
  };
  const Row rows[] = {
      {sel(ProviderId::openai, "gpt-5.6-luna"), false, "/v1/responses", "authorization", "Bearer sk-openai",
       R"({"input":[{"content":"Return only JSON matching the instructed schema.","role":"developer"},{"content":"שלום world \"quoted\"","role":"user"}],"instructions":"Clean it. נקה.","max_output_tokens":16000,"model":"gpt-5.6-luna","reasoning":{"effort":"medium"},"store":false,"text":{"format":{"type":"json_object"}}})"},
      {sel(ProviderId::openai, "gpt-5.6-luna"), true, "/v1/responses", "authorization", "Bearer sk-openai",
       R"({"input":[{"content":"Return only JSON matching the instructed schema.","role":"developer"},{"content":"שלום world \"quoted\"","role":"user"}],"instructions":"Clean it. נקה.","max_output_tokens":16000,"model":"gpt-5.6-luna","reasoning":{"effort":"none"},"store":false,"text":{"format":{"type":"json_object"}}})"},
      {sel(ProviderId::openai, "gpt-4.1-mini"), true, "/v1/responses", "authorization", "Bearer sk-openai",
       R"({"input":[{"content":"Return only JSON matching the instructed schema.","role":"developer"},{"content":"שלום world \"quoted\"","role":"user"}],"instructions":"Clean it. נקה.","max_output_tokens":16000,"model":"gpt-4.1-mini","store":false,"text":{"format":{"type":"json_object"}}})"},
      {sel(ProviderId::grok, "grok-4.3"), true, "/v1/chat/completions", "authorization", "Bearer xai-key",
       R"({"max_tokens":16000,)" + msgs +
           R"(,"model":"grok-4.3","reasoning_effort":"none","response_format":{"type":"json_object"},"temperature":0})"},
      {sel(ProviderId::grok, "grok-4.6"), true, "/v1/chat/completions", "authorization", "Bearer xai-key",
       R"({"max_tokens":16000,)" + msgs +
           R"(,"model":"grok-4.6","reasoning_effort":"low","response_format":{"type":"json_object"},"temperature":0})"},
      {sel(ProviderId::openrouter, "anthropic/claude-haiku-4.5"), true, "/api/v1/chat/completions", "authorization",
       "Bearer or-key",
       "{" + msgs +
           R"(,"model":"anthropic/claude-haiku-4.5","provider":{"require_parameters":true,"sort":"latency"},"reasoning":{"effort":"none"},"response_format":{"type":"json_object"}})"},
      {sel(ProviderId::openrouter, "mistralai/custom-x"), false, "/api/v1/chat/completions", "authorization",
       "Bearer or-key",
       "{" + msgs +
           R"(,"model":"mistralai/custom-x","provider":{"only":["deepinfra","groq"],"require_parameters":true,"sort":"latency"},"response_format":{"type":"json_object"}})"},
      {sel(ProviderId::gemini, "gemini-3.8-flash"), true, "/v1beta/models/gemini-3.8-flash:generateContent",
       "x-goog-api-key", "gm-key",
       R"({"contents":[{"parts":[{"text":"שלום world \"quoted\""}],"role":"user"}],"generationConfig":{"candidateCount":1,"maxOutputTokens":16000,"responseMimeType":"application/json","thinkingConfig":{"thinkingLevel":"low"}},"systemInstruction":{"parts":[{"text":"Clean it. נקה."}]}})"},
      {sel(ProviderId::gemini, "gemini-3.8-flash"), false, "/v1beta/models/gemini-3.8-flash:generateContent",
       "x-goog-api-key", "gm-key",
       R"({"contents":[{"parts":[{"text":"שלום world \"quoted\""}],"role":"user"}],"generationConfig":{"candidateCount":1,"maxOutputTokens":16000,"responseMimeType":"application/json","thinkingConfig":{"thinkingLevel":"medium"}},"systemInstruction":{"parts":[{"text":"Clean it. נקה."}]}})"},
      {sel(ProviderId::gemini, "gemini-custom-1"), true, "/v1beta/models/gemini-custom-1:generateContent",
       "x-goog-api-key", "gm-key",
       R"({"contents":[{"parts":[{"text":"שלום world \"quoted\""}],"role":"user"}],"generationConfig":{"candidateCount":1,"maxOutputTokens":16000,"responseMimeType":"application/json","thinkingConfig":{"thinkingBudget":0}},"systemInstruction":{"parts":[{"text":"Clean it. נקה."}]}})"},
  };
  EngineSetup setup;
  setup.custom = {{ProviderId::openrouter,
                   "mistralai/custom-x",
                   Reasoning::minimal,
                   Reasoning::provider_default,
                   {"deepinfra", "groq"},
                   {}},
                  {ProviderId::gemini, "gemini-custom-1", Reasoning::off, Reasoning::low, {}, {}}};
  auto engine = fake_engine(setup);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.selection.model + (row.fast ? " fast" : ""));
    text_fake().reset();
    auto text = engine->process_text_with_speed(row.selection, ins, in, row.fast, {});
    ASSERT_TRUE(text) << text.error().message;
    // The fake's model echoes what it was given.
    EXPECT_EQ(*text, (json::Value{{"text", in}}.dump()));
    auto sent = text_fake().requests(endpoint_of(row.selection.provider));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].target, row.target);
    EXPECT_EQ(sent[0].header(row.auth_header), row.auth_value);
    EXPECT_EQ(sent[0].header("content-type"), "application/json");
    EXPECT_EQ(sent[0].body, row.body);
  }
}

TEST_F(TextEngineRequests, FailedStatusesMapToTheirErrorsAndThrottlingCools) {
  struct Row {
    unsigned status;
    bool custom;
    ErrorCode code;
    bool retryable;
    std::string message;
    bool cools;
  };
  const std::string rejected = "Cleanup provider rejected the selected model or request.";
  const std::string custom_rejected =
      "The provider rejected this custom model or its reasoning setting. Check the model ID, or set its reasoning to "
      "Provider default in Modes → Manage custom models. The original transcript is available.";
  const std::string failed = "Cleanup provider request failed; the original transcript remains available.";
  const Row rows[] = {
      {400, false, ErrorCode::unsupported_capability, false, rejected, false},
      {404, false, ErrorCode::unsupported_capability, false, rejected, false},
      {422, false, ErrorCode::unsupported_capability, false, rejected, false},
      {404, true, ErrorCode::unsupported_capability, false, custom_rejected, false},
      {401, false, ErrorCode::authentication_failed, false, "Cleanup provider rejected the server credential.", false},
      {403, false, ErrorCode::authentication_failed, false, "Cleanup provider rejected the server credential.", false},
      {408, false, ErrorCode::provider_timeout, true, "Cleanup provider timed out; retry cleanup.", false},
      {504, false, ErrorCode::provider_timeout, true, "Cleanup provider timed out; retry cleanup.", false},
      {429, false, ErrorCode::rate_limited, true, "Cleanup provider rate limit reached; retry later.", true},
      {503, false, ErrorCode::provider_failed, true, failed, true},
      {500, false, ErrorCode::provider_failed, true, failed, false},
      {302, false, ErrorCode::provider_failed, true, failed, false},
  };
  EngineSetup setup;
  setup.custom = {{ProviderId::openrouter, "acme/custom-model", Reasoning::low, Reasoning::low, {}, {}}};
  for (auto provider : {ProviderId::openai, ProviderId::gemini, ProviderId::grok, ProviderId::openrouter}) {
    for (const auto& row : rows) {
      if (row.custom && provider != ProviderId::openrouter) continue;
      SCOPED_TRACE(std::string(provider_id_name(provider)) + " " + std::to_string(row.status));
      FakeClock clock;
      setup.clock = &clock;
      auto engine = fake_engine(setup);
      ModelSelection s = row.custom ? sel(provider, "acme/custom-model")
                                    : sel(provider, std::string(provider == ProviderId::openrouter ? "x-ai/grok-4.3"
                                                                : provider == ProviderId::gemini   ? "gemini-3.8-flash"
                                                                : provider == ProviderId::grok     ? "grok-4.6"
                                                                                                   : "gpt-4.1-mini"));
      text_fake().script(endpoint_of(provider), {.status = row.status, .body = R"({"error":{"code":1}})"});
      auto text = engine->process_text(s, "i", "x", {});
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().code, row.code);
      EXPECT_EQ(text.error().retryable, row.retryable);
      EXPECT_EQ(text.error().message, row.message);
      EXPECT_FALSE(text.error().retry_after_ms);
      EXPECT_EQ(engine->cooldown_remaining(s).has_value(), row.cools);
      if (row.cools) {
        EXPECT_EQ(*engine->cooldown_remaining(s), std::chrono::seconds(5));
      }
    }
  }
}

TEST_F(TextEngineRequests, RetryAfterSetsTheCoolDownAndACoolingModelIsNotAsked) {
  FakeClock clock;
  auto engine = clocked_engine(clock);
  const auto s = sel(ProviderId::openai, "gpt-4.1-mini");
  struct Row {
    std::string retry_after;
    std::chrono::seconds cools;
  };
  const Row rows[] = {{"120", std::chrono::seconds(120)},
                      {"+7", std::chrono::seconds(7)},
                      {"0", std::chrono::seconds(1)},
                      {"Sun, 06 Nov 1994 08:49:37 GMT", std::chrono::seconds(1)},
                      {"Tue, 14 Nov 2023 22:15:20 GMT", std::chrono::seconds(2)},  // the fake clock's now + 2 s
                      {"soon", std::chrono::seconds(5)},
                      {"999999999", std::chrono::seconds(86'400)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.retry_after);
    clock.advance(std::chrono::hours(48));  // every earlier cool-down is over
    clock.set_wall(1'700'000'118'000);      // Tue, 14 Nov 2023 22:15:18 GMT
    text_fake().reset();
    text_fake().script(TextEndpoint::openai_responses,
                       {.status = 429, .body = "{}", .headers = {{"retry-after", row.retry_after}}});
    auto text = engine->process_text(s, "i", "x", {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message, "Cleanup provider rate limit reached; retry later.");
    EXPECT_EQ(engine->cooldown_remaining(s), row.cools);
    // While it cools, the model is refused before anything is sent, even with an oversized input.
    auto cooling = engine->process_text(s, "i", std::string(600'000, 'x'), {});
    ASSERT_FALSE(cooling);
    EXPECT_EQ(cooling.error().code, ErrorCode::rate_limited);
    EXPECT_EQ(cooling.error().message, "This text model is cooling down; the configured fallback can answer.");
    EXPECT_EQ(text_fake().count(TextEndpoint::openai_responses), 1u);
  }
  // After the key is replaced, the model is no longer cooling: the cool-down belongs to the old key.
  std::string key = "sk-old";
  TextClientOptions options;
  options.clock = &clock;
  TextClient keyed(
      testing::fake_text_bases(), nullptr, [&](ProviderId) { return std::optional(key); }, nullptr, options);
  keyed.start_model_cooldown(cooldown_key(s, keyed.credential(s)), 60);
  EXPECT_TRUE(keyed.cooldown_remaining(s));
  key = "sk-new";
  EXPECT_FALSE(keyed.cooldown_remaining(s));
}

TEST_F(TextEngineRequests, CoolDownsClampReplaceAndEndAtTheirDeadline) {
  FakeClock clock;
  auto engine = clocked_engine(clock);
  const auto s = sel(ProviderId::grok, "grok-4.6");
  const auto key = cooldown_key(s, engine->credential(s));
  EXPECT_EQ(key, R"({"provider":"grok","model":"grok-4.6"}:)" + sha256_hex("Bearer xai-key"));
  engine->start_model_cooldown(key, 0);
  EXPECT_EQ(engine->cooldown_remaining(s), std::chrono::seconds(1));
  engine->start_model_cooldown(key, 100'000);
  EXPECT_EQ(engine->cooldown_remaining(s), std::chrono::seconds(86'400));
  engine->start_model_cooldown(key, 60);
  engine->start_model_cooldown(key, 5);
  EXPECT_EQ(engine->cooldown_remaining(s), std::chrono::seconds(5));
  clock.advance(std::chrono::seconds(5));
  EXPECT_FALSE(engine->cooldown_remaining(s));
  // Another engine keeps its own table.
  engine->start_model_cooldown(key, 30);
  EXPECT_FALSE(clocked_engine(clock)->cooldown_remaining(s));
}

TEST_F(TextEngineRequests, TopLevelErrorsInASuccessfulReply) {
  FakeClock clock;
  EngineSetup setup;
  setup.clock = &clock;
  struct Row {
    std::string body;
    ErrorCode code;
    bool cools;
  };
  const Row rows[] = {
      {R"({"error":{"code":429,"message":"busy"}})", ErrorCode::rate_limited, true},
      {R"({"error":{"code":"429"}})", ErrorCode::provider_failed, false},
      {R"({"error":{"code":401}})", ErrorCode::authentication_failed, false},
      {R"({"error":{"code":403}})", ErrorCode::authentication_failed, false},
      {R"({"error":{"code":408}})", ErrorCode::provider_timeout, false},
      {R"({"error":{"code":504}})", ErrorCode::provider_timeout, false},
      {R"({"error":{"code":-429}})", ErrorCode::provider_failed, false},
      {R"({"error":"overloaded"})", ErrorCode::provider_failed, false},
      {R"({"error":null,"choices":[]})", ErrorCode::provider_failed, false},
  };
  const auto s = sel(ProviderId::openrouter, "inception/mercury-2.5");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    auto engine = fake_engine(setup);
    text_fake().script(TextEndpoint::openrouter_chat, {.status = 200, .body = row.body});
    auto text = engine->process_text(s, "i", "x", {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, row.code);
    EXPECT_TRUE(text.error().retryable);
    EXPECT_EQ(text.error().message, "The text provider could not finish; the original is retained.");
    EXPECT_EQ(engine->cooldown_remaining(s),
              row.cools ? std::optional(TextEngine::Duration(std::chrono::seconds(5))) : std::nullopt);
  }
}

// A chat reply whose body is exactly `size` bytes.
std::string chat_reply_of_size(std::size_t size) {
  auto shell = TextModelsFake::chat_reply("");
  auto padded = TextModelsFake::chat_reply(std::string(size - shell.size(), 'a'));
  EXPECT_EQ(padded.size(), size);
  return padded;
}

TEST_F(TextEngineRequests, ReplyBodiesAreCappedAndBrokenRepliesFail) {
  EngineSetup setup;
  setup.request_timeout = std::chrono::milliseconds(1500);
  auto engine = fake_engine(setup);
  const auto s = sel(ProviderId::grok, "grok-4.6");
  const std::string malformed =
      "Cleanup returned incomplete, blocked or malformed output. The original transcript is available.";
  struct Row {
    std::string name;
    TextScript script;
    std::optional<ErrorCode> code;  // none: accepted
    std::string message;
  };
  const Row rows[] = {
      {"chunked, exactly the cap", {.body = chat_reply_of_size(1'000'000), .chunked = true}, std::nullopt, ""},
      {"chunked, one byte over",
       {.body = chat_reply_of_size(1'000'001), .chunked = true},
       ErrorCode::invalid_provider_response,
       malformed},
      // Refused from the head alone: the body never comes.
      {"declared over the cap",
       {.body = "{}", .declared_length = 1'000'001, .hang_after_head = true},
       ErrorCode::invalid_provider_response,
       malformed},
      {"not JSON", {.body = "<html>busy</html>"}, ErrorCode::invalid_provider_response, malformed},
      {"cut short",
       {.body = TextModelsFake::chat_reply("{\"text\":\"hi\"}"), .cut_after = 20},
       ErrorCode::provider_failed,
       "Cleanup could not contact its provider. The original transcript is available."},
      {"slow past the time-out",
       {.body = chat_reply_of_size(300'000), .chunked = true, .chunk_delay = std::chrono::milliseconds(600)},
       ErrorCode::provider_timeout,
       "Cleanup request timed out. The original transcript is available."},
      {"no head before the time-out",
       {.delay = std::chrono::milliseconds(3000)},
       ErrorCode::provider_timeout,
       "Cleanup request timed out. The original transcript is available."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    text_fake().script(TextEndpoint::xai_chat, row.script);
    auto started = std::chrono::steady_clock::now();
    auto text = engine->process_text(s, "i", "x", {});
    if (!row.code) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(text->size(), 1'000'000 - TextModelsFake::chat_reply("").size());
      continue;
    }
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, *row.code);
    EXPECT_EQ(text.error().message, row.message);
    EXPECT_TRUE(text.error().retryable);
    if (row.script.hang_after_head) {
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    }
  }
}

// A key check reads each host's model list (OpenRouter: its key) as the real hosts answer it: a
// stored key is accepted, another is refused, Gemini's refusal included.
TEST_F(TextEngineRequests, KeyChecksAreAnsweredForEveryHost) {
  text_fake().accept_keys({"good"});
  auto& f = text_fake();
  const ProviderBaseAddresses bases{f.openai_base(), f.gemini_base(), f.xai_base(), f.openrouter_base()};
  for (auto provider : {ProviderId::openai, ProviderId::gemini, ProviderId::grok, ProviderId::openrouter}) {
    EXPECT_EQ(send_key_check(provider, "good", bases, {}), CheckOutcome::accepted) << provider_id_name(provider);
    EXPECT_EQ(send_key_check(provider, "bad", bases, {}), CheckOutcome::rejected) << provider_id_name(provider);
  }
}

TEST_F(TextEngineRequests, CheapRefusalsComeBeforeAnythingIsSent) {
  EngineSetup setup;
  setup.limits.device_work_concurrency = 1;
  setup.limits.work_concurrency = 1;
  auto engine = fake_engine(setup);
  const auto s = sel(ProviderId::openai, "gpt-4.1-mini");
  // Exactly 512 KiB together is accepted; one byte more is refused.
  EXPECT_TRUE(engine->process_text(s, std::string(100, 'i'), std::string(524'288 - 100, 'x'), {}));
  auto big = engine->process_text(s, std::string(100, 'i'), std::string(524'289 - 100, 'x'), {});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, ErrorCode::invalid_request);
  EXPECT_EQ(big.error().message, "Text processing input exceeds 512 KiB; original text is retained.");

  struct Row {
    ModelSelection selection;
    ErrorCode code;
    std::string message;
  };
  const std::string unsupported = "Choose a supported text-processing model.";
  const Row rows[] = {
      // Ids that would change the address are refused before any address is built.
      {sel(ProviderId::gemini, "a/../b"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::gemini, "x?y"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::gemini, "%2e%2e"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::openrouter, "a/../b"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::openai, "x?y"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::grok, "%2e%2e"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::openrouter, "gpt-4.1-mini"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::openai, "GPT-4.1-mini"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::local, "unknown-local"), ErrorCode::unsupported_capability, unsupported},
      {sel(ProviderId::local, "qwen3-4b-instruct-2507-q4"), ErrorCode::provider_unavailable,
       "Download and verify the local text model in Settings → Models."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.selection.model);
    auto text = engine->process_text(row.selection, "i", "x", {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, row.code);
    EXPECT_EQ(text.error().message, row.message);
  }
  EXPECT_EQ(text_fake().requests().size(), 1u);  // only the accepted 512 KiB request

  setup.keys.erase(ProviderId::openai);
  setup.keys[ProviderId::grok] = "  \t ";
  setup.keys[ProviderId::gemini] = "key-with-é";
  auto keyless = fake_engine(setup);
  for (const auto& selection : {s, sel(ProviderId::grok, "grok-4.6"), sel(ProviderId::gemini, "gemini-3.8-flash")}) {
    auto text = keyless->process_text(selection, "i", "x", {});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, ErrorCode::provider_unavailable);
    EXPECT_FALSE(text.error().retryable);
    EXPECT_EQ(text.error().message,
              "Configure the selected cleanup provider key on the server. The original transcript is available.");
  }
  setup = {};
  setup.with_client = false;
  auto clientless = fake_engine(setup);
  auto text = clientless->process_text(s, "i", "x", {});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, ErrorCode::provider_unavailable);
  EXPECT_EQ(text.error().message, "Cleanup HTTP client could not initialize.");
  EXPECT_EQ(text_fake().requests().size(), 1u);
}

TEST_F(TextEngineRequests, CapacityIsTakenWithoutWaiting) {
  auto slots = create_scoped_work_slots(create_work_slots(Limits{.work_concurrency = 2, .device_work_concurrency = 1}));
  auto taken = take_text_capacity(slots);
  ASSERT_TRUE(taken);
  auto device_busy = take_text_capacity(slots);
  ASSERT_FALSE(device_busy);
  EXPECT_EQ(device_busy.error().message, "Device processing is busy; retry from saved audio/text.");
  taken = std::unexpected(device_busy.error());  // gives both slots back

  auto server = slots.parent->server_work.try_acquire(2);
  auto server_busy = take_text_capacity(slots);
  ASSERT_FALSE(server_busy);
  EXPECT_EQ(server_busy.error().message, "Server processing is busy; retry from saved audio/text.");
  EXPECT_EQ(slots.device_work->available(), 1u);  // the device slot went back
  server.reset();

  auto one_server = slots.parent->server_work.try_acquire(1);
  slots.parent->pending_jobs->store(1);
  auto queued = take_text_capacity(slots);
  ASSERT_FALSE(queued);
  EXPECT_EQ(queued.error().code, ErrorCode::rate_limited);
  EXPECT_TRUE(queued.error().retryable);
  EXPECT_EQ(queued.error().message, "Text processing is waiting for queued transcription capacity.");
  one_server.reset();
  EXPECT_TRUE(take_text_capacity(slots));  // two free server slots serve text despite the queue
}

TEST_F(TextEngineRequests, RepliesOfEachHostAreReadStrictly) {
  struct Row {
    ProviderId provider;
    std::string reply;
    std::optional<std::string> text;  // none: malformed
  };
  const auto message = [](const char* t) {
    return std::string(R"({"type":"message","content":[{"type":"output_text","text":")") + t + "\"}]}";
  };
  const Row rows[] = {
      {ProviderId::openai,
       R"({"status":"completed","output":[{"type":"reasoning"},)" + message("A") + "," + message("B") + "]}", "AB"},
      {ProviderId::openai, R"({"status":"incomplete","output":[)" + message("A") + "]}", std::nullopt},
      {ProviderId::openai, R"({"status":"completed","output":[{"type":"web_search"}]})", std::nullopt},
      {ProviderId::openai,
       R"({"status":"completed","output":[{"type":"message","content":[{"type":"refusal","text":"no"}]}]})",
       std::nullopt},
      {ProviderId::openai, R"({"status":"completed","output":[]})", std::nullopt},  // empty text
      {ProviderId::grok, R"({"choices":[{"finish_reason":"stop","message":{"content":"```json\n{}\n```"}}]})",
       "```json\n{}\n```"},
      {ProviderId::openrouter,
       R"({"choices":[{"finish_reason":"stop","message":{"content":" ```json\n{\"text\":\"שלום\"}\n``` "}}]})",
       R"({"text":"שלום"})"},
      {ProviderId::grok, R"({"choices":[{"finish_reason":"length","message":{"content":"x"}}]})", std::nullopt},
      {ProviderId::grok,
       R"({"choices":[{"finish_reason":"stop","message":{"content":"x"}},{"finish_reason":"stop","message":{"content":"y"}}]})",
       std::nullopt},
      {ProviderId::grok, R"({"choices":[{"finish_reason":"stop","message":{"content":null}}]})", std::nullopt},
      {ProviderId::gemini,
       R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"plan","thought":true},{"text":"A"},{"text":"B"}]}}]})",
       "AB"},
      {ProviderId::gemini, R"({"candidates":[{"finishReason":"MAX_TOKENS","content":{"parts":[{"text":"A"}]}}]})",
       std::nullopt},
      {ProviderId::gemini,
       R"({"promptFeedback":{"blockReason":"SAFETY"},"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"A"}]}}]})",
       std::nullopt},
      {ProviderId::gemini, R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"inlineData":{}}]}}]})",
       std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    auto text = read_provider_reply(row.provider, *json::parse_strict(row.reply));
    if (row.text) {
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, *row.text);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().code, ErrorCode::invalid_provider_response);
      EXPECT_TRUE(text.error().retryable);
    }
  }
  const std::pair<std::string, std::string> fences[] = {
      {"```json\n{\"a\":1}\n```", "{\"a\":1}"},
      {"```\n{\"a\":1}```", "{\"a\":1}"},
      {" ```json{\"a\":1} ", " ```json{\"a\":1} "},  // opens a fence, never closes it: unchanged, untrimmed
      {"```json``", "```json``"},                    // fewer than 3 bytes after the opening
      {"```json```", ""},
      {" plain ", " plain "},
      {"```json\n\n```", ""},
  };
  for (const auto& [in, out] : fences) EXPECT_EQ(strip_json_fence(in), out) << in;
}

TEST_F(TextEngineRequests, UsageGoesToTheCallersRecord) {
  auto engine = fake_engine();
  TextUsage d;
  // Made on a thread of its own, as the model calls of a writing mode are.
  ApiResult<std::string> text;
  std::thread([&] {
    text = engine->process_text(sel(ProviderId::openrouter, "x-ai/grok-4.3"), "i", "x", {}, &d);
  }).join();
  ASSERT_TRUE(text);
  EXPECT_TRUE(d.first_response_ms);
  EXPECT_TRUE(d.response_complete_ms);
  EXPECT_EQ(d.input_tokens, 12u);
  EXPECT_EQ(d.output_tokens, 7u);
  EXPECT_EQ(d.thought_tokens, 0u);
  EXPECT_EQ(d.served_by, "FakeHost");

  TextUsage g;
  ASSERT_TRUE(engine->process_text(sel(ProviderId::gemini, "gemini-3.8-flash"), "i", "x", {}, &g));
  EXPECT_EQ(g.input_tokens, 12u);
  EXPECT_EQ(g.thought_tokens, 3u);
  EXPECT_FALSE(g.served_by);

  // The first pointer that exists decides, even when its value is unusable.
  TextUsage u;
  read_token_usage({}, {}, *json::parse_strict(R"({"usage":{"input_tokens":"9","prompt_tokens":4},"provider":""})"), u);
  EXPECT_FALSE(u.input_tokens);
  EXPECT_FALSE(u.served_by);
  // A request given no record measures for nobody.
  EXPECT_TRUE(engine->process_text(sel(ProviderId::openai, "gpt-4.1-mini"), "i", "x", {}));
}

TEST_F(TextEngineRequests, WarmUpsOpenConnectionsWithoutQueueing) {
  EngineSetup setup;
  setup.custom = {{ProviderId::openrouter, "acme/custom-model", Reasoning::low, Reasoning::low, {}, {}},
                  {ProviderId::openai, "ft:gpt-4o:acme", Reasoning::low, Reasoning::low, {}, {}}};
  auto engine = fake_engine(setup);
  for (int i = 0; i < 5; ++i)
    text_fake().script(TextEndpoint::warmup, {.status = 200, .body = "{}", .delay = std::chrono::milliseconds(700)});
  for (int i = 0; i < 5; ++i) engine->warm_provider_connection(sel(ProviderId::grok, "grok-4.6"));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(text_fake().count(TextEndpoint::warmup), 4u);

  text_fake().reset();
  engine->warm_provider_connection(sel(ProviderId::openrouter, "acme/custom-model"));
  engine->warm_provider_connection(sel(ProviderId::openai, "ft:gpt-4o:acme"));
  engine->warm_provider_connection(sel(ProviderId::gemini, "gemini-3.8-flash"));
  engine->warm_provider_connection(sel(ProviderId::grok, "not-a-model"));  // neither built in nor custom
  engine->warm_provider_connection(sel(ProviderId::local, "qwen3-4b-instruct-2507-q4"));
  quorin::testing::eventually([&] { return text_fake().count(TextEndpoint::warmup) >= 3; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> targets;
  for (const auto& r : text_fake().requests()) {
    EXPECT_EQ(r.method, "GET");
    targets.push_back(r.target + " " +
                      (r.target.starts_with("/v1beta") ? r.header("x-goog-api-key") : r.header("authorization")));
  }
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets,
            (std::vector<std::string>{"/api/v1/key Bearer or-key", "/v1/models/ft%3Agpt-4o%3Aacme Bearer sk-openai",
                                      "/v1beta/models/gemini-3.8-flash gm-key"}));
  // Without a key nothing is sent.
  setup.keys.clear();
  text_fake().reset();
  fake_engine(setup)->warm_provider_connection(sel(ProviderId::grok, "grok-4.6"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(text_fake().requests().size(), 0u);
}

TEST_F(TextEngineRequests, CredentialsAndTheModelList) {
  struct Row {
    ProviderId provider;
    std::optional<std::string> key;
    std::optional<std::string> credential;
  };
  const Row rows[] = {
      {ProviderId::openai, "  sk-1 \n", "Bearer sk-1"}, {ProviderId::openrouter, "\u00A0or-1\u3000", "Bearer or-1"},
      {ProviderId::grok, "xai", "Bearer xai"},          {ProviderId::gemini, " gm-1 ", "gm-1"},
      {ProviderId::gemini, " \t\n", std::nullopt},      {ProviderId::openai, std::nullopt, std::nullopt},
      {ProviderId::openai, "sk-é", std::nullopt},       {ProviderId::openai, "sk\x01x", std::nullopt},
      {ProviderId::openai, "sk\x7fx", std::nullopt},    {ProviderId::local, "anything", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(bearer_header(row.provider, row.key), row.credential) << row.key.value_or("-");

  EngineSetup setup;
  setup.keys = {};
  auto options = fake_engine(setup)->cloud_text_models();
  ASSERT_EQ(options.size(), 10u);
  for (const auto& o : options) {
    EXPECT_FALSE(o.configured);
    EXPECT_FALSE(o.custom);
  }
  setup.keys = {{ProviderId::gemini, "gm"}};
  setup.custom = {{ProviderId::openrouter, "acme/x", Reasoning::off, Reasoning::high, {}, {}}};
  options = fake_engine(setup)->cloud_text_models();
  ASSERT_EQ(options.size(), 11u);
  json::Writer w;
  w.begin_array();
  for (const auto& o : options) o.write(w);
  w.end_array();
  auto list = *json::parse_strict(w.str());
  EXPECT_EQ(
      list[2].dump(),
      R"({"configured":true,"execution_location":"cloud","selection":{"model":"gemini-3.8-flash","provider":"gemini"}})");
  json::Writer last;
  options.back().write(last);
  EXPECT_EQ(
      last.str(),
      R"({"selection":{"provider":"openrouter","model":"acme/x"},"configured":false,"execution_location":"cloud","custom":{"fast":"off","balanced":"high"}})");
  EXPECT_EQ(model_path_segment("a/../b x?y%2e:é"), "a%2F..%2Fb%20x%3Fy%252e%3A%C3%A9");
}

TEST_F(TextEngineRequests, BaseAddressesAcceptOnlyHttpsOrTheLoopbackAddress) {
  auto bases = text_bases(testing::config_of({{"QUORIN_OPENAI_BASE_URL", "http://127.0.0.1:9"},
                                              {"QUORIN_GEMINI_BASE_URL", "http://localhost:9"},
                                              {"QUORIN_XAI_BASE_URL", "http://10.0.0.1:9"},
                                              {"QUORIN_OPENROUTER_BASE_URL", "https://router.example"}}));
  EXPECT_EQ(bases.openai, "http://127.0.0.1:9/v1");
  EXPECT_EQ(bases.gemini, "");
  EXPECT_EQ(bases.xai, "");
  EXPECT_EQ(bases.openrouter, "https://router.example/api/v1");
}

}  // namespace
}  // namespace quorin::api
