// End to end through the api-serve program with a self-hosted engine on loopback: an uploaded
// recording is transcribed by the local member (its long silence cut before it is sent), the
// provider list shows the engine, and a live preview is accepted and polled to its text.
#include <gtest/gtest.h>

#include <thread>

#include "http_client.h"
#include "local_support.h"

namespace quorin::api::testing {
namespace {

namespace http = boost::beast::http;
using quorin::testing::ChildProgram;
using quorin::testing::http_call;

class LocalApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_bytes(dir.path() / "tiny.bin", "weights");
    serve_ = std::make_unique<ChildProgram>(QUORIN_BINARY_DIR "/tools/api-serve/api-serve",
                                            std::vector<std::string>{"--port", "0"},
                                            std::vector<std::pair<std::string, std::string>>{
                                                {"QUORIN_SERVE_TOKEN", "t0k"},
                                                {"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                                                {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                                                {"QUORIN_LOCAL_STT_URL", engine.url()},
                                                {"QUORIN_LOCAL_STT_MODEL", "whisper-tiny"},
                                                {"QUORIN_LOCAL_STT_MODEL_PATH", (dir.path() / "tiny.bin").string()},
                                                {"QUORIN_LOCAL_STT_FFMPEG", "/usr/bin/ffmpeg"}});
    auto line = serve_->read_line();
    ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
    port_ = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  quorin::testing::HttpReply call(http::verb m, const std::string& target, const std::string& body = {},
                                  const std::string& type = "application/json") {
    return http_call(port_, m, target, {{"x-serve-token", "t0k"}, {"content-type", type}}, body);
  }

  TempDir dir;
  FakeEngine engine;
  std::unique_ptr<ChildProgram> serve_;
  unsigned short port_{0};
};

std::string form(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string out;
  for (const auto& [name, value] : parts)
    out += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  return out + "--B--\r\n";
}

std::string options_json() {
  json::Writer w;
  speech_options(ProviderId::local, "whisper-tiny").write(w);
  return w.take();
}

TEST_F(LocalApiServeTest, UploadedRecordingIsTranscribedWithItsSilenceCut) {
  engine.set_texts({"Recognised on this machine."});
  // Two seconds of tone, ten of silence, two of tone: sent as about five seconds.
  std::string pcm = pcm_tone(64'000) + pcm_silence(320'000) + pcm_tone(64'000);
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), pcm.size());
  const std::string audio = wav_file(16'000, 1, samples);
  auto metadata = metadata_for(audio.size());
  json::Writer w;
  metadata.write(w);
  auto uploaded = call(http::verb::post, "/api/v1/recordings",
                       form({{"metadata", envelope_json(w.str())}, {"audio", audio}}), "multipart/form-data; boundary=B");
  ASSERT_EQ(uploaded.status / 100, 2u) << uploaded.body;

  TranscriptionRequest request;
  request.recording_id = metadata.id;
  request.idempotency_key = Uuid::generate_v4();
  request.options = speech_options(ProviderId::local, "whisper-tiny");
  auto created = call(http::verb::post, "/api/v1/transcriptions", envelope_json(to_json_text(request)));
  ASSERT_EQ(created.status, 202u) << created.body;
  auto path = "/api/v1/jobs/" + json::parse_strict(created.body).value()["data"]["id"].get<std::string>();
  json::Value job;
  for (int i = 0; i < 500; ++i) {
    job = json::parse_strict(call(http::verb::get, path).body).value()["data"];
    std::string state = job["status"]["state"];
    if (state != "queued" && state != "transcribing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
  EXPECT_EQ(job["status"]["result"]["transcript"]["raw_text"], "Recognised on this machine.");
  EXPECT_EQ(job["status"]["result"]["transcript"]["execution_location"], "self_hosted_server");
  auto sent = engine.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wav.size(), 44u + 64'000u + 32'000u + 64'000u) << "the ten seconds became one";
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
                      form({{"request", request}, {"audio", wav_file(16'000, 1, samples)}}),
                      "multipart/form-data; boundary=B");
  ASSERT_EQ(started.status, 202u) << started.body;
  auto id = json::parse_strict(started.body).value()["id"].get<std::string>();
  quorin::testing::HttpReply polled;
  for (int i = 0; i < 500; ++i) {
    polled = call(http::verb::get, "/api/v1/transcriptions/preview/" + id);
    if (polled.status != 202u) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(polled.status, 200u) << polled.body;
  EXPECT_EQ(polled.body, R"({"provisional":true,"text":"provisional words"})");
  EXPECT_EQ(call(http::verb::get, "/api/v1/transcriptions/preview/" + Uuid::generate_v4().str()).status, 404u);
}

}  // namespace
}  // namespace quorin::api::testing
