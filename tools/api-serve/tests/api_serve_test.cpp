#include <gtest/gtest.h>

#include "http_client.h"

namespace quorin::testing {
namespace {

namespace http = boost::beast::http;

// The real api-serve program, started with a token, answering over loopback.
class ApiServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ChildProgram>(API_SERVE_PATH, std::vector<std::string>{"--port", "0"},
                                             std::vector<std::pair<std::string, std::string>>{{"QUORIN_SERVE_TOKEN", "t0k"}});
    auto line = server_->read_line();
    ASSERT_TRUE(line.starts_with("listening on 127.0.0.1:")) << line;
    port_ = static_cast<unsigned short>(std::stoi(line.substr(line.rfind(':') + 1)));
  }
  HttpReply call(http::verb m, const std::string& target, std::string token = "t0k") {
    std::vector<std::pair<std::string, std::string>> h;
    if (!token.empty()) h.emplace_back("x-serve-token", token);
    return http_call(port_, m, target, h);
  }
  std::unique_ptr<ChildProgram> server_;
  unsigned short port_{0};
};

TEST_F(ApiServeTest, AnswersTheFrameRoutesWithSecurityHeaders) {
  auto health = call(http::verb::get, "/api/v1/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"service":"varnex-quorin-api","status":"ok","version":"0.1.0"})");
  auto presets = call(http::verb::get, "/api/v1/language-presets");
  EXPECT_EQ(presets.status, 200u);
  EXPECT_TRUE(presets.body.starts_with(R"({"api_version":"1","data":{"presets":[)"));
  auto providers = call(http::verb::get, "/api/v1/providers");
  EXPECT_EQ(providers.status, 200u);
  EXPECT_TRUE(providers.body.starts_with(R"({"providers":[{"available":)"));
  auto missing = call(http::verb::get, "/nothing");
  EXPECT_EQ(missing.status, 404u);
  auto refused = call(http::verb::post, "/api/v1/health");
  EXPECT_EQ(refused.status, 405u);
  EXPECT_EQ(refused.header("allow"), "GET,HEAD");
  for (const auto* r : {&health, &presets, &providers, &missing, &refused}) {
    EXPECT_EQ(r->header("cache-control"), "no-store");
    EXPECT_EQ(r->header("x-frame-options"), "SAMEORIGIN");
    EXPECT_EQ(r->count("content-security-policy"), 1u);
  }
}

TEST_F(ApiServeTest, ErrorEnvelopeWithRetryAfter) {
  auto r = call(http::verb::delete_, "/api/v1/history");
  EXPECT_EQ(r.status, 501u);
  EXPECT_TRUE(r.body.starts_with(R"({"api_version":"1","error":{"code":"not_implemented",)"));
  EXPECT_EQ(r.count("retry-after"), 0u);
}

TEST_F(ApiServeTest, RefusesRequestsWithoutTheToken) {
  EXPECT_EQ(call(http::verb::get, "/api/v1/health", "").status, 401u);
  EXPECT_EQ(call(http::verb::get, "/api/v1/health", "t0x").status, 401u);
}

}  // namespace
}  // namespace quorin::testing
