#pragma once
// The sign-in's return to the program: the authorization address with its PKCE verifier, state
// and nonce, and the one-shot page on 127.0.0.1 that waits up to 180 s for the browser to come
// back with a code.
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lib/result.h"
#include "shell/account/account_state.h"

namespace quorin::desktop {

struct PendingAuthorization {
  std::string redirect_uri;
  std::string state;
  std::string nonce;
  std::string code_verifier;
  std::string url;
  std::chrono::steady_clock::time_point deadline;
  bool code_received{false};
  bool exchange_started{false};
};

// `authorization_base`: the authorization endpoint's origin.
PendingAuthorization authorization_url(std::string_view authorization_base, std::string_view client_id,
                                       std::uint16_t port);

// The code, or the error of the accepted return; may set code_received.
Result<std::string, SignInError> check_loopback_redirect(PendingAuthorization& pending, std::string_view target,
                                                         std::string_view host,
                                                         std::chrono::steady_clock::time_point now);

// The answer page with its headers.
std::string write_loopback_response(std::string_view status, std::string_view message);

// Serves the listener until a return with the right state arrives, 180 s pass or `stop` is asked.
Result<std::string, SignInError> wait_for_redirect(boost::asio::io_context& io,
                                                   boost::asio::ip::tcp::acceptor& listener,
                                                   PendingAuthorization& pending, std::stop_token stop,
                                                   std::chrono::milliseconds limit = std::chrono::seconds(180));

}  // namespace quorin::desktop
