// The writing modes' routes through their router, over a mode store in a temporary folder with a
// scripted text engine: the modes document, the text model list, a job's mode processing and the
// mode preview.
#include <gtest/gtest.h>

#include <future>

#include "config_support.h"
#include "modes_operations_support.h"
#include "service/service.h"
#include "test_support.h"
#include "writing/engine/model_options.h"
#include "writing/modes/routes/modes_routes.h"
#include "writing/modes/routes/preview.h"

namespace quorin::api::modes {
namespace {

namespace fs = std::filesystem;

struct ModesRoutesFixture : testing::ModeOperationsFixture {
  int store_calls = 0;
  std::vector<TextModelOption> options;
  Router router = modes_routes(
      [this]() -> ApiResult<std::shared_ptr<FileModeStore>> {
        ++store_calls;
        return store;
      },
      [this] { return options; });

  Response call(http::verb method, std::string target, std::string body = {},
                std::string content_type = "application/json") {
    Request req(method, std::move(target), std::move(body));
    if (!content_type.empty()) req.headers.set(http::field::content_type, content_type);
    return router.handle(std::move(req));
  }
  json::Value data(const Response& r) {
    auto doc = json::parse_strict(r.body);
    EXPECT_TRUE(doc.has_value()) << r.body;
    return doc ? (*doc)["data"] : json::Value();
  }
  std::string preview_body(const ModeProfile& profile, std::string_view text, std::string rest = {}) {
    json::Writer w;
    w.begin_object().key("profile").raw(to_json_text(profile)).member("text", text).end_object();
    auto data = w.take();
    if (!rest.empty()) data = data.substr(0, data.size() - 1) + "," + rest + "}";
    return envelope_json(data);
  }
  Response preview(const ModeProfile& profile, std::string_view text, std::string rest = {}) {
    return call(http::verb::post, "/api/v1/modes/preview", preview_body(profile, text, std::move(rest)));
  }
};

void expect_refusal(const Response& r, unsigned status, std::string_view message) {
  EXPECT_EQ(r.status, status) << r.body.substr(0, 300);
  auto doc = json::parse_strict(r.body);
  ASSERT_TRUE(doc.has_value()) << r.body.substr(0, 300);
  EXPECT_EQ((*doc)["error"]["message"], std::string(message)) << r.body.substr(0, 300);
}

std::string with_member(const std::string& object, std::string_view member) {
  return object.substr(0, object.size() - 1) + "," + std::string(member) + "}";
}

TEST(ModesRoutesTest, TheDocumentIsReadExportedAndSavedWithItsRevisions) {
  quorin::testing::TempDir dir;
  auto fresh = open_mode_store(dir.path() / "modes").value();
  Router router = modes_routes([&]() -> ApiResult<std::shared_ptr<FileModeStore>> { return fresh; },
                               [] { return std::vector<TextModelOption>{}; });
  auto get = [&](std::string target) { return router.handle(Request(http::verb::get, std::move(target))); };
  const std::string builtin = envelope_json(to_json_text(builtin_mode_profiles()));
  auto modes = get("/api/v1/modes");
  auto exported = get("/api/v1/modes/export");
  EXPECT_EQ(modes.status, 200u);
  EXPECT_EQ(modes.body, builtin);
  EXPECT_EQ(exported.status, modes.status);
  EXPECT_EQ(exported.body, modes.body);
  auto header_list = [](const Response& r) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& field : r.headers) out.emplace_back(field.name_string(), field.value());
    return out;
  };
  EXPECT_EQ(header_list(exported), header_list(modes));
  EXPECT_FALSE(fs::exists(dir.path() / "modes" / "settings.json"));

  auto put = [&](std::string body) {
    Request req(http::verb::put, "/api/v1/modes", std::move(body));
    req.headers.set(http::field::content_type, "application/json");
    return router.handle(std::move(req));
  };
  // The array form of the envelope; every profile keeps its revision, the document's rises.
  auto saved = put(R"(["1",)" + to_json_text(builtin_mode_profiles()) + "]");
  ASSERT_EQ(saved.status, 200u) << saved.body;
  auto document = read_mode_settings(json::parse_strict(saved.body).value()["data"]).value();
  EXPECT_EQ(document.revision, 2u);
  for (const auto& p : document.profiles) EXPECT_EQ(p.revision, 1u);
  // A second save based on the same reading is stale.
  expect_refusal(put(builtin), 409, "Modes changed in another window. Reload before saving.");
  EXPECT_EQ(get("/api/v1/modes/defaults").body, builtin);
}

