// End to end through the api-serve program: a recording uploaded over loopback HTTP is
// transcribed by the OpenAI member against the fake, and the job shows the fake's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "cloud_support.h"
#include "http_client.h"
#include "test_support.h"

namespace quorin::api::testing {
namespace {

namespace http = boost::beast::http;

// The api-serve program over a folder of its own, pointed at the fake; restartable on the same
// folder as a user would start the program again.
class CloudApiServeTest : public ::testing::Test {
 protected:
  void start() {
    serve_ = start_cloud_api_serve(dir.path(), fake);
    ASSERT_NE(serve_.port, 0);
  }
  quorin::testing::HttpReply call(http::verb m, const std::string& target, const std::string& body = {},
                                  const std::string& type = "application/json") {
    return serve_.call(m, target, body, type);
  }
  // Uploads one second of audio and asks for its transcription; answers the job's path.
  std::string upload_and_transcribe() {
    const std::string audio = wav_file(48000, 1, ramp(48000));
    auto uploaded = serve_.upload(metadata, audio);
    EXPECT_EQ(uploaded.status / 100, 2u) << uploaded.body;
    TranscriptionRequest request;
    request.recording_id = metadata.id;
    request.idempotency_key = Uuid::generate_v4();
    request.options = speech_options(ProviderId::openai, "whisper-1");
    auto created = call(http::verb::post, "/api/v1/transcriptions", envelope_json(to_json_text(request)));
    EXPECT_EQ(created.status, 202u) << created.body;
    if (created.status != 202u) return {};
    return "/api/v1/jobs/" + json::parse_strict(created.body).value()["data"]["id"].get<std::string>();
  }
  json::Value finished_job(const std::string& path) {
    json::Value job;
    quorin::testing::eventually([&] {
      auto got = call(http::verb::get, path);
      EXPECT_EQ(got.status, 200u) << got.body;
      job = json::parse_strict(got.body).value()["data"];
      std::string state = job["status"]["state"];
      return state != "queued" && state != "transcribing";
    });
    return job;
  }
  std::filesystem::path recording_folder() const { return dir.path() / "Data" / "recordings" / metadata.id.str(); }

  CloudFake fake;
  TempDir dir;
  RecordingMetadata metadata = metadata_for(wav_file(48000, 1, ramp(48000)).size());
  CloudApiServe serve_;
};

std::set<std::string> file_names(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(CloudApiServeTest, UploadedRecordingIsTranscribedByTheCloudMember) {
  fake.set_transcript("Transcribed by the fake service.");
  fake.accept_keys({"sk-e2e"});
  start();
  auto job = finished_job(upload_and_transcribe());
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

// A kill while the provider call hangs leaves the provider's converted copy of the audio in the
// recording's folder; the next start removes it, and deleting the audio leaves only the records
// that stay.
TEST_F(CloudApiServeTest, WorkingCopyOfAKilledTranscriptionIsGoneAfterRestartAndDeletion) {
  Scripted hang;
  hang.hang = true;
  fake.script(Endpoint::openai_transcription, hang);
  start();
  auto job_path = upload_and_transcribe();
  quorin::testing::eventually([&] { return fake.count(Endpoint::openai_transcription) != 0; });
  ASSERT_EQ(fake.count(Endpoint::openai_transcription), 1u);
  auto is_working_copy = [](const std::string& name) { return name.starts_with(".cloud-") && name.ends_with(".pcm"); };
  auto left = file_names(recording_folder());
  ASSERT_EQ(std::count_if(left.begin(), left.end(), is_working_copy), 1) << ::testing::PrintToString(left);
  serve_.program->stop(SIGKILL);

  start();
  ASSERT_EQ(call(http::verb::get, job_path).status, 200u);  // the first request opens the stores
  left = file_names(recording_folder());
  EXPECT_EQ(std::count_if(left.begin(), left.end(), is_working_copy), 0) << ::testing::PrintToString(left);
  // The interrupted job is retried and now answered; only then may its recording go.
  EXPECT_EQ(finished_job(job_path)["status"]["state"], "succeeded");
  auto deleted = call(http::verb::delete_, "/api/v1/recordings/" + metadata.id.str());
  ASSERT_EQ(deleted.status, 204u) << deleted.body;
  EXPECT_EQ(file_names(recording_folder()), (std::set<std::string>{"recording.json", "extents.json"}));
}

}  // namespace
}  // namespace quorin::api::testing
