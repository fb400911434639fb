// End to end through the api-serve program with a self-hosted engine on loopback: an uploaded
// recording is transcribed by the local member (its long silence cut before it is sent), the
// provider list shows the engine, and a live preview is accepted and polled to its text.
#include <gtest/gtest.h>

#include <thread>

#include "api_serve_support.h"
#include "local_support.h"
#include "test_support.h"

namespace quorin::api::testing {
namespace {

namespace http = boost::beast::http;

class LocalApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir.path() / "tiny.bin", "weights");
    serve =
        std::make_unique<ApiServe>(ApiServe::Env{{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                                                 {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                                                 {"QUORIN_LOCAL_STT_URL", engine.url()},
                                                 {"QUORIN_LOCAL_STT_MODEL", "whisper-tiny"},
                                                 {"QUORIN_LOCAL_STT_MODEL_PATH", (dir.path() / "tiny.bin").string()},
                                                 {"QUORIN_LOCAL_STT_FFMPEG", "/usr/bin/ffmpeg"}});
    ASSERT_NE(serve->port(), 0);
  }
  quorin::testing::HttpReply call(http::verb m, const std::string& target, const std::string& body = {},
                                  const std::string& type = "application/json") {
    return serve->call(m, target, body, type);
  }

  TempDir dir;
  FakeEngine engine;
  std::unique_ptr<ApiServe> serve;
};

std::string options_json() {
  json::Writer w;
  speech_options(ProviderId::local, "whisper-tiny").write(w);
  return w.take();
}

TEST_F(LocalApiServeTest, UploadedRecordingIsTranscribedWithItsSilenceCut) {
  engine.set_texts({"Recognised on this machine."});
  auto metadata = serve->upload(wav_with_a_long_pause());
  auto job = serve->finished_job(serve->transcribe(metadata.id, speech_options(ProviderId::local, "whisper-tiny")));
  ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
  EXPECT_EQ(job["status"]["result"]["transcript"]["raw_text"], "Recognised on this machine.");
  EXPECT_EQ(job["status"]["result"]["transcript"]["execution_location"], "self_hosted_server");
  auto sent = engine.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wav.size(), kLongPauseTrimmedWav) << "the ten seconds became one";
  EXPECT_EQ(job["audio_preparation"]["removed_ms"], 9'000) << job.dump();

  // The engine answered its health check, so the provider list shows it available.
  auto providers = json::parse_strict(call(http::verb::get, "/api/v1/providers").body).value();
  auto local = providers["providers"][3];
  EXPECT_EQ(local["id"], "local");
  EXPECT_EQ(local["status"], "available") << local.dump();
}

// The engine fails its health checks from the start, so no check can pass before the list is read.
class UnansweringEngineTest : public LocalApiServeTest {
 protected:
  void SetUp() override {
    engine.set_health(503, "{}");
    LocalApiServeTest::SetUp();
  }
};

TEST_F(UnansweringEngineTest, ProviderListShowsAConfiguredEngineNotReadyUntilItAnswers) {
  auto providers = json::parse_strict(call(http::verb::get, "/api/v1/providers").body).value();
  auto local = providers["providers"][3];
  EXPECT_EQ(local["status"], "not_ready") << local.dump();
  EXPECT_EQ(local["configured"], true);
  EXPECT_EQ(local["execution_location"], "self_hosted_server");
}

TEST_F(LocalApiServeTest, ThreeMebibytePreviewIsAcceptedAndPolledToItsText) {
  engine.set_texts({"provisional words"});
  std::string pcm = pcm_tone(3 * 1024 * 1024, 223.7);  // windows that differ from each other
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), pcm.size());
  std::string request = "{\"recording_id\":\"" + Uuid::generate_v4().str() + "\",\"options\":" + options_json() + "}";
  auto started = call(http::verb::post, "/api/v1/transcriptions/preview",
                      ApiServe::form({{"request", request}, {"audio", wav_file(16'000, 1, samples)}}),
                      "multipart/form-data; boundary=B");
  ASSERT_EQ(started.status, 202u) << started.body;
  auto id = json::parse_strict(started.body).value()["id"].get<std::string>();
  quorin::testing::HttpReply polled;
  quorin::testing::eventually([&] {
    polled = call(http::verb::get, "/api/v1/transcriptions/preview/" + id);
    return polled.status != 202u;
  });
  ASSERT_EQ(polled.status, 200u) << polled.body;
  EXPECT_EQ(polled.body, R"({"provisional":true,"text":"provisional words"})");
  EXPECT_EQ(call(http::verb::get, "/api/v1/transcriptions/preview/" + Uuid::generate_v4().str()).status, 404u);
}

}  // namespace
}  // namespace quorin::api::testing
