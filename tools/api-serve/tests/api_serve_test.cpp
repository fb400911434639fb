#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "http_client.h"
#include "test_support.h"

namespace quorin::testing {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The real api-serve program, started with a token and a private data folder, answering over
// loopback. No provider key reaches it.
class ApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ChildProgram>(API_SERVE_PATH, std::vector<std::string>{"--port", "0"},
                                             std::vector<std::pair<std::string, std::string>>{
                                                 {"QUORIN_SERVE_TOKEN", "t0k"},
                                                 {"QUORIN_DATA_DIR", data().string()},
                                                 {"QUORIN_STATE_DIR", (dir_.path() / "State").string()},
                                                 {"OPENAI_API_KEY", ""},
                                             });
    auto line = server_->read_line();
    ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
    port_ = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  fs::path data() const { return dir_.path() / "Data"; }
  // Stores a recording of `audio_bytes` bytes of audio through the one-shot upload.
  void upload(const std::string& recording, std::size_t audio_bytes) {
    std::string metadata = R"({"api_version":"1","data":{"id":")" + recording +
                           R"(","created_at_ms":1700000000000,"mime_type":"audio/wav","byte_length":)" +
                           std::to_string(audio_bytes) +
                           R"(,"duration_ms":100,"input_language":"en","capture_state":"complete"}})";
    std::string multipart =
        "--b0undary\r\nContent-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n" +
        metadata + "\r\n--b0undary\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n\r\n" +
        std::string(audio_bytes, 'a') + "\r\n--b0undary--\r\n";
    auto uploaded = call(http::verb::post, "/api/v1/recordings", "t0k",
                         {{"content-type", "multipart/form-data; boundary=b0undary"}}, multipart);
    ASSERT_EQ(uploaded.status, 201u) << uploaded.body;
  }
  HttpReply call(http::verb m, const std::string& target, std::string token = "t0k", Headers h = {},
                 const std::string& body = {}) {
    if (!token.empty()) h.emplace_back("x-serve-token", token);
    return http_call(port_, m, target, h, body);
  }
  TempDir dir_;
  std::unique_ptr<ChildProgram> server_;
  unsigned short port_{0};
};

TEST_F(ApiServeTest, AnswersTheFrameRoutesWithSecurityHeaders) {
  auto health = call(http::verb::get, "/api/v1/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"service":"varnex-quorin-api","status":"ok","version":"0.1.0"})");
  auto presets = call(http::verb::get, "/api/v1/language-presets");
  EXPECT_EQ(presets.status, 200u);
  EXPECT_TRUE(presets.body.starts_with(R"({"api_version":"1","data":{"presets":[)"));
  auto providers = call(http::verb::get, "/api/v1/providers");
  EXPECT_EQ(providers.status, 200u);
  EXPECT_TRUE(providers.body.starts_with(R"({"providers":[{"available":)"));
  auto missing = call(http::verb::get, "/nothing");
  EXPECT_EQ(missing.status, 404u);
  auto refused = call(http::verb::post, "/api/v1/health");
  EXPECT_EQ(refused.status, 405u);
  EXPECT_EQ(refused.header("allow"), "GET,HEAD");
  for (const auto* r : {&health, &presets, &providers, &missing, &refused}) {
    EXPECT_EQ(r->header("cache-control"), "no-store");
    EXPECT_EQ(r->header("x-frame-options"), "SAMEORIGIN");
    EXPECT_EQ(r->count("content-security-policy"), 1u);
  }
}

TEST_F(ApiServeTest, ErrorEnvelopeWithRetryAfter) {
  auto r = call(http::verb::get, "/api/v1/jobs/00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(
      r.body,
      R"({"api_version":"1","error":{"code":"recording_not_found","message":"Transcription job was not found.","retryable":false}})");
  EXPECT_EQ(r.count("retry-after"), 0u);
}

TEST_F(ApiServeTest, RefusesRequestsWithoutTheToken) {
  EXPECT_EQ(call(http::verb::get, "/api/v1/health", "").status, 401u);
  EXPECT_EQ(call(http::verb::get, "/api/v1/health", "t0x").status, 401u);
}

