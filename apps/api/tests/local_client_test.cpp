// The local recognition client: its configuration from the environment, request checks,
// readiness, the provider operations, the preview memory and the recognition cache, and the
// recognition of saved audio against a self-hosted engine on loopback.
#include <gtest/gtest.h>

#include "config_support.h"
#include "engine_support.h"
#include "latency/registry.h"
#include "local_stt/audio_read.h"
#include "local_stt/protocol.h"
#include "local_stt/silence.h"
#include "local_support.h"
#include "providers/speech_provider.h"

namespace quorin::api::testing {
namespace {

namespace fs = std::filesystem;
using quorin::testing::TempDir;

// The self-hosted engine's settings; an absent value leaves its setting unset.
struct Env {
  ServiceConfig config;
  Env(std::optional<std::string> u, std::optional<std::string> m = "whisper-tiny",
      std::optional<std::string> p = "/models/tiny.bin", std::optional<std::string> t = std::nullopt,
      std::optional<std::string> b = std::nullopt)
      : config(config_of(present({{"QUORIN_LOCAL_STT_URL", u},
                                  {"QUORIN_LOCAL_STT_MODEL", m},
                                  {"QUORIN_LOCAL_STT_MODEL_PATH", p},
                                  {"QUORIN_LOCAL_STT_TIMEOUT_SECONDS", t},
                                  {"QUORIN_LOCAL_STT_MAX_AUDIO_BYTES", b}}))) {}
  static Variables present(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    Variables out;
    for (const auto& [name, value] : values)
      if (value) out.emplace(name, *value);
    return out;
  }
};

TEST(LocalClientConfig, EnvironmentAndValidation) {
  struct Case {
    std::optional<std::string> url, model, timeout, bytes;
    bool read, valid;
  };
  const std::string ok = "http://127.0.0.1:8080/inference";
  std::vector<Case> cases = {
      {ok, "whisper-tiny", std::nullopt, std::nullopt, true, true},
      {"https://stt.example.org/inference", "ivrit-turbo", "+30", "1073741824", true, true},
      {"http://stt.example.org/inference", "whisper-tiny", {}, {}, true, false},  // plain http off loopback
      {"http://localhost:9/inference", "whisper-tiny", {}, {}, true, true},
      {"http://[::1]:9/inference", "whisper-tiny", {}, {}, true, true},
      {ok, "whisper-large-v3-turbo", {}, {}, true, false},
      {"http://127.0.0.1/inference/", "whisper-tiny", {}, {}, true, false},
      {"http://127.0.0.1/inference?x=1", "whisper-tiny", {}, {}, true, false},
      {"http://127.0.0.1/inference#f", "whisper-tiny", {}, {}, true, false},
      {"http://u:p@127.0.0.1/inference", "whisper-tiny", {}, {}, true, false},
      {"ftp://127.0.0.1/inference", "whisper-tiny", {}, {}, true, false},
      {ok, "whisper-tiny", "0", {}, true, false},
      {ok, "whisper-tiny", {}, "1073741825", true, false},
      {ok, "whisper-tiny", "30s", {}, false, false},
      {ok, "whisper-tiny", " 30", {}, false, false},
      {ok, "whisper-tiny", "-1", {}, false, false},
      {ok, "whisper-tiny", "", {}, false, false},
      {std::nullopt, "whisper-tiny", {}, {}, false, false},
  };
  for (const auto& c : cases) {
    Env env(c.url, c.model, "/models/tiny.bin", c.timeout, c.bytes);
    auto config = local_client_config(env.config);
    EXPECT_EQ(config.has_value(), c.read) << c.url.value_or("-") << " " << c.timeout.value_or("-");
    if (!config) continue;
    EXPECT_EQ(config->ffmpeg, fs::path("/usr/bin/ffmpeg"));
    EXPECT_EQ(validate_local_config(*config).has_value(), c.valid) << *c.url << " " << *c.model;
  }
  Env relative(ok, "whisper-tiny", "models/tiny.bin");
  EXPECT_FALSE(validate_local_config(*local_client_config(relative.config)));
  Env plus(ok, "whisper-tiny", "/m", "+30");
  EXPECT_EQ(local_client_config(plus.config)->timeout, std::chrono::seconds(30));
}

// The managed engine's requests take the positive values, the audio within 1 GiB; others keep the defaults.
TEST(LocalClientConfig, ManagedRequestLimits) {
  auto limits = managed_request_limits(
      config_of({{"QUORIN_LOCAL_STT_TIMEOUT_SECONDS", "+30"}, {"QUORIN_LOCAL_STT_MAX_AUDIO_BYTES", "1073741824"}}));
  EXPECT_EQ(limits.timeout, std::chrono::seconds(30));
  EXPECT_EQ(limits.max_audio_bytes, kLargestLocalAudioBytes);
  limits = managed_request_limits(
      config_of({{"QUORIN_LOCAL_STT_TIMEOUT_SECONDS", "0"}, {"QUORIN_LOCAL_STT_MAX_AUDIO_BYTES", "1073741825"}}));
  EXPECT_EQ(limits.timeout, kDefaultLocalTimeout);
  EXPECT_EQ(limits.max_audio_bytes, kDefaultLocalAudioBytes);
}

TEST(LocalClientConfig, ChoiceOfEngineAndStatus) {
  {
    Env none(std::nullopt);
    auto client = new_local_client(none.config, true, nullptr, nullptr, false);
    EXPECT_EQ(client->engine(), LocalClient::Engine::unconfigured);
    auto status = client->status();
    EXPECT_FALSE(status.configured);
    EXPECT_FALSE(status.ready);
    auto refused = client->check_local_request(speech_options(ProviderId::local, "whisper-tiny"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::provider_unavailable);
    EXPECT_TRUE(refused.error().retryable);
    EXPECT_FALSE(client->should_retry(refused.error()));
  }
  {
    // An invalid self-hosted configuration is dropped: the client is unconfigured, even where a
    // managed engine exists (it would answer for an engine the user did not choose).
    Env invalid("http://127.0.0.1:9/inference", "whisper-large-v3-turbo");
    EXPECT_EQ(new_local_client(invalid.config, true, nullptr, nullptr, false)->engine(),
              LocalClient::Engine::unconfigured);
    EngineFixture engine;
    auto client = new_local_client(invalid.config, true, engine.open(), nullptr, false);
    EXPECT_EQ(client->engine(), LocalClient::Engine::unconfigured);
    EXPECT_EQ(client->check_local_request(speech_options(ProviderId::local, "whisper-tiny")).error().message,
              local_not_configured_error().message);
  }
  Env valid("http://127.0.0.1:9/inference");
  auto client = new_local_client(valid.config, true, nullptr, nullptr, false);
  ASSERT_EQ(client->engine(), LocalClient::Engine::self_hosted);
  EXPECT_TRUE(client->status().configured);
  EXPECT_FALSE(client->status().ready) << "ready only after a healthy check";
}

TEST(LocalClientChecks, RequestChecksInOrder) {
  TempDir dir;
  auto client = LocalClient::build(self_hosted_config(dir, "http://127.0.0.1:9/inference")).value();
  auto check = [&](TranscriptionOptions o) { return client->check_local_request(o); };
  auto message = [&](TranscriptionOptions o) {
    auto r = check(std::move(o));
    return r ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(message(speech_options(ProviderId::openai, "whisper-1")), "Select the configured local model alias.");
  EXPECT_EQ(message(speech_options(ProviderId::local, "ivrit-turbo")), "Select the configured local model alias.");
  auto translate = speech_options(ProviderId::local, "whisper-tiny");
  translate.output_language = OutputLanguage::translate(TextLanguage::he);
  EXPECT_EQ(message(translate), "This local model supports preservation only; ivrit-turbo requires Hebrew input.");
  EXPECT_EQ(message(speech_options(ProviderId::local, "whisper-tiny", InputLanguage::mixed)), "ok");
  std::vector<std::string> hints(128, std::string(32, 'h'));
  EXPECT_EQ(message(speech_options(ProviderId::local, "whisper-tiny", InputLanguage::en, hints)), "ok");
  hints.push_back("x");
  EXPECT_EQ(message(speech_options(ProviderId::local, "whisper-tiny", InputLanguage::en, hints)),
            "Local vocabulary hints exceed 128 entries or 4096 bytes.");
  hints.pop_back();
  hints.back() += "x";
  EXPECT_EQ(message(speech_options(ProviderId::local, "whisper-tiny", InputLanguage::en, hints)),
            "Local vocabulary hints exceed 128 entries or 4096 bytes.");

  auto ivrit = LocalClient::build(self_hosted_config(dir, "http://127.0.0.1:9/inference", "ivrit-turbo")).value();
  EXPECT_FALSE(ivrit->check_local_request(speech_options(ProviderId::local, "ivrit-turbo", InputLanguage::mixed)));
  EXPECT_TRUE(ivrit->check_local_request(speech_options(ProviderId::local, "ivrit-turbo", InputLanguage::he)));
}

TEST(LocalMemory, SegmentCacheAndRecognitionCacheRules) {
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto key = [](int i) {
    Digest32 d{};
    d[0] = static_cast<std::uint8_t>(i);
    d[1] = static_cast<std::uint8_t>(i >> 8);
    return d;
  };
  SegmentCache segments;
  Uuid r = Uuid::generate_v4();
  segments.store(r, key(1), "one", t0);
  segments.store(r, key(1), "uno", t0);
  EXPECT_EQ(segments.lookup(key(1), t0), "uno");
  EXPECT_FALSE(segments.lookup(key(1), t0 + std::chrono::seconds(600)));
  for (int i = 2; i <= 129; ++i) segments.store(r, key(i), "t", t0);
  EXPECT_EQ(segments.size(), 128u);
  EXPECT_FALSE(segments.lookup(key(1), t0)) << "the 129th store removed the oldest";
  std::vector<Uuid> noted;
  for (int i = 0; i < 16; ++i) {
    noted.push_back(Uuid::generate_v4());
    segments.note_recording(noted.back(), t0);
  }
  auto seventeenth = Uuid::generate_v4();
  segments.note_recording(seventeenth, t0);
  EXPECT_TRUE(segments.noted_recently(seventeenth, t0));
  EXPECT_FALSE(segments.noted_recently(noted[0], t0));

  RecognitionCache cache;
  RecognitionCacheEntry entry;
  entry.updated_at = t0;
  for (int i = 0; i < 16; ++i) cache.store(key(i), entry);
  cache.store(key(3), entry);
  EXPECT_EQ(cache.size(), 16u);
  cache.store(key(16), entry);
  EXPECT_EQ(cache.size(), 1u) << "a seventeenth key empties the cache";
  EXPECT_TRUE(cache.find(key(16), t0 + std::chrono::seconds(599)));
  EXPECT_FALSE(cache.find(key(16), t0 + std::chrono::seconds(600)));
}

TEST(LocalTexts, JoinRuleAndReplies) {
  std::string text;
  append_window_text(text, " first");
  append_window_text(text, "second ");
  append_window_text(text, "   ");
  append_window_text(text, "  third");
  EXPECT_EQ(text, " first second  third");
  EXPECT_EQ(read_engine_output(R"({"text":"a"})").value_or("!"), "a");
  EXPECT_EQ(read_engine_output(R"(["a"])").value_or("!"), "a");
  EXPECT_FALSE(read_engine_output(R"({"text":"a","x":1})"));
  EXPECT_FALSE(read_engine_output(R"({"text":"a","text":"b"})"));
  auto health = read_engine_health(R"({"status":"ok","quorin_protocol":1,"warm":true,"other":2})");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->quorin_protocol, 1u);
  auto request =
      read_preview_request(R"(["6F9619FF-8B86-D011-B42D-00CF4FC964FF",)"
                           R"({"selection":{"provider":"local","model":"whisper-tiny"},)"
                           R"("input_language":"en","output_language":{"mode":"preserve"},)"
                           R"("vocabulary":{"hints":[],"corrections":[],"snippets":[]},"cleanup":{"mode":"off"}}])");
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->recording_id.str(), "6f9619ff-8b86-d011-b42d-00cf4fc964ff");
}

// ---- against the fake engine

struct EngineTest : ::testing::Test {
  TempDir dir;
  FakeEngine engine;
  std::shared_ptr<LocalClient> client = LocalClient::build(self_hosted_config(dir, engine.url())).value();
  LocalConfig endpoint = *client->resolve_endpoint();
  TranscriptionOptions options = speech_options(ProviderId::local, "whisper-tiny");
  LocalClient::Call call{{}, std::chrono::steady_clock::now() + std::chrono::seconds(20)};

