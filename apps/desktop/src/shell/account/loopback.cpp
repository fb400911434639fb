#include "shell/account/loopback.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "lib/config.h"
#include "lib/crypto.h"
#include "lib/product.h"
#include "lib/router.h"
#include "lib/text.h"
#include "shell/account/identity.h"

namespace quorin::desktop {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 8192;
constexpr std::size_t kMaxTarget = 8192;
constexpr std::size_t kMaxCode = 4096;
constexpr auto kHeadLimit = std::chrono::seconds(10);
constexpr auto kWriteLimit = std::chrono::seconds(5);
constexpr std::string_view kReceived =
    with_product_name<"Sign-in received. You can close this tab and return to {product}.">;
constexpr std::string_view kRefused =
    with_product_name<"Sign-in was cancelled or this return was not valid. Return to {product}.">;

std::string base64url(std::string_view bytes) {
  auto text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (auto& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// 32 random bytes: two version-4 UUIDs.
std::string random_value() {
  std::string bytes;
  for (int i = 0; i < 2; ++i) {
    auto u = Uuid::generate_v4();
    bytes.append(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size());
  }
  return base64url(bytes);
}

// Time independent of where the texts differ.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct LoopbackRequest {
  std::string method;
  std::string target;
  std::string host;
};

// The request line and the one Host header of a complete head; none when unusable.
std::optional<LoopbackRequest> parse_head(std::string_view head) {
  if (!api::is_valid_utf8(head)) return std::nullopt;
  head = head.substr(0, head.find("\r\n\r\n"));
  LoopbackRequest r;
  std::optional<std::string> host;
  bool first = true;
  while (true) {
    auto end = head.find("\r\n");
    auto line = head.substr(0, end);
    if (first) {
      auto a = line.find(' ');
      if (a == std::string_view::npos) return std::nullopt;
      auto b = line.find(' ', a + 1);
      if (b == std::string_view::npos || line.find(' ', b + 1) != std::string_view::npos) return std::nullopt;
      r.method = line.substr(0, a);
      r.target = line.substr(a + 1, b - a - 1);
      auto version = line.substr(b + 1);
      if (version.size() < 7 || !version.starts_with("HTTP/1.")) return std::nullopt;
      first = false;
    } else if (auto colon = line.find(':');
               colon != std::string_view::npos && ascii_iequals(line.substr(0, colon), "host")) {
      if (host) return std::nullopt;
      host = std::string(api::trim_ascii_space(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  if (!host) return std::nullopt;
  r.host = std::move(*host);
  return r;
}

std::optional<std::string> form_decode(std::string_view s) {
  std::string plus(s);
  for (auto& c : plus)
    if (c == '+') c = ' ';
  return api::percent_decode(plus);
}

struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer timer;
  std::string head;
  std::array<char, 1024> piece{};
  std::string answer;
  void close() {
    boost::system::error_code ignored;
    timer.cancel();
    socket.close(ignored);
  }
};

}  // namespace

PendingAuthorization authorization_url(std::string_view authorization_base, std::string_view client_id,
                                       std::uint16_t port) {
  PendingAuthorization p;
  p.redirect_uri = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  p.state = random_value();
  p.nonce = random_value();
  p.code_verifier = random_value();
  p.deadline = Clock::now() + std::chrono::seconds(180);
  Sha256 digest;
  digest.update(p.code_verifier);
  auto hash = digest.finish();
  auto challenge = base64url(std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  p.url = std::string(authorization_base) + "/o/oauth2/v2/auth?" +
          form_encode({{"client_id", std::string(client_id)},
                       {"redirect_uri", p.redirect_uri},
                       {"response_type", "code"},
                       {"scope", "openid email profile"},
                       {"state", p.state},
                       {"nonce", p.nonce},
                       {"prompt", "select_account"},
                       {"code_challenge_method", "S256"},
                       {"code_challenge", challenge}});
  return p;
}

Result<std::string, SignInError> check_loopback_redirect(PendingAuthorization& pending, std::string_view target,
                                                         std::string_view host, Clock::time_point now) {
  const auto bad = std::unexpected(SignInError::invalid_response);
  if (pending.code_received || now >= pending.deadline) return std::unexpected(SignInError::timed_out);
  auto expected_host = std::string_view(pending.redirect_uri).substr(7);  // after "http://"
  expected_host = expected_host.substr(0, expected_host.find('/'));
  if (target.empty() || !target.starts_with('/') || target.starts_with("//") || target.size() > kMaxTarget) return bad;
  if (host != expected_host) return bad;
  if (target.find('#') != std::string_view::npos) return bad;
  auto q = target.find('?');
  if (target.substr(0, q) != "/callback") return bad;
  std::optional<std::string> code, state, error;
  if (q != std::string_view::npos) {
    auto query = target.substr(q + 1);
    while (true) {
      auto amp = query.find('&');
      auto pair = query.substr(0, amp);
      if (!pair.empty()) {
        auto eq = pair.find('=');
        auto key = form_decode(pair.substr(0, eq));
        auto value = form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!key || !value) return bad;
        auto* slot = *key == "code" ? &code : *key == "state" ? &state : *key == "error" ? &error : nullptr;
        if (slot) {
          if (*slot) return bad;
          *slot = std::move(*value);
        }
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  if (!state || !same_secret(*state, pending.state)) return bad;
  if (code && code->empty()) code.reset();
  if (error && error->empty()) error.reset();
  if (error) {
    if (code) return bad;
    pending.code_received = true;
    return std::unexpected(*error == "access_denied" ? SignInError::cancelled : SignInError::provider_rejected);
  }
  if (!code || code->size() > kMaxCode) return bad;
  pending.code_received = true;
  return std::move(*code);
}

std::string write_loopback_response(std::string_view status, std::string_view message) {
  std::string body = with_product_name<
      "<!doctype html><meta charset=utf-8><title>{product}</title><script>history.replaceState("
      "null,\"\",\"/done\")</script><p>">;
  body.append(message).append("</p>");
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\n";
  out += "Referrer-Policy: no-referrer\r\n";
  out += "Content-Security-Policy: default-src 'none'; script-src 'unsafe-inline'; frame-ancestors 'none'\r\n";
  out += "Connection: close\r\n\r\n";
  return out + body;
}

Result<std::string, SignInError> wait_for_redirect(asio::io_context& io, tcp::acceptor& listener,
                                                   PendingAuthorization& pending, std::stop_token stop,
                                                   std::chrono::milliseconds limit) {
  std::optional<Result<std::string, SignInError>> outcome;
  std::vector<std::weak_ptr<Connection>> connections;
  asio::steady_timer overall(io, limit);
  overall.async_wait([&](boost::system::error_code ec) {
    if (!ec && !outcome) outcome = std::unexpected(SignInError::timed_out);
  });

  auto answer = [&](const std::shared_ptr<Connection>& c, const LoopbackRequest& request) {
    auto result = request.method == "GET"
                      ? check_loopback_redirect(pending, request.target, request.host, Clock::now())
                      : Result<std::string, SignInError>(std::unexpected(SignInError::invalid_response));
    c->answer =
        result ? write_loopback_response("200 OK", kReceived) : write_loopback_response("400 Bad Request", kRefused);
    c->timer.expires_after(kWriteLimit);
    c->timer.async_wait([c](boost::system::error_code ec) {
      if (!ec) c->close();
    });
    asio::async_write(c->socket, asio::buffer(c->answer), [c](boost::system::error_code ec, std::size_t) {
      boost::system::error_code ignored;
      if (!ec) c->socket.shutdown(tcp::socket::shutdown_send, ignored);
      c->close();
    });
    if (pending.code_received) outcome = std::move(result);
  };

  std::function<void(std::shared_ptr<Connection>)> read_more = [&](std::shared_ptr<Connection> c) {
    c->socket.async_read_some(asio::buffer(c->piece), [&, c](boost::system::error_code ec, std::size_t n) {
      if (ec || outcome) return c->close();
      c->head.append(c->piece.data(), n);
      if (c->head.find("\r\n\r\n") != std::string::npos) {
        c->timer.cancel();
        auto request = parse_head(c->head);
        if (!request) return c->close();
        return answer(c, *request);
      }
      if (c->head.size() > kMaxHead) return c->close();
      read_more(c);
    });
  };

  std::function<void()> accept = [&] {
    listener.async_accept([&](boost::system::error_code ec, tcp::socket socket) {
      if (outcome || !listener.is_open()) return;
      if (!ec) {
        auto c = std::make_shared<Connection>(std::move(socket));
        connections.push_back(c);
        c->timer.expires_after(kHeadLimit);
        c->timer.async_wait([c](boost::system::error_code e) {
          if (!e) c->close();
        });
        read_more(c);
      }
      accept();
    });
  };
  accept();

  while (!outcome) {
    if (stop.stop_requested()) {
      outcome = std::unexpected(SignInError::cancelled);
      break;
    }
    io.run_for(std::chrono::milliseconds(50));
    if (io.stopped()) io.restart();
  }
  // Queued and half-read connections get no answer; the accepted one finishes its answer.
  boost::system::error_code ignored;
  listener.close(ignored);
  overall.cancel();
  for (auto& weak : connections)
    if (auto c = weak.lock(); c && c->answer.empty()) c->close();
  io.restart();
  io.run_for(kWriteLimit + std::chrono::seconds(1));
  for (auto& weak : connections)
    if (auto c = weak.lock()) c->close();
  io.restart();
  io.run();
  return std::move(*outcome);
}

}  // namespace quorin::desktop