// A dictation through the service without a provider key: the job fails with the sentence of a
// provider that has none, and history deletion then empties the stores.
TEST_F(ApiServeTest, TranscriptionWithoutAKeyFailsAndHistoryDeletionEmptiesTheStores) {
  const std::string recording = "6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab";
  upload(recording, 3200);

  std::string request = R"({"api_version":"1","data":{"recording_id":")" + recording +
                        R"(","idempotency_key":"0d9e8f7a-6b5c-4d3e-8f1a-2b3c4d5e6f70","options":{)"
                        R"("selection":{"provider":"openai","model":"gpt-4o-transcribe"},"input_language":"en",)"
                        R"("output_language":{"mode":"preserve"},"vocabulary":{"hints":[],"corrections":[],)"
                        R"("snippets":[]},"cleanup":{"mode":"off"}}}})";
  auto created =
      call(http::verb::post, "/api/v1/transcriptions", "t0k", {{"content-type", "application/json"}}, request);
  ASSERT_EQ(created.status, 202u) << created.body;
  auto job = nlohmann::json::parse(created.body)["data"];
  EXPECT_EQ(job["status"]["state"], "queued");
  std::string job_path = "/api/v1/jobs/" + job["id"].get<std::string>();

  // The worker was woken by the admission; the job ends within moments.
  nlohmann::json read;
  quorin::testing::eventually([&] {
    auto r = call(http::verb::get, job_path);
    EXPECT_EQ(r.status, 200u) << r.body;
    if (r.status != 200u) return true;
    read = nlohmann::json::parse(r.body)["data"];
    return read["status"]["state"] == "failed";
  });
  ASSERT_EQ(read["status"]["state"], "failed") << read.dump();
  EXPECT_EQ(read["status"]["error"],
            nlohmann::json::parse(R"({"code":"provider_unavailable",)"
                                  R"("message":"Configure a valid server-side provider API key.",)"
                                  R"("retryable":false})"));
  EXPECT_EQ(read["recovery"]["attempts_started"], 1);
  EXPECT_EQ(read["recovery"]["failures"].size(), 1u);

  auto deleted = call(http::verb::delete_, "/api/v1/history");
  ASSERT_EQ(deleted.status, 200u) << deleted.body;
  EXPECT_EQ(deleted.body, R"({"deleted_jobs":1,"deleted_recordings":1})");
  EXPECT_EQ(call(http::verb::get, job_path).status, 404u);
  EXPECT_EQ(call(http::verb::get, "/api/v1/recordings/" + recording).status, 404u);
  EXPECT_TRUE(fs::is_empty(data() / "jobs"));
  EXPECT_TRUE(fs::is_empty(data() / "recordings"));
  EXPECT_TRUE(fs::is_empty(data() / "previews"));
  EXPECT_EQ(call(http::verb::get, "/api/v1/statistics/latency").body, R"({"api_version":"1","data":{"records":[]}})");
  EXPECT_EQ(call(http::verb::delete_, "/api/v1/history").body, R"({"deleted_jobs":0,"deleted_recordings":0})");
}

// The dictionary route over loopback: each status of its table, then two pages that loaded the
// same dictionary saving at once, where the second is refused.
TEST_F(ApiServeTest, VocabularyRouteStatusesAndConcurrentWriters) {
  const Headers json_type = {{"content-type", "application/json"}};
  auto with = [&](std::string name, std::string value) {
    Headers h = json_type;
    h.emplace_back(std::move(name), std::move(value));
    return h;
  };
  auto envelope = [](const std::string& data) { return R"({"api_version":"1","data":)" + data + "}"; };
  auto hints = [](const std::string& text) {
    return R"({"hints":[{"text":")" + text + R"(","enabled":true}],"corrections":[],"snippets":[]})";
  };
  auto code_of = [](const HttpReply& r) { return nlohmann::json::parse(r.body)["error"]["code"]; };

  auto loaded = call(http::verb::get, "/api/v1/vocabulary");
  ASSERT_EQ(loaded.status, 200u);
  EXPECT_EQ(loaded.body, R"({"api_version":"1","data":{"hints":[],"corrections":[],"snippets":[]}})");
  const std::string tag = loaded.header("etag");
  EXPECT_EQ(tag.size(), 69u);
  EXPECT_FALSE(fs::exists(data() / "vocabulary.json"));

  auto bad_tag =
      call(http::verb::put, "/api/v1/vocabulary", "t0k", with("if-match", "caf\xc3\xa9"), envelope(hints("a")));
  EXPECT_EQ(bad_tag.status, 400u);
  EXPECT_EQ(nlohmann::json::parse(bad_tag.body)["error"]["message"], "Invalid If-Match header.");
  auto too_large = call(http::verb::put, "/api/v1/vocabulary", "t0k", json_type, std::string(262145, ' '));
  EXPECT_EQ(too_large.status, 413u);
  const std::string id = R"("id":"6f1c2a4e-8b3d-4c5e-9a7f-0123456789ab",)";
  auto shared_id = call(http::verb::put, "/api/v1/vocabulary", "t0k", json_type,
                        envelope(R"({"hints":[{)" + id + R"("text":"a","enabled":true},{)" + id +
                                 R"("text":"b","enabled":true}],"corrections":[],"snippets":[]})"));
  EXPECT_EQ(shared_id.status, 422u);
  EXPECT_EQ(code_of(shared_id), "invalid_request");
  auto stale = call(http::verb::put, "/api/v1/vocabulary", "t0k", with("if-match", "\"v1-0\""), envelope(hints("a")));
  EXPECT_EQ(stale.status, 412u);
  EXPECT_EQ(code_of(stale), "idempotency_conflict");
  for (const auto* r : {&bad_tag, &too_large, &shared_id, &stale}) {
    EXPECT_EQ(r->count("etag"), 0u);
    EXPECT_EQ(r->count("retry-after"), 0u);
  }

  // Both writers hold the tag of the same load; exactly one saves.
  HttpReply first, second;
  std::thread a([&] {
    first = call(http::verb::put, "/api/v1/vocabulary", "t0k", with("if-match", tag), envelope(hints("first")));
  });
  std::thread b([&] {
    second = call(http::verb::put, "/api/v1/vocabulary", "t0k", with("if-match", tag), envelope(hints("second")));
  });
  a.join();
  b.join();
  std::vector<unsigned> statuses = {first.status, second.status};
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<unsigned>{200u, 412u}));
  const auto& winner = first.status == 200u ? first : second;
  auto stored = call(http::verb::get, "/api/v1/vocabulary");
  EXPECT_EQ(stored.body, winner.body);
  EXPECT_EQ(stored.header("etag"), winner.header("etag"));
  EXPECT_NE(stored.header("etag"), tag);
  EXPECT_EQ(nlohmann::json::parse(stored.body)["data"]["hints"][0]["id"].get<std::string>().size(), 36u);
  EXPECT_TRUE(fs::exists(data() / "vocabulary.json"));
}