  RecordingAudioSource saved(const std::string& bytes, std::string mime = "audio/wav") {
    return saved_recording(dir.path() / Uuid::generate_v4().str(), bytes, std::move(mime));
  }
};

TEST_F(EngineTest, HealthOutcomesAndThePreviewEndpoint) {
  struct Case {
    unsigned status;
    std::string body;
    HealthOutcome outcome;
  };
  std::vector<Case> cases = {
      {200, R"({"status":"ok","quorin_protocol":1,"warm":true})", HealthOutcome::healthy},
      {503, R"({"status":"loading model"})", HealthOutcome::loading},
      {503, R"({"status":"busy"})", HealthOutcome::invalid},
      {200, R"({"status":"ready"})", HealthOutcome::invalid},
      {200, std::string(5000, ' ') + R"({"status":"ok"})", HealthOutcome::invalid},
  };
  for (const auto& c : cases) {
    engine.set_health(c.status, c.body);
    EXPECT_EQ(client->check_worker_health(endpoint), c.outcome) << c.body.substr(0, 40);
  }
  EXPECT_EQ(client->preview_endpoint(), endpoint.url) << "an unhealthy reply leaves it";
  engine.set_health(200, R"({"status":"ok","warm":false})");
  EXPECT_EQ(client->check_worker_health(endpoint), HealthOutcome::healthy);
  EXPECT_FALSE(client->preview_endpoint());
  write_bytes(endpoint.model_path, "");
  EXPECT_EQ(client->check_worker_health(endpoint), HealthOutcome::model_unreadable);
}

TEST_F(EngineTest, RecognitionFormAndSpeechCheck) {
  const auto id = Uuid::generate_v4();
  // All-zero audio is not sent; a later window is sent even when silent.
  EXPECT_EQ(client->recognize_wav(std::nullopt, wav_from_pcm_window(bytes_of(pcm_silence(3200))), endpoint, options, id,
                                  false, call),
            std::string());
  EXPECT_TRUE(engine.requests().empty());
  engine.set_texts({" first line\n\nthird line "});
  auto text = client->recognize_wav(PcmWindow{3200, 6400}, wav_from_pcm_window(bytes_of(pcm_silence(3200))), endpoint,
                                    options, id, false, call);
  EXPECT_EQ(text.value_or("!"), " first line third line");
  auto sent = engine.requests().at(0);
  EXPECT_EQ(sent.fields["language"], "en");
  EXPECT_EQ(sent.fields["audio_ctx"], "768");
  EXPECT_EQ(sent.fields["no_timestamps"], "true");
  EXPECT_EQ(sent.fields["prompt"], "");
  EXPECT_FALSE(sent.fields.contains("quorin_preview"));

  struct Ctx {
    std::uint64_t wav_bytes;
    const char* model;
    const char* ctx;
    const char* no_ts;
  };
  for (auto c : {Ctx{480'080, "whisper-tiny", "768", "true"}, Ctx{480'081, "whisper-tiny", "0", "false"},
                 Ctx{304'080, "whisper-tiny", "512", "true"}, Ctx{304'081, "whisper-tiny", "768", "true"},
                 Ctx{480'081, "ivrit-turbo", "0", "true"}}) {
    LocalConfig e = endpoint;
    e.model = c.model;
    auto wav = wav_from_pcm_window(bytes_of(pcm_tone(c.wav_bytes - 44)));
    wav.resize(c.wav_bytes, '\0');  // an odd length carries one trailing byte
    ASSERT_TRUE(client->recognize_wav(std::nullopt, wav, e, options, id, false, call));
    auto r = engine.requests().back();
    EXPECT_EQ(r.fields["audio_ctx"], c.ctx) << c.wav_bytes;
    EXPECT_EQ(r.fields["no_timestamps"], c.no_ts) << c.wav_bytes;
  }

  // Parakeet's own form.
  LocalConfig parakeet = endpoint;
  parakeet.model = "parakeet-tdt-0-6b-v3";
  auto hinted = speech_options(ProviderId::local, "x", InputLanguage::mixed, {"Quorin", "Varnex"});
  ASSERT_TRUE(client->recognize_wav(std::nullopt, wav_from_pcm_window(bytes_of(pcm_tone(3200))), parakeet, hinted, id,
                                    false, call));
  auto p = engine.requests().back();
  EXPECT_EQ(p.fields["language"], "auto");
  EXPECT_EQ(p.fields["speech_contexts"], R"([{"boost":3,"phrases":["Quorin","Varnex"]}])");
  EXPECT_FALSE(p.fields.contains("prompt"));

  // Refusals by status.
  struct Refusal {
    unsigned status;
    ErrorCode code;
    bool retryable;
  };
  for (auto r : {Refusal{503, ErrorCode::provider_unavailable, true}, Refusal{500, ErrorCode::provider_failed, true},
                 Refusal{400, ErrorCode::provider_failed, false}}) {
    engine.set_inference_status(r.status);
    auto failed = client->recognize_wav(std::nullopt, wav_from_pcm_window(bytes_of(pcm_tone(3200))), endpoint, options,
                                        id, false, call);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, r.code);
    EXPECT_EQ(failed.error().retryable, r.retryable);
  }
}

TEST_F(EngineTest, SavedAudioThroughDecoderAndConverter) {
  engine.set_texts({"hello"});
  // A WAV at 48 kHz is decoded in-process and sent once, trimmed, as 16 kHz.
  auto wav = wav_file(48'000, 1, ramp(48'000));
  auto result = client->transcribe_saved_audio(endpoint, saved(wav), options, false, call);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->raw_text, "hello");
  EXPECT_EQ(result->execution_location, ExecutionLocation::self_hosted_server);
  EXPECT_EQ(engine.requests().size(), 1u);
  EXPECT_EQ(engine.requests()[0].wav.size(), 44u + 32'000u);

  // Containers: a parameterised WebM runs the converter; capitals and AAC are refused first.
  EXPECT_EQ(converter_input_format("audio/webm;codecs=opus"), "matroska");
  for (auto mime : {"AUDIO/WEBM", "audio/aac"}) {
    auto refused = client->transcribe_saved_audio(endpoint, saved("x", mime), options, false, call);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Local transcription does not support this audio container.");
  }
  // An Ogg file made by the real converter goes through it.
  auto source = dir.path() / "tone.wav";
  write_bytes(source, wav_file(16'000, 1, ramp(16'000)));
  auto ogg = dir.path() / "tone.ogg";
  std::string make = "ffmpeg -v error -y -i '" + source.string() + "' -c:a libvorbis '" + ogg.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  std::ifstream in(ogg, std::ios::binary);
  std::string ogg_bytes((std::istreambuf_iterator<char>(in)), {});
  auto converted = client->transcribe_saved_audio(endpoint, saved(ogg_bytes, "audio/ogg"), options, false, call);
  ASSERT_TRUE(converted) << converted.error().message;
  EXPECT_NEAR(static_cast<double>(engine.requests().back().wav.size()), 32'044.0, 2'000.0);

