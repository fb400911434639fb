// Cloud transcription against the loopback fake: the exact request of each service, the
// transcript, the mapping of every refusal, Retry-After, time-outs and cancellation.
#include <gtest/gtest.h>

#include <thread>

#include "cloud_support.h"
#include "providers/cloud/gemini_request.h"
#include "test_support.h"

namespace quorin::api::testing {
namespace {

constexpr ProviderId kCloudProviders[] = {ProviderId::openai, ProviderId::gemini, ProviderId::grok};

Endpoint endpoint_of(ProviderId p) {
  return p == ProviderId::openai   ? Endpoint::openai_transcription
         : p == ProviderId::gemini ? Endpoint::gemini_generate
                                   : Endpoint::xai_stt;
}

class CloudRequestsTest : public ::testing::Test {
 protected:
  RecordingAudioSource mp3(std::size_t n = 4000) { return saved_recording(dir.path() / "rec", mp3_bytes(n)); }
  ApiResult<Transcript> run(ProviderId p, const RecordingAudioSource& audio, const TranscriptionOptions& options,
                            cloud::CloudProviderOptions extra = {}) {
    return member_at(fake, p, keys, std::move(extra))->transcribe(audio, options, {});
  }

  TempDir dir;
  CloudFake fake;
  TestKeys keys;
};

TEST_F(CloudRequestsTest, OpenAiWhisperSendsFileModelFormatLanguageAndHintsAsPrompt) {
  auto audio = mp3();
  fake.set_transcript("שלום world");
  auto options = speech_options(ProviderId::openai, "whisper-1", InputLanguage::he, {"Quorin", "Varnex"});
  auto t = run(ProviderId::openai, audio, options);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->raw_text, "שלום world");
  EXPECT_EQ(t->selection, options.selection);
  EXPECT_EQ(t->execution_location, ExecutionLocation::cloud);
  EXPECT_EQ(t->input_language, InputLanguage::he);
  EXPECT_FALSE(t->output_language.is_translate());