// HEAD states the audio's real length and sends no body: the GET after it on the same
// connection is read from the very next byte.
TEST_F(ApiServeTest, HeadOfRecordingAudioStatesItsLength) {
  const std::string recording = "7a2d3b5f-9c4e-4d6f-8b1a-123456789abc";
  upload(recording, 3200);
  auto head = call(http::verb::head, "/api/v1/recordings/" + recording + "/audio");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.header("content-length"), "3200");

  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  std::string target = "/api/v1/recordings/" + recording + "/audio";
  std::string both = "HEAD " + target + " HTTP/1.1\r\nHost: a\r\nx-serve-token: t0k\r\n\r\nGET " + target +
                     " HTTP/1.1\r\nHost: a\r\nx-serve-token: t0k\r\nConnection: close\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(both));
  std::string replies;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(replies), ec);
  auto first_end = replies.find("\r\n\r\n");
  ASSERT_NE(first_end, std::string::npos) << replies;
  EXPECT_NE(replies.substr(0, first_end).find("Content-Length: 3200"), std::string::npos)
      << replies.substr(0, first_end);
  EXPECT_TRUE(replies.substr(first_end + 4).starts_with("HTTP/1.1 200 OK\r\n")) << replies.substr(first_end + 4, 40);
  EXPECT_TRUE(replies.ends_with("\r\n\r\n" + std::string(3200, 'a')));
}

// A body far over the route's limit is answered while the client still sends it, and the
// connection stays open until the client has sent it all, so the answer reaches the client.
TEST_F(ApiServeTest, AnOversizedBodyIsAnsweredBeforeTheConnectionCloses) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port_});
  const std::string body(8 * 1024 * 1024, ' ');
  const std::string head =
      "PUT /api/v1/modes HTTP/1.1\r\nHost: a\r\nx-serve-token: t0k\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  boost::system::error_code sent;
  boost::asio::write(socket, boost::asio::buffer(head), sent);
  if (!sent) boost::asio::write(socket, boost::asio::buffer(body), sent);
  EXPECT_FALSE(sent) << sent.message();
  std::string reply;
  boost::system::error_code ec;
  boost::asio::read(socket, boost::asio::dynamic_buffer(reply), ec);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply.substr(0, 200) << " / " << ec.message();
  EXPECT_NE(reply.find("Expected version-one mode settings."), std::string::npos) << reply.substr(0, 400);
}

long map_count(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  long n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Each connection's thread is reaped when it ends: hundreds of connections leave no stacks behind.
TEST_F(ApiServeTest, FinishedConnectionsLeaveNoThreadsBehind) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(call(http::verb::get, "/api/v1/health").status, 200u);
  auto before = map_count(server_->pid());
  for (int i = 0; i < 300; ++i) ASSERT_EQ(call(http::verb::get, "/api/v1/health").status, 200u);
  EXPECT_LT(map_count(server_->pid()) - before, 40) << "maps before: " << before;
}

}  // namespace
}  // namespace quorin::testing
