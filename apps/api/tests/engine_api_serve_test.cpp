// The managed speech engine end to end through the api-serve program, with the stand-in worker in
// the packaged runtime folder: a model downloaded and selected is started, an upload is
// transcribed by it with its long silence cut, a killed worker is started again, and the third
// failure is reported to the job that needs the engine until a retry brings it back.
#include "engine_serve_support.h"

namespace quorin::api {
namespace {

namespace http = boost::beast::http;
using testing::eventually;
using testing::kManagedText;

using EngineApiServeTest = testing::EngineServeFixture;

TEST_F(EngineApiServeTest, SelectedModelIsStartedAndTranscribesAnUploadWithItsPauseCut) {
  EXPECT_EQ(local_provider()["status"], "not_configured") << local_provider().dump();
  start_engine();
  auto worker = worker_state();
  EXPECT_EQ(worker["model"], "whisper-tiny");
  EXPECT_EQ(worker["backend"], "cpu");
  EXPECT_EQ(worker["restarts"], 0);

  auto recording = serve->upload(testing::wav_with_a_long_pause());
  auto job =
      serve->finished_job(serve->transcribe(recording.id, testing::speech_options(ProviderId::local, "whisper-tiny")));
  ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
  EXPECT_EQ(job["status"]["result"]["transcript"]["raw_text"], kManagedText);
  EXPECT_EQ(job["status"]["result"]["transcript"]["execution_location"], "self_hosted_server");
  EXPECT_EQ(job["audio_preparation"]["removed_ms"], 9'000) << job.dump();
  // The worker saw the recording with its ten silent seconds cut to one.
  std::ifstream requests(dir.path() / "requests");
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t n; requests >> n;) sizes.push_back(n);
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{testing::kLongPauseTrimmedWav}));

  // The recognition checked the worker's health, so the provider list reports it ready.
  auto local = local_provider();
  EXPECT_EQ(local["status"], "available") << local.dump();
  EXPECT_EQ(local["configured"], true);
  EXPECT_EQ(local["runtime"]["state"], "ready");
}

TEST_F(EngineApiServeTest, KilledWorkerIsRestartedUntilTheThirdFailure) {
  start_engine();
  ASSERT_EQ(starts().size(), 1u);
  ::kill(starts().back(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return starts().size() == 2 && worker_state()["state"] == "ready"; }))
      << worker_state().dump();
  EXPECT_EQ(worker_state()["restarts"], 1);

  for (std::size_t n = 2; n <= 3; ++n) {
    ASSERT_TRUE(eventually([&] { return starts().size() == n && worker_state()["state"] == "ready"; }));
    ::kill(starts().back(), SIGKILL);
  }
  ASSERT_TRUE(eventually([&] { return worker_state()["state"] == "failed"; })) << worker_state().dump();
  EXPECT_EQ(
      worker_state(),
      json::parse_strict(R"({"state":"failed","model":"whisper-tiny","error":"worker_exited","restarts":3})").value());
  EXPECT_EQ(local_provider()["runtime"], worker_state());
  EXPECT_EQ(local_provider()["configured"], true);

  // A job that needs the engine now fails its attempt with the engine's sentence and waits for a retry.
  auto recording = serve->upload(testing::wav_with_a_long_pause());
  auto path = serve->transcribe(recording.id, testing::speech_options(ProviderId::local, "whisper-tiny"));
  auto job = serve->follow_job(path, [](const json::Value& j) {
    return j.contains("recovery") && j["recovery"].is_object() && !j["recovery"]["failures"].empty();
  });
  ASSERT_FALSE(job["recovery"]["failures"].empty()) << job.dump();
  auto error = job["recovery"]["failures"][0]["error"];
  EXPECT_EQ(error["code"], "provider_unavailable") << error.dump();
  EXPECT_EQ(error["message"],
            "The local speech worker failed to start. Open Settings → Transcription for its runtime status, then "
            "retry the saved audio.");
  EXPECT_EQ(job["status"]["state"], "queued") << "the failure earns an automatic retry";
  EXPECT_EQ(starts().size(), 3u) << "no fourth start without a retry";

  // The user's retry starts the engine afresh, and the job's next attempt succeeds.
  ASSERT_EQ(serve->call(http::verb::post, "/api/v1/setup/runtime/retry").status, 200u);
  ASSERT_TRUE(eventually([&] { return worker_state()["state"] == "ready"; })) << worker_state().dump();
  EXPECT_EQ(worker_state()["restarts"], 0);
  job = serve->finished_job(path);
  ASSERT_EQ(job["status"]["state"], "succeeded") << job.dump();
  EXPECT_EQ(job["status"]["result"]["transcript"]["raw_text"], kManagedText);
}

}  // namespace
}  // namespace quorin::api