  auto reqs = fake.requests(Endpoint::openai_transcription);
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/audio/transcriptions");
  EXPECT_EQ(r.header("authorization"), "Bearer sk-test-key");
  EXPECT_TRUE(r.header("content-type").starts_with("multipart/form-data; boundary="));
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  EXPECT_FALSE(r.has_header("expect"));
  using F = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(text_fields(r), (F{{"file", "<file recording.mp3>"},
                               {"model", "whisper-1"},
                               {"response_format", "json"},
                               {"language", "he"},
                               {"prompt", "Quorin, Varnex"}}));
  EXPECT_EQ(field(r, "file")->content_type, "audio/mpeg");
  EXPECT_EQ(field(r, "file")->value, read_bytes(audio.audio_path));
}

TEST_F(CloudRequestsTest, OpenAiFieldsByModelLanguageAndHints) {
  using F = std::vector<std::pair<std::string, std::string>>;
  auto audio = mp3();
  auto mixed = speech_options(ProviderId::openai, "gpt-4o-mini-transcribe", InputLanguage::mixed);
  auto gpt = speech_options(ProviderId::openai, "gpt-transcribe", InputLanguage::mixed, {"alpha", "beta"});
  auto plain = speech_options(ProviderId::openai, "whisper-1", InputLanguage::en);
  struct Case {
    TranscriptionOptions options;
    F fields;
  } cases[] = {
      {mixed,
       {{"file", "<file recording.mp3>"},
        {"model", "gpt-4o-mini-transcribe"},
        {"response_format", "json"},
        {"prompt", cloud::transcription_instruction(mixed)}}},
      {gpt,
       {{"file", "<file recording.mp3>"},
        {"model", "gpt-transcribe"},
        {"response_format", "json"},
        {"languages[]", "he"},
        {"languages[]", "en"},
        {"keywords[]", "alpha"},
        {"keywords[]", "beta"},
        {"prompt", cloud::transcription_instruction(gpt)}}},
      {plain,
       {{"file", "<file recording.mp3>"}, {"model", "whisper-1"}, {"response_format", "json"}, {"language", "en"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(run(ProviderId::openai, audio, c.options));
    EXPECT_EQ(text_fields(fake.requests().back()), c.fields) << c.options.selection.model;
  }
  EXPECT_EQ(cloud::transcription_instruction(mixed).find("Possible spellings"), std::string::npos);
}

TEST_F(CloudRequestsTest, XaiSendsModelLanguageFormatKeytermsAndTheFileLast) {
  auto audio = mp3();
  auto options = speech_options(ProviderId::grok, "grok-voice-transcribe-2.0", InputLanguage::en, {"a", "b", "c"});
  auto t = run(ProviderId::grok, audio, options);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->raw_text, "Hello from the fake.");
  const auto r = fake.requests(Endpoint::xai_stt).at(0);
  EXPECT_EQ(r.target, "/v1/stt");
  EXPECT_EQ(r.header("authorization"), "Bearer sk-test-key");
  using F = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(text_fields(r), (F{{"model", "grok-voice-transcribe-2.0"},
                               {"language", "en"},
                               {"format", "true"},
                               {"keyterm", "a"},
                               {"keyterm", "b"},
                               {"keyterm", "c"},
                               {"file", "<file recording.mp3>"}}));
  EXPECT_EQ(field(r, "file")->value, read_bytes(audio.audio_path));
}

TEST_F(CloudRequestsTest, GeminiInlineRequestIsTheSortedDocumentWithTheAudioInBase64) {
  auto audio = mp3(100'000);  // streamed in several pieces
  auto options = speech_options(ProviderId::gemini, "gemini-3.8-flash", InputLanguage::mixed, {"say \"hi\""});
  auto t = run(ProviderId::gemini, audio, options);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->raw_text, "Hello from the fake.");
  const auto r = fake.requests(Endpoint::gemini_generate).at(0);
  EXPECT_EQ(r.target, "/v1beta/models/gemini-3.8-flash:generateContent");
  EXPECT_EQ(r.header("x-goog-api-key"), "sk-test-key");
  EXPECT_FALSE(r.has_header("authorization"));
  EXPECT_EQ(r.header("content-type"), "application/json");
  json::Value audio_part = {
      {"inlineData", {{"data", base64_encode(read_bytes(audio.audio_path))}, {"mimeType", "audio/mpeg"}}}};
  EXPECT_EQ(r.body, *cloud::sorted_json_text(cloud::gemini_request(options, audio_part)));
  EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));
  EXPECT_TRUE(r.body.starts_with(
      R"({"contents":[{"parts":[{"text":"Transcribe the speech in this audio."},{"inlineData":{"data":")"));
}

TEST_F(CloudRequestsTest, SavedWavIsSentAs16kMonoWavAndWorkingFilesAreRemoved) {
  auto samples = ramp(48000 * 2);  // one second of 48 kHz stereo
  auto audio = saved_recording(dir.path() / "rec", wav_file(48000, 2, samples), "audio/x-wav");
  for (auto p : {ProviderId::openai, ProviderId::grok}) {
    ASSERT_TRUE(run(p, audio, speech_options(p, default_model(p))));
    const auto request = fake.requests().back();
    const auto* file = field(request, "file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(*file->filename, "recording.wav");
    EXPECT_EQ(file->content_type, "audio/wav");
    EXPECT_EQ(file->value.size(), 44u + 32000u);
    EXPECT_TRUE(file->value.starts_with("RIFF"));
    EXPECT_FALSE(has_working_files(audio.audio_path.parent_path()));
  }
}

TEST_F(CloudRequestsTest, EveryRefusalOfEveryServiceMapsToItsError) {
  struct Case {
    unsigned status;
    ErrorCode code;
    bool retryable;
    std::string_view message;
  } cases[] = {
      {400, ErrorCode::invalid_request, false, "Provider rejected the audio or transcription settings."},
      {413, ErrorCode::invalid_request, false, "Provider rejected the audio or transcription settings."},
      {401, ErrorCode::authentication_failed, false, "Provider rejected the server credential or its permissions."},
      {403, ErrorCode::authentication_failed, false, "Provider rejected the server credential or its permissions."},
      {404, ErrorCode::unsupported_capability, false,
       "Selected provider/model is not supported by this cloud adapter."},
      {408, ErrorCode::provider_timeout, true, "Cloud transcription timed out. Retry the saved recording."},
      {504, ErrorCode::provider_timeout, true, "Cloud transcription timed out. Retry the saved recording."},
      {429, ErrorCode::rate_limited, true, "Provider rate limit reached. Retry later."},
      {500, ErrorCode::provider_failed, true, "Cloud provider request failed."},
      {503, ErrorCode::provider_failed, true, "Cloud provider request failed."},
      {402, ErrorCode::provider_failed, false, "Cloud provider request failed."},
      {302, ErrorCode::provider_failed, false, "Cloud provider request failed."},
  };
  auto audio = mp3();
  for (auto p : kCloudProviders) {
    auto member = member_at(fake, p, keys);
    for (const auto& c : cases) {
      std::string body = p == ProviderId::gemini ? CloudFake::gemini_error(c.status, "FAILED", "SOME_REASON")
                                                 : CloudFake::openai_error("no", "server_error", "oops");
      fake.script(endpoint_of(p), Scripted{c.status, body, {{"location", "http://127.0.0.1:1/elsewhere"}}, {}, false});
      auto t = member->transcribe(audio, speech_options(p, default_model(p)), {});
      ASSERT_FALSE(t) << c.status;
      EXPECT_EQ(t.error().code, c.code) << provider_id_name(p) << " " << c.status;
      EXPECT_EQ(t.error().retryable, c.retryable) << c.status;
      EXPECT_EQ(t.error().message, c.message) << c.status;
      EXPECT_FALSE(t.error().retry_after_ms) << c.status;
    }
  }
  // The 302 was not followed.
  EXPECT_EQ(fake.count(Endpoint::unknown), 0u);
}

TEST_F(CloudRequestsTest, RetryAfterIsHonouredOnRetryableErrorsOnly) {
  auto audio = mp3();
  FakeClock clock(1'700'000'000'000);
  struct Case {
    unsigned status;
    std::string retry_after;
    std::optional<std::uint64_t> delay;
  } cases[] = {
      {429, "7", 7000},
      {503, "+5", 5000},
      {429, "Tue, 14 Nov 2023 22:13:40 GMT", 20'000},  // 20 s after the fake clock's time
      {400, "7", std::nullopt},
      {429, "5s", std::nullopt},
  };
  for (auto p : kCloudProviders) {
    cloud::CloudProviderOptions options;
    options.clock = &clock;
    auto member = member_at(fake, p, keys, options);
    for (const auto& c : cases) {
      fake.script(endpoint_of(p), Scripted{c.status, "{}", {{"Retry-After", c.retry_after}}, {}, false});
      auto t = member->transcribe(audio, speech_options(p, default_model(p)), {});
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().retry_after_ms, c.delay) << provider_id_name(p) << " " << c.retry_after;
      EXPECT_EQ(member->should_retry(t.error()), c.status != 400) << c.status;
    }
  }
}

TEST_F(CloudRequestsTest, QuotaMarkersTurnRateLimitsIntoBillingRefusals) {
  auto audio = mp3();
  struct Case {
    std::string body;
    bool quota;
  } cases[] = {
      {CloudFake::openai_error("quota", "insufficient_quota", "insufficient_quota"), true},
      {CloudFake::gemini_error(429, "RESOURCE_EXHAUSTED", "dailyLimitExceeded"), false},  // the reason sits in details
      {R"({"error":{"errors":[{"reason":"dailyLimitExceeded"}]}})", true},
      {R"({"error":{"type":"tokens_per_minute"}})", false},
      {"not json", false},
      {R"({"error":{"code":"quota_exceeded","pad":")" + std::string(20000, 'x') + "\"}}", false},  // past 16 KiB
  };
  for (const auto& c : cases) {
    fake.script(Endpoint::openai_transcription, Scripted{429, c.body, {{"Retry-After", "30"}}, {}, false});
    auto t = run(ProviderId::openai, audio, speech_options(ProviderId::openai, "whisper-1"));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().code, ErrorCode::rate_limited);
    EXPECT_EQ(t.error().retryable, !c.quota) << c.body.substr(0, 60);
    if (c.quota) {
      EXPECT_EQ(t.error().message,
                "Provider quota is exhausted. Check its billing or daily allowance before retrying saved audio.");
      EXPECT_FALSE(t.error().retry_after_ms);
    } else {
      EXPECT_EQ(t.error().retry_after_ms, 30'000u);
    }
  }
}

TEST_F(CloudRequestsTest, MalformedRepliesAndAnEmptyText) {
  auto audio = mp3();
  struct Case {
    ProviderId provider;
    std::string body;
    std::optional<std::string> text;
  } cases[] = {
      {ProviderId::openai, R"({"text":""})", ""},
      {ProviderId::openai, R"({"text":5})", std::nullopt},
      {ProviderId::grok, R"({"words":[]})", std::nullopt},
      {ProviderId::grok, "<html>", std::nullopt},
      {ProviderId::gemini, R"({"candidates":[]})", std::nullopt},
      {ProviderId::gemini,
       R"({"candidates":[{"finishReason":"STOP","content":{"parts":[{"text":"x","thought":true},{"text":"y"}]}}]})",
       "y"},
  };
  for (const auto& c : cases) {
    fake.script(endpoint_of(c.provider), Scripted{200, c.body, {}, {}, false});
    auto t = run(c.provider, audio, speech_options(c.provider, default_model(c.provider)));
    if (c.text) {
      ASSERT_TRUE(t) << c.body;
      EXPECT_EQ(t->raw_text, *c.text);
    } else {
      ASSERT_FALSE(t) << c.body;
      EXPECT_EQ(t.error().code, ErrorCode::invalid_provider_response) << c.body;
      EXPECT_TRUE(t.error().retryable);
    }
  }
}

TEST_F(CloudRequestsTest, AServiceThatNeverAnswersTimesOutAndClearsVerification) {
  auto audio = mp3();
  for (auto p : kCloudProviders) {
    cloud::CloudProviderOptions options;
    // Long enough that the first, answered request never times out on a loaded machine.
    options.time_limit = std::chrono::seconds(2);
    auto member = member_at(fake, p, keys, options);
    ASSERT_TRUE(member->transcribe(audio, speech_options(p, default_model(p)), {}));
    EXPECT_TRUE(member->status().ready);
    fake.script(endpoint_of(p), Scripted{0, {}, {}, {}, true});
    auto t = member->transcribe(audio, speech_options(p, default_model(p)), {});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), ApiError::transient(ErrorCode::provider_timeout,
                                             "Cloud transcription timed out. Retry the saved recording."));
    EXPECT_FALSE(member->status().ready) << provider_id_name(p);
    EXPECT_TRUE(member->should_retry(t.error()));
  }
}

