// The HTTP client for outside services against a loopback server: no redirects, no proxies,
// reply limits by status, and request bodies streamed from a producer.
#include "lib/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/router.h"
#include "loopback_server.h"
#include "providers/cloud/request_body.h"
#include "test_support.h"

namespace quorin::api {
namespace {

using quorin::testing::ScopedEnv;

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    Router router;
    router.get("/moved", [](Request&) {
      Response r(302);
      r.set_header("location", "/target");
      return r;
    });
    router.get("/target", [this](Request&) {
      ++target_hits;
      return Response(200, "target");
    });
    router.get("/big", [](Request&) { return Response(200, std::string(1000, 'b')); });
    router.get("/slow", [](Request&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return Response(200, "late");
    });
    router.post("/echo", [](Request& r) {
      auto body = read_body(r, 1 << 20);
      Response out(200, body ? *body : "");
      out.set_header("x-length", std::string(r.header("content-length")));
      return out;
    });
    server = std::make_unique<tools::LoopbackServer>([router](Request& r) { return router.handle(r); }, std::nullopt);
    server->start();
    client = HttpClient::create({}).value();
  }
  HttpRequest get(std::string path) {
    HttpRequest r;
    r.url = server->base_url() + path;
    return r;
  }

  std::atomic<int> target_hits{0};
  std::unique_ptr<tools::LoopbackServer> server;
  std::shared_ptr<HttpClient> client;
  BodyLimit any = [](unsigned) { return std::uint64_t{1} << 20; };
};

TEST_F(HttpClientTest, RedirectsAreAnsweredNotFollowedAndProxiesAreNotUsed) {
  ScopedEnv a("http_proxy", "http://127.0.0.1:1"), b("ALL_PROXY", "http://127.0.0.1:1"), c("NO_PROXY", std::nullopt);
  auto r = get("/moved");
  auto reply = client->send(r, any, {});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_EQ(reply->status, 302u);
  EXPECT_EQ(reply->header("Location"), "/target");
  EXPECT_EQ(target_hits, 0);
}

TEST_F(HttpClientTest, RepliesAreReadWithinTheLimitOfTheirStatus) {
  auto r = get("/big");
  auto exact = client->send(r, [](unsigned) { return 1000; }, {});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 1000u);
  EXPECT_FALSE(exact->body_over_limit);
  auto r2 = get("/big");
  auto over = client->send(r2, [](unsigned status) { return status == 200 ? 999 : 0; }, {});
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->body_over_limit);
  EXPECT_TRUE(over->body.empty());  // refused by its announced length, unread
}