TEST(ModesRoutesTest, APutThatIsNotVersionOneSettingsOpensNothingAndChangesNothing) {
  ModesRoutesFixture f;
  const std::string settings = to_json_text(f.settings);
  const std::string body = envelope_json(settings);
  auto profile_extra = settings;
  profile_extra.replace(profile_extra.find(R"("name":)"), 7, R"("colour":1,"name":)");
  struct Case {
    const char* name;
    std::string body;
    std::string type;
  } refused[] = {
      {"version as number", R"({"api_version":1,"data":)" + settings + "}", "application/json"},
      {"version 2", R"({"api_version":"2","data":)" + settings + "}", "application/json"},
      {"third member", with_member(body, R"("extra":1)"), "application/json"},
      {"unknown settings member", envelope_json(with_member(settings, R"("extra":1)")), "application/json"},
      {"unknown profile member", envelope_json(profile_extra), "application/json"},
      {"no content type", body, ""},
      {"text content type", body, "text/plain"},
      {"trailing characters", body + "x", "application/json"},
  };
  const auto before = quorin::testing::read_text(f.modes_dir() / "settings.json");
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    expect_refusal(f.call(http::verb::put, "/api/v1/modes", c.body, c.type), 400,
                   "Expected version-one mode settings.");
  }
  // A body over the limit is said to be too large.
  expect_refusal(f.call(http::verb::put, "/api/v1/modes", body + std::string(kModesBodyLimit + 1 - body.size(), ' ')),
                 413, "Expected version-one mode settings.");
  EXPECT_EQ(f.store_calls, 0);
  EXPECT_EQ(quorin::testing::read_text(f.modes_dir() / "settings.json"), before);

  // White space up to the limit is still a readable body.
  auto padded = f.call(http::verb::put, "/api/v1/modes", body + std::string(kModesBodyLimit - body.size(), ' '));
  EXPECT_EQ(padded.status, 200u) << padded.body.substr(0, 200);
}

TEST(ModesRoutesTest, TheModelListsNameEveryChoosableModelAndTouchNoStore) {
  quorin::testing::TempDir dir;
  fs::create_directories(dir.path() / "State");
  quorin::testing::write_text(
      dir.path() / "State" / "text-models.json",
      R"({"api_version":"1","data":[{"provider":"openrouter","model":"acme/model-1","fast":"off","balanced":"high"}]})");
  testing::ScopedConfig config({{"QUORIN_DATA_DIR", (dir.path() / "Data").string()},
                                {"QUORIN_STATE_DIR", (dir.path() / "State").string()},
                                {"OPENROUTER_API_KEY", "or-key"}});
  auto list = text_model_options();
  ASSERT_EQ(list.size(), kBuiltinCloudTextModels.size() + 3);
  auto written = [](const TextModelOption& o) {
    json::Writer w;
    o.write(w);
    return w.take();
  };
  EXPECT_EQ(
      written(list[0]),
      R"({"selection":{"provider":"openai","model":"gpt-4.1-mini"},"configured":false,"execution_location":"cloud"})");
  EXPECT_EQ(written(list[kBuiltinCloudTextModels.size()]),
            R"({"selection":{"provider":"openrouter","model":"acme/model-1"},"configured":true,)"
            R"("execution_location":"cloud","custom":{"fast":"off","balanced":"high"}})");
  for (std::size_t i = 0; i < kLocalTextModelIds.size(); ++i)
    EXPECT_EQ(written(list[list.size() - 2 + i]),
              R"({"selection":{"provider":"local","model":")" + std::string(kLocalTextModelIds[i]) +
                  R"("},"configured":false,"execution_location":"self_hosted_server"})");
  EXPECT_EQ(cloud_text_model_options().size(), list.size() - 2);

  ModesRoutesFixture f;
  f.options = list;
  auto reply = f.call(http::verb::get, "/api/v1/modes/providers");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(f.data(reply).size(), list.size());
  EXPECT_EQ(f.call(http::verb::get, "/api/v1/modes/defaults").body,
            envelope_json(to_json_text(builtin_mode_profiles())));
  EXPECT_EQ(f.store_calls, 0);
}