TEST_F(CloudRequestsTest, CancellingAWaitingRequestEndsItAtOnceAndLeavesVerificationAlone) {
  auto audio = mp3();
  auto member = member_at(fake, ProviderId::openai, keys);
  ASSERT_TRUE(member->transcribe(audio, speech_options(ProviderId::openai, "whisper-1"), {}));
  fake.script(Endpoint::openai_transcription, Scripted{0, {}, {}, {}, true});
  std::stop_source stop;
  std::thread canceller([&] {
    quorin::testing::eventually([&] { return fake.count(Endpoint::openai_transcription) >= 2; });
    stop.request_stop();
  });
  auto t = member->transcribe(audio, speech_options(ProviderId::openai, "whisper-1"), stop.get_token());
  canceller.join();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::interrupted);
  EXPECT_TRUE(member->status().ready);
}

TEST_F(CloudRequestsTest, VerificationFollowsTheKeyAndTheOutcomes) {
  auto audio = mp3();
  auto openai = member_at(fake, ProviderId::openai, keys);
  auto gemini = member_at(fake, ProviderId::gemini, keys);
  auto options = speech_options(ProviderId::openai, "whisper-1");
  EXPECT_TRUE(openai->status().configured);
  EXPECT_FALSE(openai->status().ready);
  ASSERT_TRUE(openai->transcribe(audio, options, {}));
  EXPECT_TRUE(openai->status().ready);
  EXPECT_FALSE(gemini->status().ready);

  keys.set("sk-other-key");  // a new key is unverified before any request
  EXPECT_FALSE(openai->status().ready);
  ASSERT_TRUE(openai->transcribe(audio, options, {}));
  EXPECT_TRUE(openai->status().ready);

  fake.script(Endpoint::openai_transcription, Scripted{429, "{}", {}, {}, false});
  EXPECT_FALSE(openai->transcribe(audio, options, {}));
  EXPECT_TRUE(openai->status().ready);
  fake.script(Endpoint::openai_transcription, Scripted{401, "{}", {}, {}, false});
  EXPECT_FALSE(openai->transcribe(audio, options, {}));
  EXPECT_FALSE(openai->status().ready);

  keys.set("   ");
  EXPECT_FALSE(openai->status().configured);
  auto t = openai->transcribe(audio, options, {});
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(),
            ApiError::permanent(ErrorCode::provider_unavailable, "Configure a valid server-side provider API key."));
  keys.set("sk-with\ttab");
  EXPECT_EQ(openai->transcribe(audio, options, {}).error().message, "Configure a valid server-side provider API key.");
}

