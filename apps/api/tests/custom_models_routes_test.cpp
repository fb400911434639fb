// The custom text model routes over a list in a temporary folder, with OpenRouter's endpoint list
// served by the text-model fake.
#include <gtest/gtest.h>

#include "lib/store.h"
#include "test_support.h"
#include "text_engine_support.h"
#include "writing/engine/custom_model_routes.h"

namespace quorin::api::testing {
namespace {

using fakes::TextEndpoint;
using fakes::TextScript;

struct Reply {
  unsigned status;
  std::string body;
  std::string retry_after;
};

Reply call(const Router& router, http::verb method, std::string target, std::string body,
           std::string_view content_type = "application/json") {
  Request req(method, std::move(target), std::move(body));
  if (!content_type.empty()) req.headers.set(http::field::content_type, content_type);
  auto r = router.handle(req);
  return {r.status, r.body, std::string(r.header("retry-after"))};
}

std::string envelope(std::string_view data) { return R"({"api_version":"1","data":)" + std::string(data) + "}"; }

class CustomModelsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { text_fake().reset(); }

  Router routes(std::shared_ptr<CustomModelState> state) {
    return custom_model_routes({.state = [state] { return state; },
                                .openrouter_base = [] { return text_fake().openrouter_base(); },
                                .clock = &clock});
  }

