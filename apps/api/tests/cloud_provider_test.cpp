// The cloud members themselves: keys and credentials, service addresses, the refusals made
// before any audio is read, model availability, the uploaded-file memory and the provider set.
#include <atomic>

#include <gtest/gtest.h>

#include "cloud_support.h"
#include "config_support.h"
#include "jobs/service_context.h"
#include "latency/registry.h"
#include "providers/cloud/errors.h"
#include "service/service.h"

namespace quorin::api::testing {
namespace {

TEST(CloudKeyTest, MembersAskTheirKeySourceAtEveryUseAndTrimIt) {
  auto environment = config_of({{"OPENAI_API_KEY", " sk-env "}, {"XAI_API_KEY", "\t"}});
  auto set =
      cloud::cloud_providers(ServiceConfig{}, [&](ProviderId p) { return environment_provider_key(environment, p); });
  ASSERT_EQ(set.size(), 3u);
  EXPECT_TRUE(set[0]->status().configured);
  EXPECT_FALSE(set[1]->status().configured);
  EXPECT_FALSE(set[2]->status().configured);
  // added after the set was built
  environment = config_of({{"OPENAI_API_KEY", " sk-env "}, {"GEMINI_API_KEY", "sk-later"}, {"XAI_API_KEY", "\t"}});
  EXPECT_TRUE(set[1]->status().configured);
  environment = config_of({});
  EXPECT_FALSE(set[1]->status().configured);

  std::string key = "\xC2\xA0sk-abc \n";  // an injected source may hand out untrimmed text
  cloud::CloudProvider member(
      ProviderId::openai, [&](ProviderId) { return std::optional(key); }, "https://example.test/v1");
  EXPECT_EQ(member.current_key(), "sk-abc");
  key = "\xE3\x80\x80 ";
  EXPECT_EQ(member.current_key(), std::nullopt);
}

TEST(CloudKeyTest, CredentialHeadersPerProvider) {
  auto bearer = cloud::provider_auth_header(ProviderId::grok, "sk-1");
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->value(), "Bearer sk-1");
  Sha256 h;
  h.update(std::string_view("sk-1"));
  EXPECT_EQ(bearer->key_digest(), h.finish());
  EXPECT_EQ(cloud::provider_auth_header(ProviderId::gemini, "sk-1")->value(), "sk-1");
  EXPECT_EQ(cloud::auth_header_name(ProviderId::gemini), "x-goog-api-key");
  EXPECT_EQ(cloud::auth_header_name(ProviderId::openai), "authorization");
  for (std::string bad : {"sk\t1", "sk\n1", "sk-\xC3\xA9", "sk\x7F"})
    EXPECT_FALSE(cloud::provider_auth_header(ProviderId::openai, bad)) << bad;
  EXPECT_FALSE(cloud::provider_auth_header(ProviderId::openai, std::nullopt));
}

TEST(CloudAddressTest, BaseAddressesComeFromTheEnvironmentOnlyWhenSafe) {
  const auto none = config_of({});
  EXPECT_EQ(cloud::cloud_base_address(none, ProviderId::openai).value(), "https://api.openai.com/v1");
  EXPECT_EQ(cloud::cloud_base_address(none, ProviderId::gemini).value(),
            "https://generativelanguage.googleapis.com/v1beta");
  EXPECT_EQ(cloud::cloud_base_address(none, ProviderId::grok).value(), "https://api.x.ai/v1");
  struct Case {
    std::string value;
    std::optional<std::string> base;
  } cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1"},
      {"http://localhost:9/", "http://localhost:9/v1"},
      {"https://proxy.example.test", "https://proxy.example.test/v1"},
      {"http://example.test", std::nullopt},
      {"http://127.0.0.1:8080/v1", std::nullopt},
      {"https://user:pw@proxy.example.test", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
      {"127.0.0.1:8080", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = cloud::cloud_base_address(config_of({{"QUORIN_XAI_BASE_URL", c.value}}), ProviderId::grok);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.base) << c.value;
  }
  // A member with an address that may not carry keys has no client and refuses to transcribe.
  TestKeys keys;
  cloud::CloudProvider member(ProviderId::openai, keys.source(), "http://example.test/v1");
  EXPECT_FALSE(member.has_client());
  TempDir dir;
  auto t = member.transcribe(saved_recording(dir.path(), mp3_bytes(100)),
                             speech_options(ProviderId::openai, "whisper-1"), {});
  EXPECT_EQ(t.error(), ApiError::permanent(ErrorCode::provider_unavailable, "Cloud HTTP client could not initialize."));
}

class CloudCheckTest : public ::testing::Test {
 protected:
  ApiResult<cloud::AudioFormat> check(ProviderId p, TranscriptionOptions o, RecordingMetadata m = metadata_for(10)) {
    cloud::CloudProvider member(p, keys.source(), "https://example.test" + api_path(p));
    return member.check_cloud_request(m, o);
  }
  TestKeys keys;
};

TEST_F(CloudCheckTest, RefusalsBeforeAnyAudioIsRead) {
  const auto hints_error =
      ApiError::permanent(ErrorCode::invalid_request,
                          "Vocabulary hints must be short, nonempty single-line terms without angle "
                          "brackets (128 terms / 8000 bytes maximum).");
  const auto xai_error = ApiError::permanent(ErrorCode::invalid_request,
                                             "xAI vocabulary supports at most 100 keyterms of 50 characters each.");
  auto translate = speech_options(ProviderId::openai, "whisper-1");
  translate.output_language = OutputLanguage::translate(TextLanguage::en);
  auto capturing = metadata_for(10);
  capturing.capture_state = CaptureState::capturing;
  auto interrupted = metadata_for(10);
  interrupted.capture_state = CaptureState::interrupted;
  auto ogg = metadata_for(10);
  ogg.mime_type = "audio/ogg";

  EXPECT_EQ(check(ProviderId::openai, speech_options(ProviderId::openai, "Whisper-1")).error(),
            cloud::unsupported_model_error());
  EXPECT_EQ(check(ProviderId::openai, speech_options(ProviderId::gemini, "gemini-3.8-flash")).error(),
            cloud::unsupported_model_error());
  EXPECT_EQ(check(ProviderId::openai, translate).error().message,
            "Cloud transcription currently preserves speech; translation is not implemented.");
  EXPECT_EQ(check(ProviderId::openai, speech_options(ProviderId::openai, "whisper-1"), capturing).error(),
            ApiError::transient(ErrorCode::audio_not_saved, "Finalize saved audio before transcription."));
  EXPECT_TRUE(check(ProviderId::openai, speech_options(ProviderId::openai, "whisper-1"), interrupted));
  EXPECT_EQ(check(ProviderId::grok, speech_options(ProviderId::grok, "grok-voice-transcribe-2.0", InputLanguage::mixed))
                .error()
                .message,
            "xAI does not publish Hebrew support; select another provider for Hebrew or mixed speech.");
  EXPECT_EQ(check(ProviderId::grok, speech_options(ProviderId::grok, "grok-voice-transcribe-2.0"), ogg).error(),
            cloud::unsupported_mime_error());
  EXPECT_EQ(check(ProviderId::gemini, speech_options(ProviderId::gemini, "gemini-3.8-flash"), ogg)->mime_type,
            "audio/ogg");

  auto full_total = std::vector<std::string>(64, std::string(63, 'x'));
  full_total.resize(128, std::string(62, 'y'));
  auto over_total = std::vector<std::string>(32, std::string(250, 'x'));
  over_total.push_back("y");
  struct Case {
    ProviderId provider;
    std::vector<std::string> hints;
    std::optional<ApiError> error;
  } cases[] = {
      {ProviderId::grok, std::vector<std::string>(100, std::string(50, 'x')), std::nullopt},
      {ProviderId::grok, std::vector<std::string>(101, "x"), xai_error},
      {ProviderId::grok, {std::string(51, 'x')}, xai_error},
      {ProviderId::grok, {"\xD7\xA9" + std::string(49, 'x')}, std::nullopt},  // 50 characters, 51 bytes
      {ProviderId::openai, full_total, std::nullopt},                         // 128 hints, 8000 bytes
      {ProviderId::openai, std::vector<std::string>(129, "x"), hints_error},
      {ProviderId::gemini, std::vector<std::string>(32, std::string(250, 'x')), std::nullopt},  // 8000 bytes
      {ProviderId::gemini, over_total, hints_error},                                            // 8001 bytes
      {ProviderId::openai, {std::string(257, 'x')}, hints_error},
      {ProviderId::openai, {"   "}, hints_error},
      {ProviderId::openai, {"line\nbreak"}, hints_error},
      {ProviderId::gemini, {"<tag>"}, hints_error},
  };
  for (const auto& c : cases) {
    auto got = check(c.provider, speech_options(c.provider, default_model(c.provider), InputLanguage::en, c.hints));
    if (c.error)
      EXPECT_EQ(got.error(), *c.error) << provider_id_name(c.provider) << " " << c.hints.size();
    else
      EXPECT_TRUE(got) << provider_id_name(c.provider) << " " << c.hints.size() << " " << got.error().message;
  }
}

TEST(CloudMemberTest, OperationsOtherThanTranscription) {
  TestKeys keys;
  cloud::CloudProvider member(ProviderId::gemini, keys.source(), "https://example.test/v1beta");
  auto status = member.status();
  EXPECT_EQ(status.execution_location, ExecutionLocation::cloud);
  EXPECT_EQ(status.provider, ProviderId::gemini);
  EXPECT_TRUE(status.configured);
  EXPECT_FALSE(status.ready);
  EXPECT_TRUE(member.ready_for_retry());
  TempDir dir;
  EXPECT_EQ(member.preview(saved_recording(dir.path(), "x"), {}, {}).error(),
            ApiError::permanent(ErrorCode::not_implemented, "Live preview has not been implemented."));
  struct Case {
    ErrorCode code;
    bool retryable;
    bool retry;
  } cases[] = {
      {ErrorCode::provider_failed, true, true},
      {ErrorCode::provider_failed, false, false},
      {ErrorCode::rate_limited, true, true},
      {ErrorCode::provider_timeout, true, true},
      {ErrorCode::invalid_provider_response, true, false},
      {ErrorCode::storage_failed, true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(member.should_retry(c.retryable ? ApiError::transient(c.code, "x") : ApiError::permanent(c.code, "x")),
              c.retry)
        << error_code_name(c.code);
}

TEST(CloudMemberTest, SelectionAvailability) {
  TestKeys keys;
  auto none = [](ProviderId) -> std::optional<std::string> { return std::nullopt; };
  cloud::LocalModelLookup local = [](std::string_view id) -> std::optional<bool> {
    if (id == "small") return true;
    if (id == "large" || id == "parakeet-tdt-0-6b-v3") return false;
    return std::nullopt;
  };
  using A = cloud::SelectionAvailability;
  struct Case {
    ModelSelection selection;
    bool with_key;
    A expected;
  } cases[] = {
      {{ProviderId::openai, "gpt-4o-transcribe"}, true, A::available},
      {{ProviderId::openai, "GPT-4o-transcribe"}, true, A::unknown_model},
      {{ProviderId::gemini, "gemini-3.8-pro"}, true, A::unknown_model},
      {{ProviderId::grok, "grok-voice-transcribe-2.0"}, false, A::missing_key},
      {{ProviderId::openrouter, "anything"}, true, A::unsupported},
      {{ProviderId::local, "small"}, false, A::available},
      {{ProviderId::local, "large"}, false, A::model_not_installed},
      {{ProviderId::local, "parakeet-tdt-0-6b-v3"}, false, A::unsupported},
      {{ProviderId::local, "unknown"}, false, A::unknown_model},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cloud::selection_availability(c.with_key ? keys.source() : cloud::KeySource(none), c.selection, local),
              c.expected)
        << c.selection.model;
}

TEST(CloudMemberTest, UploadedFileMemoryKeepsEightFreshEntries) {
  cloud::UploadedFileMemory memory;
  using T = cloud::UploadedFileMemory::Time;
  T t0{std::chrono::hours(100)};
  auto key = [](std::uint8_t i) {
    cloud::Digest d{};
    d[0] = i;
    return d;
  };
  for (std::uint8_t i = 0; i < 8; ++i)
    memory.remember(key(i), t0 + std::chrono::seconds(i + 1), json::Value{{"name", "files/a"}, {"extra", 1}}, t0);
  EXPECT_EQ(memory.find(key(0))->file, (json::Value{{"name", "files/a"}, {"state", nullptr}, {"uri", nullptr}}));
  memory.remember(key(3), t0, json::Value::object(), t0);  // replaces, drops nothing
  EXPECT_EQ(memory.size(), 8u);
  EXPECT_EQ(memory.find(key(3))->stored_at, t0);
  memory.remember(key(8), t0 + std::chrono::seconds(9), json::Value::object(), t0);  // the earliest goes
  EXPECT_EQ(memory.size(), 8u);
  EXPECT_TRUE(memory.find(key(0)));
  EXPECT_FALSE(memory.find(key(3)));
  // Entries 47 hours old age out at the next store.
  memory.remember(key(9), t0, json::Value::object(), t0 + std::chrono::seconds(169'200 + 1));
  EXPECT_EQ(memory.size(), 8u);  // the entry stored at t0 + 1 s is exactly 47 hours old
  EXPECT_FALSE(memory.find(key(0)));
  memory.remember(key(9), t0, json::Value::object(), t0 + std::chrono::seconds(169'200 + 10));
  EXPECT_EQ(memory.size(), 1u);
}

TEST(CloudMemberTest, TheProviderSetIsOpenAiGeminiXaiThenLocal) {
  auto set = new_transcription_providers(
      ServiceConfig{},
      [](ProviderId p) { return p == ProviderId::openai ? std::optional<std::string>("sk-x") : std::nullopt; },
      LocalEngineSource{}, nullptr, std::make_shared<LatencyRegistry>());
  ASSERT_EQ(set.size(), 4u);
  std::vector<ProviderId> ids;
  for (const auto& p : set) {
    ids.push_back(p->id());
    EXPECT_EQ(p->status().provider, p->id());
  }
  EXPECT_EQ(ids,
            (std::vector<ProviderId>{ProviderId::openai, ProviderId::gemini, ProviderId::grok, ProviderId::local}));
  EXPECT_TRUE(set[0]->status().configured);
  EXPECT_FALSE(set[0]->status().ready);
  EXPECT_FALSE(set[1]->status().configured);
  EXPECT_EQ(set[3]->status().execution_location, ExecutionLocation::self_hosted_server);
  EXPECT_FALSE(find_provider(set, ProviderId::openrouter));
}

// Each read of a key may ask the keyring over the session bus; finding a provider, which every
// step of a dictation does, must not.
TEST(CloudMemberTest, FindingAProviderReadsNoKey) {
  std::atomic<int> reads{0};
  auto set = new_transcription_providers(
      ServiceConfig{},
      [&](ProviderId) -> std::optional<std::string> {
        ++reads;
        return "sk-x";
      },
      LocalEngineSource{}, nullptr, std::make_shared<LatencyRegistry>());
  EXPECT_EQ(find_provider(set, ProviderId::local), set.back());
  EXPECT_EQ(find_provider(set, ProviderId::grok), set[2]);
  EXPECT_EQ(reads.load(), 0);
  EXPECT_FALSE(has_verified_provider(set, ProviderId::grok));
  EXPECT_EQ(reads.load(), 1);
}

}  // namespace
}  // namespace quorin::api::testing