TEST_F(CloudRequestsTest, AKeyReplacedWhileARequestRunsIsNotTakenAsVerified) {
  auto member = member_at(fake, ProviderId::openai, keys);
  fake.script(Endpoint::openai_transcription, Scripted{0, {}, {}, std::chrono::milliseconds(200), false});
  std::thread replace([&] {
    quorin::testing::eventually([&] { return fake.count(Endpoint::openai_transcription) >= 1; });
    keys.set("sk-typed-meanwhile");
  });
  ASSERT_TRUE(member->transcribe(mp3(), speech_options(ProviderId::openai, "whisper-1"), {}));
  replace.join();
  EXPECT_FALSE(member->status().ready);
  keys.set("sk-test-key");  // the key the request carried
  EXPECT_TRUE(member->status().ready);
}

TEST_F(CloudRequestsTest, KeysAreCheckedByTheServiceAndAWrongOneIsReportedAsSuch) {
  fake.accept_keys({"sk-good"});
  keys.set("sk-bad");
  // Gemini answers a wrong key with 400 and "API_KEY_INVALID", the others with 401.
  for (auto p : kCloudProviders) {
    auto t = run(p, mp3(), speech_options(p, default_model(p)));
    ASSERT_FALSE(t) << provider_id_name(p);
    EXPECT_EQ(t.error().code, ErrorCode::authentication_failed) << provider_id_name(p);
    EXPECT_FALSE(t.error().retryable);
    // Nothing of the key reaches the error.
    EXPECT_EQ(t.error().message, "Provider rejected the server credential or its permissions.");
  }
  // Any other 400 from Gemini stays a refusal of the request.
  keys.set("sk-good");
  fake.script(Endpoint::gemini_generate,
              Scripted{400, CloudFake::gemini_error(400, "INVALID_ARGUMENT", "BAD_AUDIO"), {}, {}, false});
  auto t = run(ProviderId::gemini, mp3(), speech_options(ProviderId::gemini, default_model(ProviderId::gemini)));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().code, ErrorCode::invalid_request);
}

}  // namespace
}  // namespace quorin::api::testing
