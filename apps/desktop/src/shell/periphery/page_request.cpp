#include "shell/periphery/page_request.h"

#include <exception>

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

platform::PageResponse plain(unsigned status, std::string body, std::vector<platform::HttpHeader> headers = {}) {
  return platform::PageResponse{status, std::move(headers), std::move(body)};
}

const platform::HttpHeader* find_header(const platform::PageRequest& request, std::string_view name) {
  for (const auto& h : request.headers)
    if (h.name.size() == name.size() && std::equal(h.name.begin(), h.name.end(), name.begin(),
                                                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return &h;
  return nullptr;
}

bool trusted_origin(const platform::PageRequest& request) {
  if (!is_app_origin(request.uri)) return false;
  const auto* origin = find_header(request, "origin");
  if (!origin) return true;
  for (unsigned char ch : origin->value)
    if (ch != '\t' && (ch < 0x20 || ch > 0x7E)) return false;
  return is_app_origin(origin->value);
}

// The request's own path and query, scheme and host dropped.
std::string relative_target(std::string_view uri) {
  auto scheme_end = uri.find("://");
  auto path_start = scheme_end == std::string_view::npos ? 0 : uri.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return "/";
  auto target = uri.substr(path_start);
  target = target.substr(0, target.find('#'));
  return target.empty() ? std::string("/") : std::string(target);
}

std::expected<platform::PageResponse, std::string> collect(api::Response response) {
  if (response.stream) {
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
      auto n = response.stream->read(buffer);
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
      if (body.size() + *n > kPageBodyLimit) return std::unexpected("length limit exceeded");
      body.append(buffer, *n);
    }
    response.body = std::move(body);
  } else if (response.body.size() > kPageBodyLimit) {
    return std::unexpected("length limit exceeded");
  }
  platform::PageResponse out{response.status, {}, std::move(response.body)};
  for (const auto& field : response.headers)
    out.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return out;
}

// A page's body for the router: what had arrived when the request was handed on, then the rest as
// the window reads it.
class PageBody final : public api::BodySource {
 public:
  PageBody(std::string start, std::shared_ptr<platform::PageBodyRest> rest)
      : start_(std::move(start)), rest_(std::move(rest)) {}

  std::optional<api::BodyFrame> next(api::SteadyTime deadline) override {
    if (!start_.empty()) return api::BodyFrame::of_data(std::exchange(start_, {}));
    auto piece = rest_->next(deadline);
    if (!piece) return std::nullopt;
    switch (piece->kind) {
      case platform::PageBodyRest::Piece::Kind::data:
        return api::BodyFrame::of_data(std::move(piece->bytes));
      case platform::PageBodyRest::Piece::Kind::end:
        return api::BodyFrame::end();
      case platform::PageBodyRest::Piece::Kind::cut:
        break;
    }
    return api::BodyFrame::failure("The page's request body was cut short.");
  }

 private:
  std::string start_;
  std::shared_ptr<platform::PageBodyRest> rest_;
};

std::optional<Uuid> id_after(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size() || !path.starts_with(prefix)) return std::nullopt;
  return Uuid::parse(path.substr(prefix.size()));
}

platform::PageResponse preview_audio(const PageRequestContext& context, const Uuid& id) {
  auto status = context.recorder.status();
  if (status && status->active && status->id == id) {
    if (auto wav = context.captures->read_preview_audio(id))
      return plain(200, std::move(*wav), {{"Content-Type", "audio/wav"}, {"Cache-Control", "no-store"}});
  }
  return plain(409, "Preview audio unavailable.", {{"Cache-Control", "no-store"}});
}

platform::PageResponse recording_audio(const PageRequestContext& context, const Uuid& id) {
  if (auto wav = context.captures->read_recording_audio(id, kPageBodyLimit))
    return plain(200, std::move(*wav), {{"Content-Type", "audio/wav"}, {"Cache-Control", "no-store"}});
  try {
    return call_router(*context.router, id);
  } catch (const std::exception&) {
    return plain(503, "Audio unavailable.");
  }
}

}  // namespace

bool page_request_claims(std::string_view path) {
  return path.size() >= 5 && (path.starts_with("/api/") || path.starts_with("/native/"));
}

std::expected<platform::PageResponse, std::string> forward_api_request(const api::Router& router,
                                                                       platform::PageRequest request) {
  api::Request call(boost::beast::http::string_to_verb(request.method), relative_target(request.uri));
  if (request.rest)
    call.body = std::make_unique<PageBody>(std::move(request.body), std::move(request.rest));
  else
    call.body = std::make_unique<api::MemoryBody>(std::move(request.body));
  for (const auto& h : request.headers) call.headers.insert(h.name, h.value);
  return collect(router.handle(call));
}

platform::PageResponse call_router(const api::Router& router, const Uuid& recording) {
  auto response = router.handle(api::Request(api::http::verb::get, "/api/v1/recordings/" + recording.str() + "/audio"));
  auto status = response.status;
  auto headers = std::move(response.headers);
  auto collected = collect(std::move(response));
  if (collected) return std::move(*collected);
  platform::PageResponse empty{status, {}, {}};
  for (const auto& field : headers)
    empty.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  return empty;
}

std::optional<platform::PageResponse> serve_page_request(const PageRequestContext& context,
                                                         platform::PageRequest request) {
  const std::string path = request.path;
  if (!page_request_claims(path)) return std::nullopt;
  if (!trusted_origin(request)) return plain(403, kUntrustedDocument);
  if (path.starts_with("/api/v1/")) {
    try {
      auto answer = forward_api_request(*context.router, std::move(request));
      if (answer) return std::move(*answer);
    } catch (const std::exception&) {
    }
    return plain(503, "Backend unavailable.");
  }
  if (auto id = id_after(path, "/native/preview-audio/")) return preview_audio(context, *id);
  if (auto id = id_after(path, "/native/audio/")) return recording_audio(context, *id);
  return std::nullopt;
}

platform::RequestHook page_request_hook(PageRequestContext context) {
  return platform::RequestHook{page_request_claims, [context = std::move(context)](platform::PageRequest request) {
                                 return serve_page_request(context, std::move(request));
                               }};
}

// A window may only go to its own page.
bool main_navigation_allowed(std::string_view url) { return is_trusted_document(kMainLabel, url); }
bool overlay_navigation_allowed(std::string_view url) { return is_trusted_document(kOverlayLabel, url); }
bool tray_navigation_allowed(std::string_view url) { return is_trusted_document(kTrayMenuLabel, url); }

}  // namespace quorin::desktop
