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

  // A peer that closed its connection, or at least its sending side, reads nothing more.
  bool peer_gone() const {
    pollfd pfd{socket_.native_handle(), POLLRDHUP, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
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

void write_response(tcp::socket& socket, quorin::api::Response& r, bool head, bool keep_alive, beast::error_code& ec) {
  http::response<http::buffer_body> res{static_cast<http::status>(r.status), 11};
  for (const auto& f : r.headers) res.insert(f.name_string(), f.value());
  res.keep_alive(keep_alive);
  bool has_length = res.find(http::field::content_length) != res.end();
  // A HEAD answer keeps the length its GET would send; the handler states it where it knows it.
  if (head) {
    if (!has_length) res.content_length(r.body.size());
  } else if (!r.stream) {
    res.content_length(r.body.size());
  } else if (!has_length) {
    res.chunked(true);
  }
  res.body().data = nullptr;
  res.body().more = true;
  http::response_serializer<http::buffer_body> sr{res};
  http::write_header(socket, sr, ec);
  if (ec || head) return;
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

quorin::api::Response plain_response(unsigned status, std::string text) {
  quorin::api::Response r(status, std::move(text));
  r.set_header(http::field::content_type, "text/plain; charset=utf-8");
  return r;
}

// A malformed request header gets an answer before the connection closes; a peer that went
// away or ran out of time gets none.
std::optional<quorin::api::Response> header_refusal(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return plain_response(431, "request header too large\n");
  using E = http::error;
  for (auto malformed : {E::bad_line_ending, E::bad_method, E::bad_target, E::bad_version, E::bad_field, E::bad_value,
                         E::bad_content_length, E::multiple_content_length, E::bad_transfer_encoding, E::bad_obs_fold})
    if (ec == malformed) return plain_response(400, "malformed request: " + ec.message() + "\n");
  return std::nullopt;
}

// Reads one request header, waiting for the socket at most until `deadline`.
void read_header(tcp::socket& socket, beast::flat_buffer& buffer, http::request_parser<http::buffer_body>& parser,
                 SteadyTime deadline, beast::error_code& ec) {
  for (;;) {
    if (buffer.size() > 0) {
      auto used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec == http::error::need_more) ec = {};
      if (ec || parser.is_header_done()) return;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{socket.native_handle(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30))) == 0) {
      ec = asio::error::timed_out;
      return;
    }
    auto space = buffer.prepare(64 * 1024);
    auto n = socket.read_some(space, ec);
    if (ec == asio::error::eof) {
      ec = parser.got_some() ? http::error::partial_message : http::error::end_of_stream;
      return;
    }
    if (ec) return;
    buffer.commit(n);
  }
}

}  // namespace

struct LoopbackServer::Impl {
  quorin::api::Handler handler;
  std::optional<std::string> token;
  LoopbackLimits limits;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::atomic<bool> stopping{false};
  std::thread accept_thread;
  struct Connection {
    std::thread thread;
    tcp::socket* socket{nullptr};  // while the session runs, for stop() to wake it
    bool finished{false};
  };
  std::mutex m;
  std::list<Connection> connections;

  void session(Connection& connection, tcp::socket socket) {
    bool serving;
    {
      std::lock_guard l(m);
      serving = !stopping;  // else stop() has already woken the sessions it knows
      connection.socket = &socket;
    }
    const bool unread_body = serving && serve(socket);
    if (unread_body) drain(socket);
    {
      // Counted as ended before the peer can see the end, so its place is free for its next try.
      std::lock_guard l(m);
      connection.socket = nullptr;
      connection.finished = true;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // The answer was sent while the peer still sends its body. Closing now would reset the
  // connection, and a reset can take the answer from the peer before it reads it: read on until
  // the peer stops sending, for a bounded time and amount.
  static void drain(tcp::socket& socket) {
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    char sink[64 * 1024];
    std::size_t total = 0;
    while (!ec && total < kMaxDrainBytes) {
      pollfd pfd{socket.native_handle(), POLLIN, 0};
      if (::poll(&pfd, 1, kDrainIdleMs) <= 0) return;
      total += socket.read_some(asio::buffer(sink), ec);
    }
  }
  static constexpr std::size_t kMaxDrainBytes = 64 * 1024 * 1024;
  static constexpr int kDrainIdleMs = 2000;

  // Serves the connection's requests; true when it ends on an answer sent before the body was read.
  bool serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    buffer.reserve(64 * 1024);  // lets each receive take up to 64 KiB of body
    for (;;) {
      beast::error_code ec;
      http::request_parser<http::buffer_body> parser;
      parser.body_limit(boost::none);
      parser.header_limit(64 * 1024);
      read_header(socket, buffer, parser, std::chrono::steady_clock::now() + limits.header_deadline, ec);
      if (ec) {
        if (auto refusal = header_refusal(ec)) write_response(socket, *refusal, false, false, ec);
        return false;
      }
      auto& msg = parser.get();
      quorin::api::Request req;
      req.method = msg.method();
      req.target = std::string(msg.target());
      for (const auto& f : msg) req.headers.insert(f.name_string(), f.value());
      bool keep = msg.keep_alive();
      quorin::api::Response resp;
      if (token && !token_matches(req.header("x-serve-token"), *token)) {
        resp = plain_response(401, "missing or wrong x-serve-token\n");
        keep = false;
      } else {
        req.body = std::make_unique<SocketBody>(socket, buffer, parser);
        resp = handler(req);
        req.body.reset();
      }
      const bool unread = !parser.is_done();
      if (unread) keep = false;  // the connection cannot be reused
      write_response(socket, resp, req.method == http::verb::head, keep, ec);
      if (ec || !keep) return !ec && unread;
    }
  }

  // Joins the threads of connections that have ended; answers how many are still open.
  std::size_t reap() {
    std::list<Connection> ended;
    std::size_t open = 0;
    {
      std::lock_guard l(m);
      for (auto it = connections.begin(); it != connections.end();) {
        auto next = std::next(it);
        if (it->finished) ended.splice(ended.end(), connections, it);
        it = next;
      }
      open = connections.size();
    }
    for (auto& c : ended) c.thread.join();
    return open;
  }

  void admit(tcp::socket socket) {
    if (reap() >= limits.max_connections) {
      beast::error_code ec;
      auto busy = plain_response(503, "too many connections\n");
      write_response(socket, busy, false, false, ec);
      socket.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    std::lock_guard l(m);
    auto& c = connections.emplace_back();
    c.thread = std::thread([this, &c, s = std::move(socket)]() mutable { session(c, std::move(s)); });
  }
};

bool client_gone(const quorin::api::Request& request) {
  const auto* body = dynamic_cast<const SocketBody*>(request.body.get());
  return body && body->peer_gone();
}

LoopbackServer::LoopbackServer(quorin::api::Handler handler, std::optional<std::string> token, std::uint16_t port,
                               LoopbackLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->token = std::move(token);
  impl_->limits = limits;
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
    impl_->admit(std::move(socket));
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
  std::list<Impl::Connection> connections;
  {
    std::lock_guard l(impl_->m);
    for (auto& c : impl_->connections) {
      beast::error_code ignored;
      if (c.socket) c.socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
    connections.swap(impl_->connections);
  }
  for (auto& c : connections) c.thread.join();
}

}  // namespace quorin::tools
