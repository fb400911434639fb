#include "lib/router.h"

#include <stdexcept>

namespace quorin::api {

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path[0] != '/') return out;
  std::size_t start = 1;
  for (;;) {
    auto slash = path.find('/', start);
    out.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool is_capture(std::string_view s) { return s.size() > 2 && s.front() == '{' && s.back() == '}'; }

Response not_found(Request&) { return Response(404); }

}  // namespace

std::string percent_encode_segment(std::string_view text) {
  static constexpr std::string_view kKept =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

Router::Router() : table_(std::make_shared<Table>()) {
  table_->fallback = not_found;
  rebuild();
}

Handler answer_errors(RouteHandler route) {
  return [route = std::move(route)](Request& request) {
    auto response = route(request);
    return response ? std::move(*response) : response.error().into_response();
  };
}

Router& Router::route(http::verb method, std::string_view pattern, RouteHandler route_handler) {
  auto handler = answer_errors(std::move(route_handler));
  auto segs = split_path(pattern);
  for (auto& r : table_->routes) {
    if (r.pattern != pattern) continue;
    for (auto& [m, h] : r.methods)
      if (m == method) throw std::logic_error("route registered twice: " + std::string(pattern));
    r.methods.emplace_back(method, std::move(handler));
    return *this;
  }
  Route r;
  r.pattern = std::string(pattern);
  for (auto s : segs) r.segments.emplace_back(s);
  r.methods.emplace_back(method, std::move(handler));
  table_->routes.push_back(std::move(r));
  rebuild();
  return *this;
}

Router& Router::merge(const Router& other) {
  for (const auto& r : other.table_->routes) {
    for (const auto& [m, h] : r.methods) {
      Handler wrapped = h;
      for (const auto& l : other.table_->layers) wrapped = wrap(wrapped, l);
      route(m, r.pattern, std::move(wrapped));
    }
  }
  return *this;
}

Router& Router::fallback(Handler handler) {
  table_->fallback = std::move(handler);
  rebuild();
  return *this;
}

Router& Router::layer(Layer l) {
  table_->layers.push_back(std::move(l));
  rebuild();
  return *this;
}

Router& Router::route_layer(const Layer& l) {
  for (auto& r : table_->routes)
    for (auto& [m, h] : r.methods) h = wrap(h, l);
  rebuild();
  return *this;
}

bool Router::empty() const { return table_->routes.empty(); }

Handler Router::wrap(const Handler& inner, const Layer& layer) {
  return [inner, layer](Request& req) { return layer(req, inner); };
}

Response Router::handle(Request& request) const { return table_->chain(request); }

void Router::rebuild() {
  Table* table = table_.get();  // the chain lives inside the table, so a plain pointer is safe
  Handler h = [table](Request& req) { return dispatch(*table, req); };
  for (const auto& l : table_->layers) h = wrap(h, l);
  table_->chain = std::move(h);
}

Response Router::dispatch(const Table& table, Request& request) {
  auto segs = split_path(request.path());
  for (const auto& r : table.routes) {
    if (r.segments.size() != segs.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < segs.size() && match; ++i)
      match = is_capture(r.segments[i]) ? !segs[i].empty() : r.segments[i] == segs[i];
    if (!match) continue;

    request.params.clear();
    for (std::size_t i = 0; i < segs.size(); ++i) {
      if (!is_capture(r.segments[i])) continue;
      auto decoded = percent_decode(segs[i]);
      if (!decoded) return Response(400, "Invalid URL: malformed path parameter");
      request.params.emplace_back(r.segments[i].substr(1, r.segments[i].size() - 2), std::move(*decoded));
    }

    const Handler* get = nullptr;
    for (const auto& [m, h] : r.methods) {
      if (m == request.method) return h(request);
      if (m == http::verb::get) get = &h;
    }
    if (request.method == http::verb::head && get) {
      auto resp = (*get)(request);
      resp.body.clear();
      resp.stream.reset();
      return resp;
    }
    std::string allow;
    for (const auto& [m, h] : r.methods) {
      if (!allow.empty()) allow += ',';
      allow += http::to_string(m);
      if (m == http::verb::get) allow += ",HEAD";
    }
    Response resp(405);
    resp.set_header(http::field::allow, allow);
    return resp;
  }
  return table.fallback(request);
}

}  // namespace quorin::api
