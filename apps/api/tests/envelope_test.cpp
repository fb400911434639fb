#include <gtest/gtest.h>

#include "lib/api_error.h"
#include "lib/json.h"

namespace quorin::api {
namespace {

TEST(ApiErrorTest, StatusTableByCode) {
  const std::pair<ErrorCode, unsigned> cases[] = {
      {ErrorCode::not_implemented, 501},           {ErrorCode::provider_unavailable, 503},
      {ErrorCode::invalid_request, 400},           {ErrorCode::recording_not_found, 404},
      {ErrorCode::audio_not_saved, 409},           {ErrorCode::idempotency_conflict, 409},
      {ErrorCode::authentication_failed, 503},     {ErrorCode::rate_limited, 429},
      {ErrorCode::provider_timeout, 503},          {ErrorCode::provider_failed, 503},
      {ErrorCode::invalid_provider_response, 503}, {ErrorCode::storage_failed, 503},
      {ErrorCode::unsupported_capability, 422},    {ErrorCode::interrupted, 400},
  };
  for (auto [code, status] : cases) {
    auto r = ApiError::permanent(code, "m").into_response();
    EXPECT_EQ(r.status, status) << error_code_name(code);
  }
}

TEST(ApiErrorTest, RetryableWithoutDelayAnswersThirtySeconds) {
  auto r = ApiError::transient(ErrorCode::rate_limited, "Slow down.").into_response();
  EXPECT_EQ(r.status, 429u);
  EXPECT_EQ(r.header("retry-after"), "30");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"api_version":"1","error":{"code":"rate_limited","message":"Slow down.","retryable":true}})");
}

TEST(ApiErrorTest, RetryAfterRoundsUpAndSaturates) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"}, {1, "1"}, {1000, "1"}, {1001, "2"}, {18446744073709551615ULL, "18446744073709551"}};
  for (const auto& [ms, header] : cases) {
    auto e = ApiError::transient(ErrorCode::provider_failed, "x");
    e.retry_after_ms = ms;
    EXPECT_EQ(e.into_response().header("retry-after"), header) << ms;
  }
}

TEST(ApiErrorTest, NotRetryableKeepsDelayInBodyButSendsNoHeader) {
  auto e = ApiError::permanent(ErrorCode::provider_failed, "x");
  e.retry_after_ms = 5000;
  auto r = e.into_response();
  EXPECT_EQ(r.headers.count("retry-after"), 0u);
  EXPECT_NE(r.body.find(R"("retry_after_ms":5000)"), std::string::npos);
}

TEST(ApiErrorTest, ReadingIsStrict) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"code":"rate_limited","message":"x","retryable":true})", true},
      {R"({"code":"rate_limited","message":"x","retryable":true,"retry_after_ms":null})", true},
      {R"({"code":"rate_limited","message":"x","retryable":true,"retry_after_ms":5})", true},
      {R"({"code":{"rate_limited":null},"message":"x","retryable":true})", true},
      {R"(["rate_limited","x",true])", true},
      {R"(["rate_limited","x",true,7])", true},
      {R"(["rate_limited","x"])", false},
      {R"(["rate_limited","x",true,7,1])", false},
      {R"({"code":"rate_limited","message":"x","retryable":true,"extra":1})", false},
      {R"({"code":"rate_limited","message":"x","retryable":"true"})", false},
      {R"({"code":"Rate_limited","message":"x","retryable":true})", false},
      {R"({"code":"rate_limited","retryable":true})", false},
      {R"({"code":"rate_limited","message":"x","retryable":true,"retry_after_ms":-1})", false},
      {R"({"code":"rate_limited","message":"x","retryable":true,"retry_after_ms":1.5})", false},
  };
  for (const auto& c : cases) {
    auto v = json::parse_strict(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(read_api_error(*v).has_value(), c.ok) << c.text;
  }
  auto e = read_api_error(*json::parse_strict(R"({"code":"rate_limited","message":"x","retryable":true})"));
  EXPECT_FALSE(e->retry_after_ms.has_value());
}

TEST(EnvelopeTest, VersionMustBeTheStringOne) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"api_version":"1","data":{}})", true},        {R"({"api_version":{"1":null},"data":[]})", true},
      {R"({"api_version":1,"data":{}})", false},         {R"({"api_version":"2","data":{}})", false},
      {R"({"api_version":"1","data":{},"x":1})", false}, {R"({"api_version":"1"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_envelope(*json::parse_strict(c.text)).has_value(), c.ok) << c.text;
}

}  // namespace
}  // namespace quorin::api
