#pragma once
// What a web view exchanges with the program: requests of its page to the program's own origin,
// the embedded page files, and the one-shot answer to a page call.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// The rest of a request body that was still arriving when its request was handed on, piece by
// piece as the UI thread reads it, so that a large upload is written while it arrives.
class PageBodyRest {
 public:
  struct Piece {
    enum class Kind { data, end, cut } kind{Kind::end};
    std::string bytes;
  };
  virtual ~PageBodyRest() = default;
  // The next piece, or nothing when none came by `deadline`.
  virtual std::optional<Piece> next(std::chrono::steady_clock::time_point deadline) = 0;
};

// A request of a page to the program's own origin.
struct PageRequest {
  std::string method;
  std::string uri;   // absolute, as the page asked for it
  std::string path;  // without query and fragment
  std::vector<HttpHeader> headers;
  std::string body;                    // the whole body, or its start when `rest` is set
  std::shared_ptr<PageBodyRest> rest;  // what follows; letting go of it stops the reading
};

struct PageResponse {
  unsigned status{200};
  std::vector<HttpHeader> headers;
  std::string body;
};

// A window's hook on its page's requests. `claims` is a cheap test on the path, made on the UI
// thread; a claimed request is handed to `serve` on a thread of its own, which may block, with
// the body read so far and the rest to come. `serve` answering nothing leaves the request to the
// embedded assets.
struct RequestHook {
  using Serve = std::function<std::optional<PageResponse>(PageRequest)>;
  std::function<bool(std::string_view path)> claims;
  Serve serve;
};

// An embedded page file, decompressed.
struct Asset {
  std::string content_type;
  std::string bytes;
};

// Where the pages come from: the asset lookup by absolute path ("/index.html") and the
// security policy every page is served with.
struct PageSource {
  std::function<std::optional<Asset>(std::string_view path)> find;
  std::string content_security_policy;
};

// The answer to a request the hook left to the assets: "/" is the index, a missing file is 404.
inline PageResponse serve_asset(const PageSource& pages, std::string_view path) {
  std::string key = path.empty() || path == "/" ? "/index.html" : std::string(path);
  auto asset = pages.find ? pages.find(key) : std::nullopt;
  if (!asset) return PageResponse{404, {}, {}};
  PageResponse response{
      200, {{"Content-Type", asset->content_type}, {"Cache-Control", "no-cache"}}, std::move(asset->bytes)};
  if (!pages.content_security_policy.empty())
    response.headers.push_back({"Content-Security-Policy", pages.content_security_policy});
  return response;
}

// The one-shot answer to a page call. Safe to use from any thread; later answers are ignored.
class CallAnswer {
 public:
  virtual ~CallAnswer() = default;
  virtual void ok(std::string json_value) = 0;
  virtual void fail(std::string text) = 0;
};

}  // namespace quorin::platform