TEST_F(HttpClientTest, StreamedBodiesAreSentWithTheirLengthAndASourceFailureFailsTheRequest) {
  HttpRequest r;
  r.method = "POST";
  r.url = server->base_url() + "/echo";
  cloud::ChainSource chain;
  chain.add("head-");
  chain.add(std::make_unique<cloud::MemorySource>(std::string(200'000, 'm')));
  chain.add("-tail");
  r.stream = std::make_unique<cloud::ChainSource>(std::move(chain));
  r.stream_length = 200'010;
  auto reply = client->send(r, any, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->header("x-length"), "200010");
  EXPECT_EQ(reply->body, "head-" + std::string(200'000, 'm') + "-tail");

  struct Failing final : HttpBodySource {
    Result<std::size_t, std::string> read(std::span<char>) override {
      return std::unexpected(std::string("disk gone"));
    }
  };
  HttpRequest bad;
  bad.method = "POST";
  bad.url = server->base_url() + "/echo";
  bad.stream = std::make_unique<Failing>();
  bad.stream_length = 10;
  auto failed = client->send(bad, any, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpFailure::Kind::body_source);
  EXPECT_EQ(failed.error().detail, "disk gone");

  HttpRequest late = get("/big");
  late.deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  EXPECT_EQ(client->send(late, any, {}).error().kind, HttpFailure::Kind::timed_out);
}

// A peer that closes a kept-alive connection as the next request arrives on it, as servers do
// with connections idle past their limit: the first request is answered, that connection is
// closed once the next request's header has come, and any later connection is answered with the
// body it brought.
class ClosingPeer {
 public:
  ClosingPeer() : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~ClosingPeer() {
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket wake(io_);  // ends the accept the peer waits in
    wake.connect(acceptor_.local_endpoint(), ec);
    wake.close(ec);
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  // The body of the request on `c`, once its header and its Content-Length of bytes have come;
  // nothing when the connection ends before.
  static std::optional<std::string> read_request(tcp::socket& c) {
    std::string in;
    char buf[65536];
    boost::system::error_code ec;
    auto end = std::string::npos;
    std::size_t length = 0;
    for (;;) {
      if (end == std::string::npos && (end = in.find("\r\n\r\n")) != std::string::npos) {
        auto at = in.find("Content-Length: ");
        if (at < end) length = std::stoul(in.substr(at + 16));
      }
      if (end != std::string::npos && in.size() >= end + 4 + length) return in.substr(end + 4, length);
      auto n = c.read_some(boost::asio::buffer(buf), ec);
      if (ec) return std::nullopt;
      in.append(buf, n);
    }
  }
  static void reply(tcp::socket& c, const std::string& body) {
    boost::system::error_code ec;
    boost::asio::write(
        c, boost::asio::buffer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body),
        ec);
  }
  void serve() {
    boost::system::error_code ec;
    tcp::socket first(io_);
    if (acceptor_.accept(first, ec) || stopping_ || !read_request(first)) return;
    reply(first, "ok");
    std::string header;
    char some[4096];
    while (header.find("\r\n\r\n") == std::string::npos && !ec)
      header.append(some, first.read_some(boost::asio::buffer(some), ec));
    first.close(ec);
    for (;;) {
      tcp::socket next(io_);
      if (acceptor_.accept(next, ec) || stopping_) return;
      if (auto body = read_request(next)) reply(next, *body);
    }
  }

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST_F(HttpClientTest, AStreamedBodyIsSentAgainWhenTheKeptConnectionItWentOnWasClosed) {
  ClosingPeer peer;
  HttpRequest first;
  first.url = peer.url("/first");
  ASSERT_EQ(client->send(first, any, {}).value().body, "ok");

  HttpRequest r;
  r.method = "POST";
  r.url = peer.url("/upload");
  cloud::ChainSource chain;
  chain.add("head-");
  // Larger than the connection's buffers: the close comes while it is being sent.
  const std::string audio(16 << 20, 'm');
  chain.add(std::make_unique<cloud::MemorySource>(audio));
  r.stream = std::make_unique<cloud::ChainSource>(std::move(chain));
  r.stream_length = 5 + audio.size();
  auto reply = client->send(r, [](unsigned) { return std::uint64_t{32} << 20; }, {});
  ASSERT_TRUE(reply) << reply.error().detail;
  EXPECT_TRUE(reply->body == "head-" + audio);
}

TEST_F(HttpClientTest, ADeadlineEndsTheTransferNoSoonerThanItself) {
  // Callers tell their own deadline from other time-outs by the clock: a transfer ended even a
  // fraction of a millisecond early would read as interrupted.
  for (auto fraction : {100, 500, 900, 999}) {
    auto r = get("/slow");
    r.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50) + std::chrono::microseconds(fraction);
    auto reply = client->send(r, any, {});
    auto now = std::chrono::steady_clock::now();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, HttpFailure::Kind::timed_out);
    EXPECT_GE(now, *r.deadline) << fraction << " us past the millisecond";
  }
}

TEST_F(HttpClientTest, ASinkTakesTheReplyAsItArrivesAndMayEndIt) {
  struct Pieces final : HttpSink {
    bool wanted{true};
    unsigned status{0};
    std::string body;
    bool head(const HttpResponse& reply) override {
      status = reply.status;
      return wanted;
    }
    bool piece(std::string_view bytes) override {
      body.append(bytes);
      return true;
    }
  };
  Pieces whole;
  auto r = get("/big");
  auto reply = client->stream(r, whole, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body, std::string(1000, 'b'));
  EXPECT_TRUE(reply->body.empty());

  Pieces unwanted;
  unwanted.wanted = false;
  auto r2 = get("/big");
  auto ended = client->stream(r2, unwanted, {});
  ASSERT_TRUE(ended) << "a sink that ends the exchange is no failure";
  EXPECT_FALSE(ended->body_failure);
  EXPECT_EQ(ended->status, 200u);
  EXPECT_TRUE(unwanted.body.empty());

  auto r3 = get("/moved");
  auto redirects = HttpClient::create({.https_redirects = 4}).value();
  EXPECT_EQ(redirects->stream(r3, whole, {})->status, 302u) << "a redirect to http is the answer";
  EXPECT_EQ(target_hits, 0);

  HttpRequest closed;
  closed.url = "http://127.0.0.1:1/";
  EXPECT_EQ(client->send(closed, any, {}).error().kind, HttpFailure::Kind::connecting);
}

TEST(UrlTest, PartsAndLoopbackHosts) {
  auto u = parse_absolute_url("https://Example.test/a/b?x=1").value();
  EXPECT_EQ(u.host, "example.test");
  EXPECT_EQ(u.port, "443");
  EXPECT_EQ(u.path, "/a/b");
  EXPECT_EQ(u.query, "x=1");
  EXPECT_FALSE(parse_absolute_url("/relative"));
  EXPECT_FALSE(parse_absolute_url("http://a b/"));
  for (auto host : {"127.0.0.1", "127.1.2.3", "localhost", "[::1]"}) EXPECT_TRUE(is_loopback_host(host)) << host;
  for (auto host : {"128.0.0.1", "127.0.0", "127.0.0.1.example.test", "localhost.test", "127.0.0.256"})
    EXPECT_FALSE(is_loopback_host(host)) << host;
}

}  // namespace
}  // namespace quorin::api
