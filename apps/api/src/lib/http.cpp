#include "lib/http.h"

namespace quorin::api {

std::optional<BodyFrame> MemoryBody::next(SteadyTime) {
  if (sent_ || bytes_.empty()) {
    sent_ = true;
    return BodyFrame::end();
  }
  sent_ = true;
  return BodyFrame::of_data(std::move(bytes_));
}

Request::Request(http::verb m, std::string t, std::string body_bytes)
    : method(m), target(std::move(t)), body(std::make_unique<MemoryBody>(std::move(body_bytes))) {}

std::string_view Request::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target;
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

std::string_view Request::param(std::string_view name) const {
  for (const auto& [k, v] : params)
    if (k == name) return v;
  return {};
}

std::string_view Request::header(http::field f) const {
  auto it = headers.find(f);
  return it == headers.end() ? std::string_view{} : std::string_view(it->value());
}

std::string_view Request::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string_view{} : std::string_view(it->value());
}

Result<std::string, BodyError> read_body(Request& request, std::uint64_t max_bytes) {
  std::string out;
  if (!request.body) return out;
  for (;;) {
    // The body's own layers enforce idle deadlines; this wait only bounds a body without them.
    auto frame = request.body->next(std::chrono::steady_clock::now() + std::chrono::hours(1));
    if (!frame) return std::unexpected(BodyError{BodyError::Kind::timed_out, "request body idle deadline"});
    switch (frame->kind) {
      case BodyFrame::Kind::data:
        if (frame->data.size() > max_bytes - out.size())
          return std::unexpected(BodyError{BodyError::Kind::too_large, "length limit exceeded"});
        out += frame->data;
        break;
      case BodyFrame::Kind::trailers:
        break;
      case BodyFrame::Kind::end:
        return out;
      case BodyFrame::Kind::error: {
        auto kind = frame->timed_out   ? BodyError::Kind::timed_out
                    : frame->too_large ? BodyError::Kind::too_large
                                       : BodyError::Kind::io;
        return std::unexpected(BodyError{kind, frame->error});
      }
    }
  }
}

std::string_view Response::header(std::string_view name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string_view{} : std::string_view(it->value());
}

Result<void, std::string> Response::collect() {
  if (!stream) return {};
  char buf[64 * 1024];
  for (;;) {
    auto n = stream->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    body.append(buf, *n);
  }
  stream.reset();
  return {};
}

}  // namespace quorin::api
