// A batch through the api-serve program: five saved recordings re-transcribed by the OpenAI
// member against the cloud fake after the paid work is acknowledged, then planned again, when
// every item takes the earlier version over instead of calling the service.
#include <gtest/gtest.h>

#include <thread>

#include "cloud_support.h"
#include "http_client.h"
#include "test_support.h"

namespace quorin::api::testing {
namespace {

namespace http = boost::beast::http;

class BatchApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.set_transcript("Transcribed again by the fake service.");
    fake.accept_keys({"sk-e2e"});
    serve_ = start_cloud_api_serve(dir.path(), fake);
    ASSERT_NE(serve_.port, 0);
  }
  quorin::testing::HttpReply call(http::verb m, const std::string& target, const std::string& body = {},
                                  const std::string& type = "application/json") {
    return serve_.call(m, target, body, type);
  }
  json::Value data(const quorin::testing::HttpReply& reply) { return json::parse_strict(reply.body).value()["data"]; }
  Uuid upload(int seconds_tenths) {
    auto audio = wav_file(48000, 1, ramp(4800 * static_cast<std::size_t>(seconds_tenths)));
    auto metadata = metadata_for(audio.size());
    auto uploaded = serve_.upload(metadata, audio);
    EXPECT_EQ(uploaded.status / 100, 2u) << uploaded.body;
    return metadata.id;
  }
  json::Value plan(const std::vector<Uuid>& recordings) {
    json::Writer w;
    w.begin_object().member("id", Uuid::generate_v4().str()).key("sources").begin_array();
    for (const auto& id : recordings) w.begin_object().member("recording_id", id.str()).end_object();
    w.end_array().member("operation", "transcribe").key("options");
    speech_options(ProviderId::openai, "whisper-1").write(w);
    w.key("profile").null().end_object();
    auto planned = call(http::verb::post, "/api/v1/batches", envelope_json(w.str()));
    EXPECT_EQ(planned.status, 200u) << planned.body;
    return data(planned);
  }
  json::Value run(const json::Value& batch) {
    auto id = batch["id"].get<std::string>();
    auto start = "/api/v1/batches/" + id + "/start";
    auto refused = call(http::verb::post, start, R"({"api_version":"1","data":{"acknowledge_paid":false}})");
    EXPECT_EQ(refused.status, 400u);
    EXPECT_NE(refused.body.find("Confirm potential paid cloud work before starting or resuming."), std::string::npos);
    EXPECT_EQ(call(http::verb::post, start, R"({"api_version":"1","data":{"acknowledge_paid":true}})").status, 200u);
    json::Value ended;
    if (quorin::testing::eventually([&] {
          for (const auto& listed : data(call(http::verb::get, "/api/v1/batches")))
            if (listed["id"] == id && listed["state"] != "running") ended = listed;
          return !ended.is_null();
        }))
      return ended;
    ADD_FAILURE() << "the batch did not finish";
    return {};
  }

  CloudFake fake;
  TempDir dir;
  CloudApiServe serve_;
};

TEST_F(BatchApiServeTest, FiveRecordingsReTranscribedThenReused) {
  std::vector<Uuid> recordings;
  for (int i = 1; i <= 5; ++i) recordings.push_back(upload(i));

  auto first = plan(recordings);
  EXPECT_EQ(first["paid_work"], true);
  EXPECT_EQ(first["likely_paid_items"], 5);
  EXPECT_EQ(first["provider_model"], "openai / whisper-1");
  auto done = run(first);
  ASSERT_EQ(done["state"], "complete") << done.dump();
  for (const auto& item : done["items"]) {
    EXPECT_EQ(item["state"], "succeeded") << item.dump();
    EXPECT_EQ(item["version"]["text"], "Transcribed again by the fake service.");
    EXPECT_EQ(item["version"]["transcript"]["selection"]["model"], "whisper-1");
    EXPECT_TRUE(item["version"]["reused_from"].is_null());
  }
  EXPECT_EQ(fake.count(Endpoint::openai_transcription), 5u);

  auto second = plan(recordings);
  EXPECT_EQ(second["likely_paid_items"], 0);
  for (const auto& item : second["items"]) EXPECT_EQ(item["reuse_available"], true);
  auto reused = run(second);
  ASSERT_EQ(reused["state"], "complete") << reused.dump();
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(reused["items"][i]["version"]["reused_from"], done["items"][i]["version"]["id"]);
    EXPECT_EQ(reused["items"][i]["version"]["text"], done["items"][i]["version"]["text"]);
  }
  EXPECT_EQ(fake.count(Endpoint::openai_transcription), 5u);
}

}  // namespace
}  // namespace quorin::api::testing
