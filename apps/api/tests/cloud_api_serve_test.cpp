// End to end through the api-serve program: a recording uploaded over loopback HTTP is
// transcribed by the OpenAI member against the fake, and the job shows the fake's text.
#include <gtest/gtest.h>

#include <thread>

#include "cloud_support.h"
#include "http_client.h"

namespace quorin::api::testing {
namespace {

namespace http = boost::beast::http;
using quorin::testing::ChildProgram;
using quorin::testing::http_call;

TEST(CloudApiServeTest, UploadedRecordingIsTranscribedByTheCloudMember) {
  CloudFake fake;
  fake.set_transcript("Transcribed by the fake service.");
  fake.accept_keys({"sk-e2e"});
  TempDir dir;
  ChildProgram serve(QUORIN_BINARY_DIR "/tools/api-serve/api-serve", {"--port", "0"},
                     {{"QUORIN_SERVE_TOKEN", "t0k"},
                      {"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                      {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                      {"OPENAI_API_KEY", "sk-e2e"},
                      {"QUORIN_OPENAI_BASE_URL", fake.origin()}});
  auto line = serve.read_line();
  ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
  auto port = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  auto call = [&](http::verb m, const std::string& target, const std::string& body = {},
                  const std::string& type = "application/json") {
    return http_call(port, m, target, {{"x-serve-token", "t0k"}, {"content-type", type}}, body);
  };

  const std::string audio = wav_file(48000, 1, ramp(48000));
  RecordingMetadata metadata = metadata_for(audio.size());
  json::Writer w;
  metadata.write(w);
  std::string form = "--B\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + envelope_json(w.str()) +
                     "\r\n--B\r\nContent-Disposition: form-data; name=\"audio\"\r\n\r\n" + audio + "\r\n--B--\r\n";
  auto uploaded = call(http::verb::post, "/api/v1/recordings", form, "multipart/form-data; boundary=B");
  ASSERT_EQ(uploaded.status / 100, 2u) << uploaded.body;

  TranscriptionRequest request;
  request.recording_id = metadata.id;
  request.idempotency_key = Uuid::generate_v4();
  request.options = speech_options(ProviderId::openai, "whisper-1");
  auto created = call(http::verb::post, "/api/v1/transcriptions", envelope_json(to_json_text(request)));
  ASSERT_EQ(created.status, 202u) << created.body;
  std::string job_id = json::parse_strict(created.body).value()["data"]["id"];

  json::Value job;
  for (int i = 0; i < 500; ++i) {
    auto got = call(http::verb::get, "/api/v1/jobs/" + job_id);
    ASSERT_EQ(got.status, 200u) << got.body;
    job = json::parse_strict(got.body).value()["data"];
    std::string state = job["status"]["state"];
    if (state != "queued" && state != "transcribing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
  EXPECT_EQ(job["status"]["result"]["transcript"]["raw_text"], "Transcribed by the fake service.") << job.dump();
  EXPECT_EQ(job["status"]["result"]["transcript"]["execution_location"], "cloud");

  auto sent = fake.requests(Endpoint::openai_transcription);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer sk-e2e");
  const auto* file = field(sent[0], "file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->value.size(), 44u + 32000u);  // one second, converted to 16 kHz mono
}

}  // namespace
}  // namespace quorin::api::testing