  quorin::testing::TempDir dir;
  std::filesystem::path file = dir.path() / "State" / "text-models.json";
  std::shared_ptr<CustomModelState> state = std::make_shared<CustomModelState>(file);
  FakeClock clock;
};

constexpr std::string_view kOne =
    R"([{"provider":"openrouter","model":"mistralai/custom-x","fast":"off","balanced":"medium","only_hosts":["deepinfra"],"ignore_hosts":[]}])";

TEST_F(CustomModelsRoutesTest, ASaveReplacesFileAndListAndARefusalChangesNeither) {
  auto router = routes(state);
  auto saved = call(router, http::verb::put, "/api/v1/modes/custom-models", envelope(kOne));
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_EQ(saved.body, envelope(kOne));
  EXPECT_EQ(read_file(file).value(), envelope(kOne));
  EXPECT_EQ(call(router, http::verb::get, "/api/v1/modes/custom-models", {}).body, envelope(kOne));
  EXPECT_TRUE(state->find({ProviderId::openrouter, "mistralai/custom-x"}));

  const std::string version_one = "Expected a version-one list of custom text models.";
  struct Case {
    std::string body;
    std::string_view content_type;
    std::string message;
  } refused[] = {
      {std::string(kOne), "application/json", version_one},
      {envelope(kOne), "", version_one},
      {envelope(kOne), "text/plain", version_one},
      {R"({"api_version":"2","data":[]})", "application/json", version_one},
      {envelope(R"([{"provider":"openai","model":"gpt-x","fast":"off","balanced":"off","extra":1}])"),
       "application/json", version_one},
      {envelope(R"([{"provider":"openai","model":"gpt-4.1-mini","fast":"off","balanced":"off"}])"), "application/json",
       "That model is already in Velloran Dictate's list."},
      {envelope(R"([{"provider":"local","model":"","fast":"off","balanced":"off"}])"), "application/json",
       "Local text models are downloaded in Text processing, not added by ID."},
  };
  for (const auto& c : refused) {
    auto r = call(router, http::verb::put, "/api/v1/modes/custom-models", c.body, c.content_type);
    EXPECT_EQ(r.status, 400u) << c.body;
    EXPECT_NE(r.body.find(c.message), std::string::npos) << r.body;
  }
  EXPECT_EQ(read_file(file).value(), envelope(kOne));
  EXPECT_EQ(state->snapshot().size(), 1u);

  auto emptied = call(router, http::verb::put, "/api/v1/modes/custom-models", envelope("[]"));
  EXPECT_EQ(emptied.body, envelope("[]"));
  EXPECT_EQ(read_file(file).value(), R"({"api_version":"1","data":[]})");
  EXPECT_FALSE(state->find({ProviderId::openrouter, "mistralai/custom-x"}));
}

TEST_F(CustomModelsRoutesTest, WithoutADataFolderAValidListIsRefusedAfterValidation) {
  auto router = routes(std::make_shared<CustomModelState>(std::nullopt));
  auto r = call(router, http::verb::put, "/api/v1/modes/custom-models", envelope(kOne));
  EXPECT_EQ(r.status, 400u);
  EXPECT_NE(r.body.find("Custom text models need a writable Velloran Dictate data directory."), std::string::npos);
  r = call(router, http::verb::put, "/api/v1/modes/custom-models",
           envelope(R"([{"provider":"grok","model":"grok-4.6","fast":"off","balanced":"off"}])"));
  EXPECT_NE(r.body.find("That model is already in Velloran Dictate's list."), std::string::npos) << r.body;
}

TEST_F(CustomModelsRoutesTest, HostsAreReadFromOpenRouterWithoutAKeyAndKeptTenMinutes) {
  auto router = routes(state);
  auto hosts = [&](std::string_view model) {
    return call(router, http::verb::post, "/api/v1/modes/custom-models/hosts",
                envelope(R"({"model":")" + std::string(model) + R"("})"));
  };
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {envelope(R"({"model":"gpt-4o"})"), "Hosts are listed for OpenRouter model IDs."},
           {envelope(R"({"model":"openai/gpt-4o","x":1})"), "Name the model whose hosts to list."},
           {envelope("{}"), "Name the model whose hosts to list."}}) {
    auto r = call(router, http::verb::post, "/api/v1/modes/custom-models/hosts", body);
    EXPECT_EQ(r.status, 400u) << body;
    EXPECT_NE(r.body.find(message), std::string::npos) << r.body;
  }
  EXPECT_TRUE(text_fake().requests().empty());

  const std::string listed = envelope(R"([{"tag":"fakehost/fp8","name":"FakeHost","uptime":99.5,"quantization":"fp8"},)"
                                      R"({"tag":"otherhost","name":"OtherHost","uptime":null,"quantization":null}])");
  EXPECT_EQ(hosts("openai/gpt-4o:free").body, listed);
  EXPECT_EQ(hosts("openai/gpt-4o:free").body, listed);
  auto sent = text_fake().requests(TextEndpoint::openrouter_endpoints);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target, "/api/v1/models/openai/gpt-4o%3Afree/endpoints");
  EXPECT_EQ(sent[0].header("authorization"), "");
  clock.advance(std::chrono::seconds(599));
  hosts("openai/gpt-4o:free");
  EXPECT_EQ(text_fake().count(TextEndpoint::openrouter_endpoints), 1u);
  clock.advance(std::chrono::seconds(1));
  hosts("openai/gpt-4o:free");
  EXPECT_EQ(text_fake().count(TextEndpoint::openrouter_endpoints), 2u);

  // A failure is not kept: the next request asks again.
  text_fake().script(TextEndpoint::openrouter_endpoints, TextScript{.status = 404u, .body = "{}"});
  auto failed = hosts("x/failing");
  EXPECT_EQ(failed.status, 503u);
  EXPECT_EQ(failed.retry_after, "30");
  EXPECT_NE(failed.body.find("OpenRouter's host list could not be read."), std::string::npos);
  EXPECT_EQ(hosts("x/failing").body.find("error"), std::string::npos);

  // At most 64 usable entries; unusable tags are left out, and an empty list is kept too.
  std::vector<std::string> many;
  for (int i = 0; i < 100; ++i) many.push_back(R"({"tag":"h)" + std::to_string(i) + R"("})");
  text_fake().set_endpoints("x/many", many);
  auto capped = json::parse_strict(hosts("x/many").body).value();
  EXPECT_EQ(capped["data"].size(), 64u);
  EXPECT_EQ(capped["data"][63]["name"], "h63");
  text_fake().set_endpoints("x/none", {R"({"tag":"my host"})", R"({"provider_name":"NoTag"})", "42"});
  EXPECT_EQ(hosts("x/none").body, envelope("[]"));
  EXPECT_EQ(hosts("x/none").body, envelope("[]"));
  EXPECT_EQ(text_fake().requests(TextEndpoint::openrouter_endpoints).size(), 6u);

  // A lone "." piece would name another model's address: refused here as it is when saved.
  auto dotted = hosts("x/./y");
  EXPECT_EQ(dotted.status, 400u);
  EXPECT_NE(dotted.body.find("Hosts are listed for OpenRouter model IDs."), std::string::npos) << dotted.body;
  EXPECT_EQ(text_fake().requests(TextEndpoint::openrouter_endpoints).size(), 6u);
  auto saved = call(router, http::verb::put, "/api/v1/modes/custom-models",
                    envelope(R"([{"provider":"openrouter","model":"x/./y","fast":"off","balanced":"off"}])"));
  EXPECT_EQ(saved.status, 400u);
  EXPECT_NE(saved.body.find("Enter the OpenRouter model ID as publisher/model"), std::string::npos) << saved.body;
}

}  // namespace
}  // namespace quorin::api::testing
