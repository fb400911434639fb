#include <gtest/gtest.h>

#include <fstream>

#include "config_support.h"
#include "recordings/store.h"
#include "shell/periphery/page_request.h"
#include "shell_fixture.h"
#include "test_support.h"

namespace quorin::desktop::testing {
namespace {

constexpr const char* kId = "7f1e4b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";

platform::PageRequest get(std::string path, std::vector<platform::HttpHeader> headers = {},
                          std::string origin = "quorin://localhost") {
  auto query = path.find('?');
  return {"GET", origin + path, path.substr(0, query), std::move(headers), {}, nullptr};
}

std::string header(const platform::PageResponse& r, std::string_view name) {
  for (const auto& h : r.headers)
    if (h.name == name) return h.value;
  return "<none>";
}

TEST(PageRequestTest, AnswerTable) {
  ShellFixture f;
  api::testing::ScopedConfig data(api::testing::Variables{{"QUORIN_DATA_DIR", (f.tmp.path() / "Data").string()}});
  std::filesystem::create_directories(f.tmp.path() / "Data/native-recordings" / kId);
  std::ofstream(f.tmp.path() / "Data/native-recordings" / kId / "audio.wav", std::ios::binary) << "RIFFwave";
  const std::string other_id = "00000000-0000-4000-8000-000000000001";
  struct Case {
    platform::PageRequest request;
    std::optional<unsigned> status;  // none: left to the assets
    std::string body;
  };
  const Case cases[] = {
      {get("/api"), std::nullopt, ""},
      {get("/api/v1"), std::nullopt, ""},
      {get("/api/v2/x"), std::nullopt, ""},
      {get("/api/v1", {}, "https://evil.example"), 403, "Untrusted document."},
      {get("/api/v1/health"), 200, R"({"service":"varnex-quorin-api","status":"ok","version":"0.1.0"})"},
      {get("/api/v1/health?probe=1"), 200, R"({"service":"varnex-quorin-api","status":"ok","version":"0.1.0"})"},
      {get("/api/v1/health", {{"Origin", "quorin://localhost"}}), 200,
       R"({"service":"varnex-quorin-api","status":"ok","version":"0.1.0"})"},
      {get("/api/v1/health", {{"origin", "null"}}), 403, "Untrusted document."},
      {get("/api/v1/health", {{"Origin", "quorin://localhost\x7f"}}), 403, "Untrusted document."},
      {get("/api/v1/health", {{"Origin", "http://quorin.localhost"}}), 403, "Untrusted document."},
      {get("/api/v1/health", {}, "quorin://localhost:8080"), 403, "Untrusted document."},
      {get("/api/v1/no-such-route"), 404, ""},
      {get(std::string("/native/preview-audio/") + kId), 409, "Preview audio unavailable."},
      {get(std::string("/native/audio/") + kId), 200, "RIFFwave"},
      // Not captured here: the service's own answer.
      {get("/native/audio/" + other_id), 404,
       R"({"api_version":"1","error":{"code":"recording_not_found","message":")" +
           std::string(api::kRecordingNotFoundMessage) + R"(","retryable":false}})"},
      {get("/native/audio/not-a-uuid"), std::nullopt, ""},
      {get(std::string("/native/audio/") + kId + "/"), std::nullopt, ""},
      {get("/index.html"), std::nullopt, ""},
      {get("/index.html", {}, "https://evil.example"), std::nullopt, ""},
  };
  PageRequestContext context{f.shell->recorder, f.shell->captures, f.shell->router};
  for (const auto& c : cases) {
    auto answer = serve_page_request(context, c.request);
    ASSERT_EQ(answer.has_value(), c.status.has_value()) << c.request.uri;
    if (!answer) continue;
    EXPECT_EQ(answer->status, *c.status) << c.request.uri;
    EXPECT_EQ(answer->body, c.body) << c.request.uri;
  }
  auto wav = serve_page_request(context, get(std::string("/native/audio/") + kId));
  EXPECT_EQ(header(*wav, "Content-Type"), "audio/wav");
  EXPECT_EQ(header(*wav, "Cache-Control"), "no-store");
  auto refused = serve_page_request(context, get("/api/v1/health", {{"origin", "null"}}));
  EXPECT_TRUE(refused->headers.empty());
  auto preview = serve_page_request(context, get(std::string("/native/preview-audio/") + kId));
  EXPECT_EQ(header(*preview, "Cache-Control"), "no-store");
}

