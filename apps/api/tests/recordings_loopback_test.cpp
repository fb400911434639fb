// The recording routes as the whole service serves them on 127.0.0.1 (as tools/api-serve does),
// spoken to over HTTP with streamed request bodies.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "config_support.h"
#include "lib/crypto.h"
#include "loopback_server.h"
#include "recordings_support.h"
#include "service/service_router.h"

namespace quorin::api {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct LoopbackReply {
  unsigned status{0};
  std::string body;
  std::string content_type;
  std::string content_length;
};

class Client {
 public:
  explicit Client(std::uint16_t port) : port_(port) {}

  // Sends the body in pieces of `piece` bytes, as a slow client would.
  LoopbackReply send(beast::http::verb method, const std::string& target, const std::string& body = {},
                     std::vector<std::pair<std::string, std::string>> headers = {}, std::size_t piece = 65536) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    beast::http::request<beast::http::buffer_body> req{method, target, 11};
    req.set("x-serve-token", "serve-token");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.content_length(body.size());
    req.body().data = nullptr;
    req.body().more = true;
    beast::http::request_serializer<beast::http::buffer_body> sr{req};
    beast::error_code ec;
    beast::http::write_header(socket, sr, ec);
    for (std::size_t i = 0; i < body.size() && !ec; i += piece) {
      req.body().data = const_cast<char*>(body.data() + i);
      req.body().size = std::min(piece, body.size() - i);
      req.body().more = true;
      beast::http::write(socket, sr, ec);
      if (ec == beast::http::error::need_buffer) ec = {};
    }
    req.body().data = nullptr;
    req.body().size = 0;
    req.body().more = false;
    beast::http::write(socket, sr, ec);
    beast::flat_buffer buffer;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(socket, buffer, res, ec);
    EXPECT_FALSE(ec) << ec.message();
    return LoopbackReply{res.result_int(), res.body(), std::string(res[beast::http::field::content_type]),
                         std::string(res[beast::http::field::content_length])};
  }

 private:
  std::uint16_t port_;
};

std::string multipart_upload(const RecordingMetadata& m, const std::string& audio) {
  json::Writer w;
  m.write(w);
  return "--b0undary\r\nContent-Disposition: form-data; name=\"metadata\"\r\nContent-Type: application/json\r\n\r\n" +
         envelope_json(w.str()) +
         "\r\n--b0undary\r\nContent-Disposition: form-data; name=\"audio\"; filename=\"a.wav\"\r\n"
         "Content-Type: audio/wav\r\n\r\n" +
         audio + "\r\n--b0undary--\r\n";
}

TEST(RecordingLoopbackTest, UploadDownloadDeleteResumeAndBudgetThroughTheService) {
  quorin::testing::TempDir dir;
  testing::ScopedConfig config(testing::Variables{{"QUORIN_DATA_DIR", (dir.path() / "data").string()},
                                                  {"QUORIN_DEVICE_STORAGE_BYTES", "3000000"}});
  tools::LoopbackServer server([router = build_router(kDesktopStaticDir)](Request& r) { return router.handle(r); },
                               "serve-token");
  server.start();
  Client client(server.port());
  const std::vector<std::pair<std::string, std::string>> multipart_type = {
      {"content-type", "multipart/form-data; boundary=b0undary"}};

  // One-shot upload streamed in small pieces, then read back byte for byte.
  auto audio = testing::random_bytes(1500000);
  auto m = metadata_for(audio.size());
  std::string path = "/api/v1/recordings/" + m.id.str();
  auto created =
      client.send(beast::http::verb::post, "/api/v1/recordings", multipart_upload(m, audio), multipart_type, 7000);
  ASSERT_EQ(created.status, 201u) << created.body;
  auto record = client.send(beast::http::verb::get, path);
  EXPECT_EQ(record.status, 200u);
  EXPECT_EQ(record.body,
            envelope_json(to_json_text(Recording{m, RecordingStorage::self_hosted_server, AudioState::saved()})));
  auto download = client.send(beast::http::verb::get, path + "/audio");
  EXPECT_EQ(download.status, 200u);
  EXPECT_EQ(download.content_type, "audio/wav");
  EXPECT_EQ(download.content_length, "1500000");
  EXPECT_TRUE(download.body == audio);

  // The device budget (3 MB) has no room for a second recording this size ...
  auto second = metadata_for(1600000);
  auto refused = client.send(beast::http::verb::post, "/api/v1/recordings",
                             multipart_upload(second, std::string(1600000, 's')), multipart_type);
  EXPECT_EQ(refused.status, 429u);
  EXPECT_NE(refused.body.find(kBudgetReachedMessage), std::string::npos);
  // ... until the first one's audio is deleted.
  EXPECT_EQ(client.send(beast::http::verb::delete_, path).status, 204u);
  EXPECT_EQ(client.send(beast::http::verb::get, path + "/audio").status, 409u);

  // The second recording through a resumable upload, interrupted and resumed.
  std::string second_audio(1600000, 's');
  std::string upload = "/api/v1/recordings/" + second.id.str() + "/upload";
  json::Writer w;
  Identity{second, sha256_hex(second_audio)}.write(w);
  const std::vector<std::pair<std::string, std::string>> json_type = {{"content-type", "application/json"}};
  auto opened = client.send(beast::http::verb::post, upload, envelope_json(w.str()), json_type);
  ASSERT_EQ(opened.status, 200u) << opened.body;
  std::string sid = json::parse_strict(opened.body).value()["data"]["session_id"];
  auto chunk = [&](std::size_t from, std::size_t to) {
    return client.send(beast::http::verb::patch, upload, second_audio.substr(from, to - from),
                       {{"upload-session", sid}, {"upload-offset", std::to_string(from)}});
  };
  ASSERT_EQ(chunk(0, 1000000).status, 200u);
  auto reopened = client.send(beast::http::verb::post, upload, envelope_json(w.str()), json_type);
  EXPECT_EQ(json::parse_strict(reopened.body).value()["data"]["offset"], 1000000);
  ASSERT_EQ(chunk(1000000, 1600000).status, 200u);
  auto finished = client.send(beast::http::verb::post, upload + "/finish", "", {{"upload-session", sid}});
  ASSERT_EQ(finished.status, 200u) << finished.body;
  EXPECT_TRUE(client.send(beast::http::verb::get, "/api/v1/recordings/" + second.id.str() + "/audio").body ==
              second_audio);
  server.stop();
}

}  // namespace
}  // namespace quorin::api
