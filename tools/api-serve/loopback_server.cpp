#include "loopback_server.h"

#include <poll.h>

#include <openssl/crypto.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <list>
#include <mutex>

namespace quorin::tools {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using quorin::api::BodyFrame;
using quorin::api::SteadyTime;

namespace {

// Reads a request body from the socket as it arrives, waiting at most until each deadline.
class SocketBody final : public quorin::api::BodySource {
 public:
  SocketBody(tcp::socket& socket, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser)
      : socket_(socket), buffer_(buffer), parser_(parser) {}

  std::optional<BodyFrame> next(SteadyTime deadline) override {
    if (parser_.is_done()) return BodyFrame::end();
    if (buffer_.size() == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd pfd{socket_.native_handle(), POLLIN, 0};
      int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, 1 << 30)));
      if (ready == 0) return std::nullopt;
    }
    auto& body = parser_.get().body();
    body.data = chunk_;
    body.size = sizeof chunk_;
    beast::error_code ec;
    http::read_some(socket_, buffer_, parser_, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return BodyFrame::failure(ec.message());
    std::size_t n = sizeof chunk_ - body.size;
    if (n == 0) return parser_.is_done() ? BodyFrame::end() : BodyFrame::of_data({});
    return BodyFrame::of_data(std::string(chunk_, n));
  }

 private:
  tcp::socket& socket_;
  beast::flat_buffer& buffer_;
  http::request_parser<http::buffer_body>& parser_;
  char chunk_[64 * 1024];
};

bool token_matches(std::string_view given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void write_response(tcp::socket& socket, quorin::api::Response& r, bool keep_alive, beast::error_code& ec) {
  http::response<http::buffer_body> res{static_cast<http::status>(r.status), 11};
  for (const auto& f : r.headers) res.insert(f.name_string(), f.value());
  res.keep_alive(keep_alive);
  if (!r.stream) res.content_length(r.body.size());
  else if (res.find(http::field::content_length) == res.end()) res.chunked(true);
  res.body().data = nullptr;
  res.body().more = true;
  http::response_serializer<http::buffer_body> sr{res};
  http::write_header(socket, sr, ec);
  if (ec) return;
  auto send = [&](const char* data, std::size_t size, bool more) {
    res.body().data = size ? const_cast<char*>(data) : nullptr;
    res.body().size = size;
    res.body().more = more;
    http::write(socket, sr, ec);
    if (ec == http::error::need_buffer) ec = {};
  };
  if (!r.stream) {
    if (!r.body.empty()) send(r.body.data(), r.body.size(), true);
    if (!ec) send(nullptr, 0, false);
    return;
  }
  char buf[64 * 1024];
  for (;;) {
    auto n = r.stream->read(buf);
    if (!n) {
      ec = asio::error::broken_pipe;  // the reply cannot be completed: end the connection
      return;
    }
    if (*n == 0) break;
    send(buf, *n, true);
    if (ec) return;
  }
  send(nullptr, 0, false);
}

}  // namespace

struct LoopbackServer::Impl {
  quorin::api::Handler handler;
  std::optional<std::string> token;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  std::mutex m;
  std::list<std::thread> connections;
  std::list<tcp::socket*> open_sockets;

  void session(tcp::socket socket) {
    {
      std::lock_guard l(m);
      open_sockets.push_back(&socket);
    }
    beast::flat_buffer buffer;
    buffer.reserve(64 * 1024);  // lets each receive take up to 64 KiB of body
    for (;;) {
      beast::error_code ec;
      http::request_parser<http::buffer_body> parser;
      parser.body_limit(boost::none);
      parser.header_limit(64 * 1024);
      http::read_header(socket, buffer, parser, ec);
      if (ec) break;
      auto& msg = parser.get();
      quorin::api::Request req;
      req.method = msg.method();
      req.target = std::string(msg.target());
      for (const auto& f : msg) req.headers.insert(f.name_string(), f.value());
      bool keep = msg.keep_alive();
      quorin::api::Response resp;
      if (token && !token_matches(req.header("x-serve-token"), *token)) {
        resp = quorin::api::Response(401, "missing or wrong x-serve-token\n");
        resp.set_header(http::field::content_type, "text/plain; charset=utf-8");
        keep = false;
      } else {
        req.body = std::make_unique<SocketBody>(socket, buffer, parser);
        resp = handler(req);
        req.body.reset();
        if (!parser.is_done()) keep = false;  // unread body: the connection cannot be reused
      }
      write_response(socket, resp, keep, ec);
      if (ec || !keep) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    std::lock_guard l(m);
    open_sockets.remove(&socket);
  }
};

LoopbackServer::LoopbackServer(quorin::api::Handler handler, std::optional<std::string> token, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->token = std::move(token);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
}

LoopbackServer::~LoopbackServer() { stop(); }

std::uint16_t LoopbackServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void LoopbackServer::run() {
  while (!impl_->stopping) {
    beast::error_code ec;
    tcp::socket socket(impl_->io);
    impl_->acceptor.accept(socket, ec);
    if (ec || impl_->stopping) break;
    std::lock_guard l(impl_->m);
    impl_->connections.emplace_back([impl = impl_.get(), s = std::move(socket)]() mutable { impl->session(std::move(s)); });
  }
}

void LoopbackServer::start() {
  impl_->accept_thread = std::thread([this] { run(); });
}

void LoopbackServer::stop() {
  if (impl_->stopping.exchange(true)) return;
  beast::error_code ec;
  // Shut the listening socket down while its descriptor is still open: that wakes a blocked
  // accept; closing it first would leave the accept thread waiting forever.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->acceptor.cancel(ec);
  impl_->acceptor.close(ec);
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  {
    std::lock_guard l(impl_->m);
    for (auto* s : impl_->open_sockets) {
      beast::error_code ignored;
      s->shutdown(tcp::socket::shutdown_both, ignored);
    }
  }
  std::list<std::thread> threads;
  {
    std::lock_guard l(impl_->m);
    threads.swap(impl_->connections);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace quorin::tools
