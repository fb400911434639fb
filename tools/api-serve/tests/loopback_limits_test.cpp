// The loopback server against clients that misbehave: malformed or oversized headers get an
// answer, stalled headers lose their connection at the deadline, and connections beyond the
// bound are refused while the others are served.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "loopback_server.h"

namespace quorin::tools {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Client {
  explicit Client(std::uint16_t port) : socket(io) { socket.connect({asio::ip::make_address("127.0.0.1"), port}); }
  void send(const std::string& text) { asio::write(socket, asio::buffer(text)); }
  // Everything the server sends until it closes the connection.
  std::string read_all() {
    std::string out;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }
  asio::io_context io;
  tcp::socket socket;
};

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

LoopbackServer ok_server(LoopbackLimits limits = {}) {
  return LoopbackServer([](api::Request&) { return api::Response(200, "ok"); }, std::nullopt, 0, limits);
}

TEST(LoopbackLimitsTest, MalformedAndOversizedHeadersAreAnswered) {
  auto server = ok_server();
  server.start();
  const struct {
    std::string request;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: x\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    Client client(server.port());
    client.send(c.request);
    EXPECT_EQ(status_line(client.read_all()), c.status) << c.request.substr(0, 60);
  }
  server.stop();
}

TEST(LoopbackLimitsTest, StalledHeadersLoseTheirConnectionAndExtraConnectionsAreRefused) {
  auto server = ok_server({std::chrono::milliseconds(300), 4});
  server.start();
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 4; ++i) {
    stalled.push_back(std::make_unique<Client>(server.port()));
    stalled.back()->send("GET / HTTP/1.1\r\nHost: a\r\n");  // never finished
  }
  // All four places are taken: the next connection is refused at once.
  Client extra(server.port());
  EXPECT_EQ(status_line(extra.read_all()), "HTTP/1.1 503 Service Unavailable");
  // At the deadline the stalled connections are closed without an answer ...
  for (auto& s : stalled) EXPECT_EQ(s->read_all(), "");
  // ... and their places serve again.
  Client next(server.port());
  next.send("GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_line(next.read_all()), "HTTP/1.1 200 OK");
  server.stop();
}

}  // namespace
}  // namespace quorin::tools
