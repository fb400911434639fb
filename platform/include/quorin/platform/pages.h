#pragma once
// What a web view exchanges with the program: requests of its page to the program's own origin,
// the embedded page files, and the one-shot answer to a page call.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request of a page to the program's own origin, taken whole.
struct PageRequest {
  std::string method;
  std::string uri;   // absolute, as the page asked for it
  std::string path;  // without query and fragment
  std::vector<HttpHeader> headers;
  std::string body;
};

struct PageResponse {
  unsigned status{200};
  std::vector<HttpHeader> headers;
  std::string body;
};

// A window's hook on its page's requests. `claims` is a cheap test on the path, made on the UI
// thread; a claimed request is read whole and handed to `serve` on a thread of its own, which may
// block. `serve` answering nothing leaves the request to the embedded assets.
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
