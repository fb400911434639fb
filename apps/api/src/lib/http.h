#pragma once
// Request and response of the service router: Beast header types with a streaming body in
// each direction, so that audio never has to sit whole in memory.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include "lib/result.h"

namespace quorin::api {

namespace http = boost::beast::http;
using SteadyTime = std::chrono::steady_clock::time_point;

struct BodyFrame {
  enum class Kind { data, trailers, end, error };
  Kind kind{Kind::end};
  std::string data;   // the bytes of a data frame
  std::string error;  // the text of an error frame
  bool timed_out{false};
  bool too_large{false};

  static BodyFrame of_data(std::string bytes) { return {Kind::data, std::move(bytes), {}, false, false}; }
  static BodyFrame end() { return {}; }
  static BodyFrame failure(std::string text) { return {Kind::error, {}, std::move(text), false, false}; }
};

// A request body that yields frames as they arrive.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Waits at most until `deadline` for the next frame; nothing by then gives std::nullopt.
  virtual std::optional<BodyFrame> next(SteadyTime deadline) = 0;
};

// A body held in memory: one data frame (when not empty), then the end.
class MemoryBody final : public BodySource {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<BodyFrame> next(SteadyTime deadline) override;

 private:
  std::string bytes_;
  bool sent_{false};
};

struct Request {
  http::verb method{http::verb::get};
  std::string target{"/"};  // path and query as sent
  http::fields headers;
  std::unique_ptr<BodySource> body;
  std::vector<std::pair<std::string, std::string>> params;  // path parameters of the matched route

  Request() = default;
  Request(http::verb m, std::string t, std::string body_bytes = {});

  std::string_view path() const;
  std::string_view query() const;
  // A path parameter by name; empty when the route has none of that name.
  std::string_view param(std::string_view name) const;
  std::string_view header(http::field f) const;
  std::string_view header(std::string_view name) const;
};

struct BodyError {
  enum class Kind { too_large, timed_out, io } kind{Kind::io};
  std::string text;
};

// Reads the whole body, refusing more than `max_bytes`. Every caller caps what it accepts.
Result<std::string, BodyError> read_body(Request& request, std::uint64_t max_bytes);

// A response body produced piece by piece (audio downloads).
class ResponseStream {
 public:
  virtual ~ResponseStream() = default;
  // Fills `buffer` with the next bytes; 0 means the end. A failure ends the reply early.
  virtual Result<std::size_t, std::string> read(std::span<char> buffer) = 0;
};

struct Response {
  unsigned status{200};
  http::fields headers;
  std::string body;
  std::unique_ptr<ResponseStream> stream;  // when set, it is the body and `body` is unused

  Response() = default;
  Response(unsigned s, std::string b = {}) : status(s), body(std::move(b)) {}
  void set_header(http::field f, std::string_view value) { headers.set(f, value); }
  void set_header(std::string_view name, std::string_view value) { headers.set(name, value); }
  std::string_view header(std::string_view name) const;
  // Drains a streamed body into `body` (tests and small replies).
  Result<void, std::string> collect();
};

}  // namespace quorin::api