TEST(ModesRoutesTest, JobProcessingRoutesAnswerForTheJobTheyName) {
  ModesRoutesFixture f;
  auto job = f.saved_job(std::string(kRaw));
  const std::string base = "/api/v1/jobs/" + job.id.str();
  const auto request_body = [&](std::string_view profile_id, const Uuid& op, std::string version = R"("1")") {
    const auto& p = f.profile(profile_id);
    return R"({"api_version":)" + version + R"(,"data":{"operation_id":")" + op.str() + R"(","profile_id":")" + p.id +
           R"(","profile_revision":)" + std::to_string(p.revision) + R"(,"context":{}}})";
  };

  // No envelope for an address that names no job id, before the body is looked at.
  for (auto [method, suffix] : {std::pair{http::verb::get, "/processing"}, std::pair{http::verb::post, "/processing"},
                                std::pair{http::verb::get, "/live-processing"}}) {
    auto r = f.call(method, std::string("/api/v1/jobs/not-a-uuid") + suffix, "{");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(json::parse_strict(r.body).has_value()) << r.body;
    auto missing = f.call(method, "/api/v1/jobs/" + Uuid::generate_v4().str() + suffix,
                          request_body("regular", Uuid::generate_v4()));
    expect_refusal(missing, 404, "Transcription job was not found.");
  }

  // Nothing processed yet.
  EXPECT_EQ(f.call(http::verb::get, base + "/processing").body, R"({"api_version":"1","data":[]})");
  EXPECT_EQ(f.call(http::verb::get, base + "/live-processing").body,
            R"({"api_version":"1","data":{"bound":false,"attempt":null,"selected_attempt":null,"delivery":null}})");

  for (const auto& [body, type] :
       {std::pair{request_body("regular", Uuid::generate_v4(), R"("2")"), "application/json"},
        std::pair{request_body("regular", Uuid::generate_v4()), ""},
        std::pair{request_body("regular", Uuid{}), "application/json"}})  // the nil UUID is no operation id
    expect_refusal(f.call(http::verb::post, base + "/processing", body, type), 400,
                   "Expected a version-one mode processing request.");

  // The same start twice is one operation, also under the upper-case form of the id.
  const auto op = Uuid::generate_v4();
  auto first = f.call(http::verb::post, base + "/processing", request_body("regular", op));
  std::string upper = job.id.str();
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto again = f.call(http::verb::post, "/api/v1/jobs/" + upper + "/processing", request_body("regular", op));
  ASSERT_EQ(first.status, 202u) << first.body;
  EXPECT_EQ(again.status, 202u) << again.body;
  EXPECT_EQ(f.data(first)["id"], op.str());
  EXPECT_EQ(f.data(again)["id"], op.str());
  auto live = f.data(f.call(http::verb::get, "/api/v1/jobs/" + upper + "/live-processing"));
  EXPECT_EQ(live["selected_attempt"]["id"], op.str());
  EXPECT_EQ(live["selected_attempt"]["state"]["text"], kRaw);

  auto transcribing = f.saved_job("", {}, JobStatus::State::transcribing);
  expect_refusal(
      f.call(http::verb::post, "/api/v1/jobs/" + transcribing.id.str() + "/processing", request_body("regular", op)),
      400, "Processing requires a successful saved transcript.");

  // The job's own files, as another run may have left them: a damaged one is set aside and reads
  // as absent, so one bad file does not hide the job's processing.
  const auto folder = f.modes_dir() / job.id.str();
  quorin::testing::write_text(folder / "selected", "\"" + Uuid::generate_v4().str() + "\"");
  EXPECT_TRUE(f.data(f.call(http::verb::get, base + "/live-processing"))["selected_attempt"].is_null());
  for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
           {"selected", ""},
           {"selected", "not json"},
           {"delivery", R"({"attempt_id":")" + op.str() + R"(","original_used":false})"}}) {
    SCOPED_TRACE(text);
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().find(".damaged-") != std::string::npos) fs::remove(entry.path());
    quorin::testing::write_text(folder / "selected", "\"" + op.str() + "\"");
    fs::remove(folder / "delivery");
    quorin::testing::write_text(folder / file, text);
    auto read = f.call(http::verb::get, base + "/live-processing");
    ASSERT_EQ(read.status, 200u) << read.body;
    EXPECT_TRUE(f.data(read)[file == "selected" ? "selected_attempt" : "delivery"].is_null());
    EXPECT_FALSE(fs::exists(folder / file));
    EXPECT_EQ(std::ranges::count_if(
                  fs::directory_iterator(folder),
                  [](const auto& e) { return e.path().filename().string().find(".damaged-") != std::string::npos; }),
              1);
  }
}