  // Sizes against the metadata and the byte limit.
  auto audio = saved(ogg_bytes, "audio/ogg");
  audio.metadata.byte_length += 1;
  EXPECT_EQ(client->transcribe_saved_audio(endpoint, audio, options, false, call).error().message,
            "Saved audio length does not match its metadata.");
  LocalConfig small = endpoint;
  small.max_audio_bytes = ogg_bytes.size() - 1;
  EXPECT_EQ(client->transcribe_saved_audio(small, saved(ogg_bytes, "audio/ogg"), options, false, call).error().code,
            ErrorCode::unsupported_capability);
  EXPECT_EQ(client->transcribe_saved_audio(endpoint, saved("", "audio/ogg"), options, false, call).error().message,
            "Saved audio is missing or unreadable.");
}

TEST_F(EngineTest, ConverterFailuresAndTimeOut) {
  struct Case {
    const char* script;
    const char* message;
  };
  for (auto c : {Case{"printf abc", "Local runtime returned malformed or oversized output; saved audio is retained."},
                 Case{"printf abcd; exit 3", "Audio conversion failed; saved audio is retained for retry."},
                 Case{"sleep 30", "Local transcription timed out; saved audio is retained for retry."}}) {
    auto fake = dir.path() / "ffmpeg.sh";
    write_bytes(fake, std::string("#!/bin/sh\n") + c.script + "\n");
    fs::permissions(fake, fs::perms::owner_all);
    LocalConfig e = endpoint;
    e.ffmpeg = fake;
    e.timeout = std::chrono::seconds(1);
    auto started = std::chrono::steady_clock::now();
    auto r = client->transcribe_saved_audio(e, saved("not really ogg", "audio/ogg"), options, false, call);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

TEST_F(EngineTest, HealthIsCheckedOnceIn30Seconds) {
  auto audio = saved(wav_file(16'000, 1, ramp(16'000)));
  ASSERT_TRUE(client->transcribe_saved_audio(endpoint, audio, options, false, call));
  ASSERT_TRUE(client->transcribe_saved_audio(endpoint, audio, options, false, call));
  EXPECT_EQ(engine.health_checks(), 1);
  engine.set_health(200, R"({"status":"ready"})");
  client->set_healthy(false);
  auto refused = client->transcribe_saved_audio(endpoint, audio, options, false, call);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::provider_unavailable);
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_FALSE(client->healthy_recently());
}

// A recording with a prepared copy: previews settle windows, the final pass resumes from them.
TEST_F(EngineTest, PreparedCopyPreviewsAndTheFinalPass) {
  client->set_vad(loudness_vad());
  engine.set_texts({"one", "two", "three"});
  std::string speech = pcm_tone(96'000) + pcm_silence(16'000) + pcm_tone(96'000) + pcm_silence(16'000);
  auto folder = dir.path() / "rec";
  fs::create_directories(folder);
  write_bytes(folder / "audio", "audio");
  write_bytes(folder / "prepared.pcm", speech);
  RecordingAudioSource audio;
  audio.metadata.id = Uuid::generate_v4();
  audio.metadata.byte_length = 5;
  audio.audio_path = folder / "audio";
  audio.prepared = PreparedAudioSource{folder / "prepared.pcm", speech.size()};

  auto preview = client->transcribe_saved_audio(endpoint, audio, options, true, call);
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(preview->raw_text, "one");
  EXPECT_EQ(engine.requests().size(), 1u);
  auto final_pass = client->transcribe_saved_audio(endpoint, audio, options, false, call);
  ASSERT_TRUE(final_pass) << final_pass.error().message;
  EXPECT_EQ(final_pass->raw_text, "one two");
  EXPECT_EQ(engine.requests().size(), 2u) << "the settled first window is not sent again";

  // A final pass after the history was forgotten sends everything again.
  client->forget_recent_recognitions();
  ASSERT_TRUE(client->transcribe_saved_audio(endpoint, audio, options, false, call));
  EXPECT_EQ(engine.requests().size(), 4u);
}

TEST_F(EngineTest, ARecordingFinishedAheadIsNotRecognisedAgainByItsJob) {
  client->set_vad(loudness_vad());
  engine.set_texts({"one", "two"});
  std::string speech = pcm_tone(96'000) + pcm_silence(16'000) + pcm_tone(96'000) + pcm_silence(16'000);
  auto id = Uuid::generate_v4();
  // The capture as the shell stopped it, and the same audio once imported into the store.
  auto source = [&](const std::string& name) {
    auto folder = dir.path() / name;
    fs::create_directories(folder);
    write_bytes(folder / "audio", "audio");
    write_bytes(folder / "prepared.pcm", speech);
    RecordingAudioSource audio;
    audio.metadata.id = id;
    audio.metadata.byte_length = 5;
    audio.audio_path = folder / "audio";
    audio.prepared = PreparedAudioSource{folder / "prepared.pcm", speech.size()};
    return audio;
  };
  auto provider = local_speech_provider(client);
  ASSERT_TRUE(provider->finish_recording_ahead(source("capture"), options, {}));
  auto sent = engine.requests().size();
  EXPECT_EQ(sent, 2u);
  auto job = provider->transcribe(source("imported"), options, {});
  ASSERT_TRUE(job) << job.error().message;
  EXPECT_EQ(job->raw_text, "one two");
  EXPECT_EQ(engine.requests().size(), sent);
}

TEST_F(EngineTest, PreviewNeverWaitsAndTheFinalPassDropsAStalePreview) {
  engine.set_health(200, R"({"status":"ok","quorin_protocol":1,"warm":true})");
  ASSERT_EQ(client->check_worker_health(endpoint), HealthOutcome::healthy);
  engine.set_delay(std::chrono::milliseconds(600));
  auto audio = saved(wav_file(16'000, 1, ramp(16'000)));
  std::thread final_pass([&] { EXPECT_TRUE(client->transcribe(audio, options, {})); });
  ASSERT_TRUE(eventually([&] { return !engine.requests().empty(); }));
  auto busy = client->preview(audio, options, {});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message,
            "The local speech worker is busy with another transcription. Saved audio can be retried when it finishes.");
  final_pass.join();
  // No preview was in flight: one finalize request for the preview-capable engine.
  EXPECT_EQ(engine.finalizes(), 1);
  EXPECT_TRUE(client->status().ready);
  EXPECT_EQ(engine.requests()[0].fields["quorin_preview"], "false");

  // A failed final pass makes the next one check the engine's health again.
  engine.set_delay(std::chrono::milliseconds(0));
  engine.set_inference_status(500);
  auto failed = client->transcribe(audio, options, {});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(client->should_retry(failed.error()));
  EXPECT_FALSE(client->status().ready);
}

