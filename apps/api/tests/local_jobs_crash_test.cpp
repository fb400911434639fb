// Kills the service at random moments while local jobs wait for the managed engine, and starts it
// again over the same folders, as a crash and the next start would: the saved model is selected
// again at every start, so no job ever fails for want of a loaded model.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <thread>

#include "engine_serve_support.h"

namespace quorin::api {
namespace {

namespace http = boost::beast::http;
using testing::EngineServeFixture;

using LocalJobsCrashTest = EngineServeFixture;

constexpr int kKills = 25;
constexpr int kJobsPerKill = 2;

TEST_F(LocalJobsCrashTest, EveryLocalJobSucceedsAcrossKillsOfTheService) {
  start_engine();
  const auto pcm = testing::pcm_tone(32'000);  // one second
  std::vector<std::int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), pcm.size());
  const auto audio = testing::wav_file(16'000, 1, samples);
  const auto options = testing::speech_options(ProviderId::local, "whisper-tiny");
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_ms(0, 400);
  int jobs = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    std::vector<std::string> queued;
    for (int i = 0; i < kJobsPerKill; ++i) queued.push_back(serve->transcribe(serve->upload(audio).id, options));
    // The kill lands while the jobs wait for the engine, run, or have just finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    serve->stop(SIGKILL);
    start_serve();
    for (const auto& path : queued) {
      json::Value job;
      for (int i = 0; i < 12; ++i) {
        job = serve->finished_job(path);
        if (job["status"]["state"] != "queued" && job["status"]["state"] != "transcribing") break;
      }
      EXPECT_EQ(job["status"]["state"], "succeeded") << "kill " << kill << " " << job.dump();
      // Not even an attempt that was retried may have failed so.
      EXPECT_EQ(job.dump().find("No local model is loaded"), std::string::npos) << job.dump();
      ++jobs;
    }
  }
  std::cout << "[ kills ] " << kKills << " kills with " << jobs << " local jobs\n";
}

}  // namespace
}  // namespace quorin::api