TEST(ModePreviewTest, ARequestThatIsNotAVersionOnePreviewIsRefused) {
  ModesRoutesFixture f;
  const auto& regular = f.profile("regular");
  const std::string body = f.preview_body(regular, "hello");
  struct Case {
    const char* name;
    std::string body;
    std::string type;
  } refused[] = {
      {"version 2", R"({"api_version":"2","data":)" + body.substr(body.find(R"("data":)") + 7), "application/json"},
      {"third member", with_member(body, R"("extra":1)"), "application/json"},
      {"unknown member", f.preview_body(regular, "hello", R"("extra":1)"), "application/json"},
      {"no text", envelope_json(R"({"profile":)" + to_json_text(regular) + "}"), "application/json"},
      {"job id not a UUID", f.preview_body(regular, "hello", R"("job_id":"x")"), "application/json"},
      {"no content type", body, ""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    expect_refusal(f.call(http::verb::post, "/api/v1/modes/preview", c.body, c.type), 400,
                   "Expected a version-one mode preview.");
  }
  EXPECT_EQ(f.store_calls, 0);
}

TEST(ModePreviewTest, ThePassageIsCheckedInBytesAndReturnedAsGiven) {
  ModesRoutesFixture f;
  const auto& regular = f.profile("regular");
  const std::string passage_error = "Try a passage between 1 and 20,000 UTF-8 bytes.";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"20,000 bytes", std::string(20'000, 'a'), true},
      {"20,001 bytes", std::string(20'001, 'a'), false},
      {"6,667 three-byte characters",
       [] {
         std::string s;
         for (int i = 0; i < 6667; ++i) s += "\u20ac";
         return s;
       }(),
       false},
      {"white space only", " \t\r\n ", false},
      {"no-break spaces only", "\u00a0\u00a0", false},
      {"empty", "", false},
      {"one letter in spaces", "  a  ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.preview(regular, c.text);
    if (!c.accepted) {
      expect_refusal(r, 400, passage_error);
      continue;
    }
    ASSERT_EQ(r.status, 200u) << r.body.substr(0, 300);
    EXPECT_EQ(f.data(r)["input_text"], c.text);
  }

  // A regular mode keeps no context; a command mode without selected text is refused.
  auto with_context = f.preview(regular, "hello", R"("context":{"clipboard":"secret"},"job_id":null)");
  ASSERT_EQ(with_context.status, 200u) << with_context.body;
  EXPECT_EQ(f.data(with_context)["text"], "hello");
  EXPECT_TRUE(f.data(with_context)["diagnostics"].is_object());
  expect_refusal(f.preview(f.profile("command"), "hello"), 400, "Command mode needs explicitly selected target text.");
  auto no_instructions = f.profile("super");
  no_instructions.instructions.clear();
  expect_refusal(f.preview(no_instructions, "hello"), 400, "Super and Command modes require processing instructions.");
}

TEST(ModePreviewTest, AJobsRawTranscriptIsPreviewedWithItsVocabulary) {
  ModesRoutesFixture f;
  Vocabulary vocabulary;
  vocabulary.corrections.push_back({"wurld", "world"});
  auto job = f.saved_job("hello wurld", vocabulary);
  auto r = f.preview(f.profile("regular"), "", R"("job_id":")" + job.id.str() + "\"");
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(f.data(r)["input_text"], "hello wurld");
  EXPECT_EQ(f.data(r)["text"], "hello world");

  auto transcribing = f.saved_job("", {}, JobStatus::State::transcribing);
  expect_refusal(f.preview(f.profile("regular"), "text", R"("job_id":")" + transcribing.id.str() + "\""), 400,
                 "Choose a completed transcript.");
  expect_refusal(f.preview(f.profile("regular"), "text", R"("job_id":")" + Uuid::generate_v4().str() + "\""), 404,
                 "Transcription job was not found.");
  auto long_job = f.saved_job(std::string(20'001, 'a'));
  expect_refusal(f.preview(f.profile("regular"), "text", R"("job_id":")" + long_job.id.str() + "\""), 400,
                 "Try a passage between 1 and 20,000 UTF-8 bytes.");
}

TEST(ModePreviewTest, AnUnsavedSuperModeRunsOnItsModelAndLeavesTheDocumentAlone) {
  ModesRoutesFixture f;
  auto unsaved = f.profile("super");
  unsaved.id = "draft-mode";
  unsaved.revision = 7;
  const auto before = quorin::testing::read_text(f.modes_dir() / "settings.json");
  f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({"Hello world, this is a test."})));
  auto r = f.preview(unsaved, kRaw);
  ASSERT_EQ(r.status, 200u) << r.body;
  auto reply = f.data(r);
  EXPECT_EQ(reply["text"], "Hello world, this is a test.");
  EXPECT_EQ(reply["input_text"], kRaw);
  EXPECT_EQ(reply["diagnostics"]["selected_model"]["model"], kPrimary.model);
  EXPECT_EQ(reply["diagnostics"]["model_attempts"].size(), 1u);
  EXPECT_EQ(quorin::testing::read_text(f.modes_dir() / "settings.json"), before);
  EXPECT_EQ(testing::folder_names(f.modes_dir()), std::set<std::string>{"settings.json"});

  // A failed run answers its error, not the unprocessed text.
  auto alone = unsaved;
  alone.fallback_model.reset();
  f.engine->script(kPrimary.model, ModelReply::fail(testing::model_error()));
  expect_refusal(f.preview(alone, kRaw), 503, "The model failed.");
}