TEST(LocalManaged, RetryAndReadinessFollowTheEngineState) {
  EngineFixture f;
  f.add_stand_in("m");
  auto engine = f.open();
  auto client = LocalClient::managed(engine);
  auto unavailable = ApiError::transient(ErrorCode::provider_unavailable, "x");
  EXPECT_TRUE(client->ready_for_retry()) << "idle without a model";
  ASSERT_TRUE(engine->select_model("m"));
  engine->set_install_state("m", install_state::Installed{1, "", 1, "download"});
  using namespace engine_state;
  struct Case {
    RuntimeState state;
    bool retry, ready;
    bool usable;  // the provider reads as available: the worker is up or can start with verified weights
  };
  std::vector<Case> cases = {
      {Idle{}, true, false, true},  // the supervisor is about to start the selected model
      {Starting{"m", 1}, true, false, true},
      {Ready{"m", "cpu", "cpu", 1, 0, 0, 0}, true, true, true},
      {Stopping{"m"}, true, false, false},
      {Failed{"m", "worker_start_timeout", 1}, true, true, false},
      {Failed{"m", "gpu_unavailable", 1}, false, true, false},
      {MissingWeights{"m"}, false, true, false},
  };
  for (const auto& c : cases) {
    engine->set_state(c.state);
    EXPECT_EQ(client->should_retry(unavailable), c.retry) << runtime_state_json(c.state);
    EXPECT_EQ(client->ready_for_retry(), c.ready) << runtime_state_json(c.state);
    EXPECT_EQ(client->status().ready, c.usable) << runtime_state_json(c.state);
  }
  // Weights that are not installed are never usable.
  engine->set_state(Idle{});
  engine->set_install_state("m", install_state::NotInstalled{});
  EXPECT_FALSE(client->status().ready);
  EXPECT_FALSE(client->should_retry(ApiError::permanent(ErrorCode::provider_timeout, "x")));
  engine->set_state(Failed{"m", "worker_identity_mismatch", 0});
  EXPECT_EQ(client->readiness_error().message,
            "The bundled speech worker could not complete its authentication handshake. Update or reinstall Velloran "
            "Dictate to repair the runtime; your saved audio can be retried.");
  EXPECT_TRUE(client->status().configured);
  // Idle says "not loaded" only when no model is selected; a selected one is about to start.
  engine->set_state(Idle{});
  EXPECT_TRUE(client->readiness_error().message.starts_with("The local model is still starting."));
  ASSERT_TRUE(engine->select_model(std::nullopt));
  EXPECT_TRUE(client->readiness_error().message.starts_with("No local model is loaded."));
  EXPECT_FALSE(client->should_retry(unavailable));
}

}  // namespace
}  // namespace quorin::api::testing
