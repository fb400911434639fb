#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "config_support.h"
#include "latency/registry.h"
#include "loopback_server.h"
#include "service/service.h"
#include "service/service_router.h"
#include "test_support.h"

namespace quorin::api {
namespace {

namespace beast = boost::beast;
using boost::asio::ip::tcp;

struct Reply {
  unsigned status;
  std::string body;
};

Reply get(std::uint16_t port, const std::string& target) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  beast::http::request<beast::http::empty_body> request(beast::http::verb::get, target, 11);
  request.set(beast::http::field::host, "127.0.0.1");
  request.set("x-serve-token", "test-token");
  beast::http::write(socket, request);
  beast::flat_buffer buffer;
  beast::http::response<beast::http::string_body> response;
  beast::http::read(socket, buffer, response);
  return {response.result_int(), response.body()};
}

TEST(LatencyStatisticsRoute, AnswersTheStoredRecordsThroughTheLoopbackServer) {
  quorin::testing::TempDir data;
  testing::ScopedConfig config(testing::Variables{{"QUORIN_DATA_DIR", data.path().string()}});
  auto router = build_router("");
  tools::LoopbackServer server([router](Request& r) { return router.handle(r); }, std::string("test-token"));
  server.start();
  const std::string target = "/api/v1/statistics/latency";

  auto empty = get(server.port(), target);
  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, R"({"api_version":"1","data":{"records":[]}})");

  // Two dictations measured and written the way the job runtime does it.
  auto path = data.path() / "latency.json";
  auto& latency = *service_latency();
  for (int i = 0; i < 2; ++i) {
    LatencyJob job;
    job.id = Uuid::generate_v4();
    job.recording_id = Uuid::generate_v4();
    job.selection = {ProviderId::grok, "grok-voice-transcribe-2.0"};
    latency.mark(job.recording_id, "capture_requested");
    latency.mark(job.recording_id, "first_audio");
    latency.update_entry(job, path);
    latency.begin_provider_attempt(job, 1);
    latency.finish_record(job.recording_id);
  }
  auto stored = latency.read_records(path);
  ASSERT_EQ(stored.size(), 2u);
  auto full = get(server.port(), target);
  EXPECT_EQ(full.status, 200u);
  EXPECT_EQ(full.body, R"({"api_version":"1","data":)" + latency_export_json(stored) + "}");

  // A damaged file answers no records rather than an error.
  std::ofstream(path) << R"({"records":[{"recording_id":1}]})";
  EXPECT_EQ(get(server.port(), target).body, empty.body);
  server.stop();
}

TEST(LatencyStatisticsRoute, WithoutADataFolderItIsAStorageError) {
  testing::ScopedConfig no_data(testing::Variables{});
  auto response = build_router("").handle(Request(http::verb::get, "/api/v1/statistics/latency"));
  EXPECT_EQ(response.status, 503u);
  EXPECT_NE(response.body.find(R"("code":"storage_failed")"), std::string::npos);
}

}  // namespace
}  // namespace quorin::api