TEST(ModePreviewTest, TwoPreviewsRunAtOnceAndATimedOutOneGivesItsPlaceBack) {
  ModesRoutesFixture f;
  auto super = f.profile("super");
  super.fallback_model.reset();
  const auto holders = f.engine.use_count();
  f.engine->script(kPrimary.model, ModelReply::blocked(spans_reply({"Hello."})));
  f.engine->script(kPrimary.model, ModelReply::blocked(spans_reply({"Hello."})));
  auto first = std::async(std::launch::async, [&] { return f.preview(super, "hello"); });
  auto second = std::async(std::launch::async, [&] { return f.preview(super, "hello"); });
  f.engine->await_calls(2);
  // The busy refusal comes before the profile is looked at.
  auto broken = super;
  broken.instructions.clear();
  expect_refusal(f.preview(broken, "hello"), 400, "A mode preview is already running. Try again shortly.");

  // Nothing answers within Super's 3000 ms.
  f.timer.fire(std::chrono::milliseconds(3000), 2);
  expect_refusal(first.get(), 400, "Mode preview timed out. Your settings were not changed.");
  expect_refusal(second.get(), 400, "Mode preview timed out. Your settings were not changed.");
  expect_refusal(f.preview(broken, "hello"), 400, "Super and Command modes require processing instructions.");
  // The abandoned runs wind down on their own; they use the fixture's clock until they have.
  quorin::testing::eventually([&] { return f.engine.use_count() <= holders; });
  EXPECT_EQ(f.engine.use_count(), holders);
}

TEST(ModePreviewTest, TheTimeLimitFollowsTheKindAndTheFallbackWait) {
  using std::chrono::milliseconds;
  struct Case {
    ModeKind kind;
    std::optional<std::uint64_t> polish;
    bool fallback;
    std::optional<std::uint64_t> after;
    milliseconds limit;
  } cases[] = {
      {ModeKind::super, std::nullopt, false, 5000, milliseconds(3000)},
      {ModeKind::super, 10'000, false, 5000, milliseconds(10'000)},
      {ModeKind::super, 1000, false, std::nullopt, milliseconds(1000)},
      {ModeKind::super, std::nullopt, true, std::nullopt, milliseconds(3000)},
      {ModeKind::super, 1000, true, std::nullopt, milliseconds(3000)},
      {ModeKind::super, std::nullopt, true, 1500, milliseconds(3500)},
      {ModeKind::super, 10'000, true, 15'000, milliseconds(17'000)},
      {ModeKind::regular, 1000, true, 1500, milliseconds(120'000)},
      {ModeKind::command, 1000, false, 1500, milliseconds(120'000)},
  };
  for (const auto& c : cases) {
    ModeProfile p;
    p.kind = c.kind;
    p.polish_timeout_ms = c.polish;
    if (c.fallback) p.fallback_model = kPrimary;
    p.fallback_after_ms = c.after;
    EXPECT_EQ(preview_time_limit(p), c.limit);
  }
}

}  // namespace
}  // namespace quorin::api::modes