TEST(PageRequestTest, RouterAnswersPassUnchangedAndFailuresBecome503) {
  api::Router router;
  router.get("/api/v1/busy", [](api::Request&) {
    api::Response r(429, R"({"api_version":"1","error":{}})");
    r.set_header("retry-after", "30");
    return r;
  });
  router.post("/api/v1/echo", [](api::Request& req) {
    auto body = api::read_body(req, 1024);
    return api::Response(200, std::string(req.target) + "|" + (body ? *body : "? " + body.error().text));
  });
  router.get("/api/v1/broken", [](api::Request&) -> api::Response { throw std::runtime_error("boom"); });
  PageRequestContext context{RecorderHandle{}, std::make_shared<FakeCaptureStore>(),
                             std::make_shared<const api::Router>(router)};

  auto busy = serve_page_request(context, get("/api/v1/busy"));
  EXPECT_EQ(busy->status, 429u);
  EXPECT_EQ(header(*busy, "retry-after"), "30");
  EXPECT_EQ(busy->body, R"({"api_version":"1","error":{}})");

  platform::PageRequest post{"POST", "quorin://localhost/api/v1/echo?a=b#frag", "/api/v1/echo", {}, "payload", nullptr};
  auto echo = serve_page_request(context, post);
  EXPECT_EQ(echo->body, "/api/v1/echo?a=b|payload");

  // A body still arriving reaches the route as it comes; one cut short is never taken as whole.
  using Kind = platform::PageBodyRest::Piece::Kind;
  struct Rest final : platform::PageBodyRest {
    std::vector<Piece> pieces;
    std::optional<Piece> next(std::chrono::steady_clock::time_point) override {
      if (pieces.empty()) return std::nullopt;
      auto piece = std::move(pieces.front());
      pieces.erase(pieces.begin());
      return piece;
    }
  };
  for (auto [last, want] : {std::pair{Kind::end, "/api/v1/echo?a=b|pay-load"},
                            std::pair{Kind::cut, "/api/v1/echo?a=b|? The page's request body was cut short."}}) {
    auto rest = std::make_shared<Rest>();
    rest->pieces = {{Kind::data, "-"}, {Kind::data, "load"}, {last, {}}};
    auto streamed = post;
    streamed.body = "pay";
    streamed.rest = rest;
    EXPECT_EQ(serve_page_request(context, streamed)->body, want);
  }

  auto broken = serve_page_request(context, get("/api/v1/broken"));
  EXPECT_EQ(broken->status, 503u);
  EXPECT_EQ(broken->body, "Backend unavailable.");
  EXPECT_TRUE(broken->headers.empty());
}

TEST(PageRequestTest, HookIsTheMainWindowsOnly) {
  ShellFixture f;
  auto main = f.desktop.sim_windows().request("main", get("/api/v1/health"));
  EXPECT_EQ(main.status, 200u);
  auto overlay = f.desktop.sim_windows().request("overlay", get("/api/v1/health"));
  EXPECT_EQ(overlay.status, 404u);  // the assets have no such file
}

TEST(PageRequestTest, NavigationGuardsKeepEachWindowOnItsPage) {
  EXPECT_TRUE(main_navigation_allowed("quorin://localhost/index.html#settings"));
  EXPECT_TRUE(main_navigation_allowed("quorin://localhost/"));
  EXPECT_FALSE(main_navigation_allowed("quorin://localhost/desktop-tray.html"));
  EXPECT_FALSE(main_navigation_allowed("https://example.com/"));
  EXPECT_FALSE(main_navigation_allowed("quorin://u:p@localhost/index.html"));
  EXPECT_TRUE(tray_navigation_allowed("quorin://localhost/desktop-tray.html"));
  EXPECT_FALSE(tray_navigation_allowed("quorin://localhost/index.html"));
  EXPECT_TRUE(overlay_navigation_allowed("quorin://localhost/desktop-overlay.html"));
}

}  // namespace
}  // namespace quorin::desktop::testing
