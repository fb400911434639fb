// Historical batches: the plan's rules, and the runner over a scripted speech provider with a
// controllable clock (cancel during an item, a kill during an item and its resume, settings or
// audio changed since planning).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "batches/planning.h"
#include "batches/processing.h"
#include "batches/routes.h"
#include "batches/runner.h"
#include "lib/crypto.h"
#include "modes_operations_support.h"
#include "runtime_support.h"
#include "test_support.h"
#include "writing/modes/records/document.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::RuntimeFixture;

struct BatchFixture : RuntimeFixture {
  BatchFixture() { reopen(); }
  void reopen() {
    open();
    context = BatchContext{runtime, runtime->batch_store().value(), [this]() -> ApiResult<json::Value> {
                             std::lock_guard held(identity_lock);
                             return identity;
                           }};
  }
  void close() {
    context = {};
    runtime->stop_worker();
    runtime.reset();
  }
  void set_identity(json::Value v) {
    std::lock_guard held(identity_lock);
    identity = std::move(v);
  }

  PlanRequest plan(const std::vector<Uuid>& recordings, ProviderId provider = ProviderId::openai) {
    PlanRequest p;
    p.id = Uuid::generate_v4();
    for (const auto& id : recordings) p.sources.push_back({id, std::nullopt, std::nullopt});
    p.options = testing::make_request().options;
    p.options.selection.provider = provider;
    return p;
  }
  std::vector<Uuid> recordings(int n) {
    std::vector<Uuid> ids;
    for (int i = 0; i < n; ++i) ids.push_back(add_recording(64 + static_cast<std::size_t>(i)));
    return ids;
  }
  Batch stored_batch(const Uuid& id) { return read_batch_record(*context.store, id).value(); }
  // Waits, in real time, for the runner to end.
  bool wait_idle() {
    return quorin::testing::eventually([&] { return !context.store->active(); });
  }
  bool wait_item_state(const Uuid& id, std::size_t position, std::string_view state) {
    return quorin::testing::eventually([&] {
      auto b = read_batch_record(*context.store, id);
      return b && b->items.at(position).state == state;
    });
  }

  std::mutex identity_lock;
  json::Value identity{{"custom_models", json::Value::array()}, {"prompt_version", 4}};
  BatchContext context;
};

std::string profile_text(ModeKind kind, std::optional<ModelSelection> text_model,
                         std::optional<ModelSelection> fallback = std::nullopt) {
  modes::ModeProfile p;
  p.id = "m";
  p.name = "Mode";
  p.kind = kind;
  p.text_model = std::move(text_model);
  p.fallback_model = std::move(fallback);
  return modes::to_json_text(p);
}

std::string stored_text(BatchFixture& f, const Uuid& id) {
  return testing::read_bytes(batch_record_path(f.context.store->dir, id));
}

TEST(BatchPlanTest, WholeRequestRules) {
  BatchFixture f;
  auto ids = f.recordings(33);
  auto first = [&](int n) { return std::vector<Uuid>(ids.begin(), ids.begin() + n); };
  auto sized = [&](std::size_t bytes) {
    auto p = f.plan(first(1));
    p.options.vocabulary.hints = {""};
    p.options.vocabulary.hints[0].assign(bytes - p.serialize().size(), 'a');
    return p;
  };
  auto duplicate = f.plan({ids[0], ids[0]});
  duplicate.sources[1].version_id = Uuid::generate_v4();
  auto command_cleanup = f.plan(first(1));
  command_cleanup.operation = BatchOperation::cleanup;
  command_cleanup.profile = profile_text(ModeKind::command, std::nullopt);
  auto no_profile_cleanup = f.plan(first(1));
  no_profile_cleanup.operation = BatchOperation::cleanup;
  auto command_transcribe = f.plan(first(1));
  command_transcribe.profile = profile_text(ModeKind::command, std::nullopt);

  struct Case {
    const char* name;
    PlanRequest request;
    std::optional<std::string> refusal;
  };
  std::vector<Case> cases{
      {"no source", f.plan({}), "Select 1–32 saved items."},
      {"one source", f.plan(first(1)), std::nullopt},
      {"32 sources", f.plan(first(32)), std::nullopt},
      {"33 sources", f.plan(first(33)), "Select 1–32 saved items."},
      {"one recording twice", duplicate, "Select each recording only once."},
      {"request of 128 KiB", sized(131072), std::nullopt},
      {"one byte more", sized(131073), "Batch settings exceed 128 KiB."},
      {"cleanup with a command mode", command_cleanup, "Choose a Regular or Super cleanup mode."},
      {"cleanup without a mode", no_profile_cleanup, "Choose a Regular or Super cleanup mode."},
      {"transcribe with a command mode", command_transcribe, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = create_batch_plan(f.context, c.request);
    if (c.refusal) {
      ASSERT_FALSE(planned);
      EXPECT_EQ(planned.error().code, ErrorCode::invalid_request);
      EXPECT_EQ(planned.error().message, *c.refusal);
      EXPECT_FALSE(fs::exists(batch_record_path(f.context.store->dir, c.request.id)));
    } else {
      ASSERT_TRUE(planned) << planned.error().message;
      EXPECT_EQ(planned->state, "planned");
      EXPECT_EQ(planned->items.size(), c.request.sources.size());
      EXPECT_EQ(stored_text(f, c.request.id), planned->serialize());
    }
  }
}

TEST(BatchPlanTest, ReplayAndTheStoredBatchLimit) {
  BatchFixture f;
  auto ids = f.recordings(2);
  auto request = f.plan(ids);
  auto planned = create_batch_plan(f.context, request).value();
  auto path = batch_record_path(f.context.store->dir, request.id);

  // The same request again answers the stored batch in whatever state it reached; nothing is written.
  auto complete = planned;
  complete.state = "complete";
  ASSERT_TRUE(save_batch_results(*f.context.store, complete));
  auto before = testing::read_bytes(path);
  auto reordered = json::Value::parse(request.serialize());  // member order plays no part
  auto replay = create_batch_plan(f.context, read_plan_request(reordered, modes::read_profile_text).value());
  ASSERT_TRUE(replay);
  EXPECT_EQ(replay->state, "complete");
  EXPECT_EQ(testing::read_bytes(path), before);

  auto different = request;
  different.sources[1].version_id = Uuid::generate_v4();
  auto refused = create_batch_plan(f.context, different);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Batch ID already belongs to different settings.");

  // 128 stored batches refuse a new plan; a replay still answers.
  for (int i = 1; i < 128; ++i) {
    auto copy = planned;
    copy.id = Uuid::generate_v4();
    ASSERT_TRUE(save_batch_results(*f.context.store, copy));
  }
  auto full = create_batch_plan(f.context, f.plan({ids[0]}));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().code, ErrorCode::rate_limited);
  EXPECT_TRUE(full.error().retryable);
  EXPECT_EQ(full.error().message, "Batch history is full; export results and delete completed batches first.");
  EXPECT_TRUE(create_batch_plan(f.context, request));
}

TEST(BatchPlanTest, PaidWorkSummaryAndReuse) {
  BatchFixture f;
  auto ids = f.recordings(3);
  f.provider->script({Answer::fail(ApiError::permanent(ErrorCode::invalid_request, "Unreadable audio."))});
  auto failed = f.admit(ids[2]);
  ASSERT_TRUE(f.pass());
  ASSERT_EQ(f.stored(failed.id).status.state, JobStatus::State::failed);

  // Cloud transcription: paid; the item naming a failed job is unavailable and not counted.
  auto cloud = f.plan(ids);
  cloud.sources[2].job_id = failed.id;
  auto batch = create_batch_plan(f.context, cloud).value();
  EXPECT_TRUE(batch.paid_work);
  EXPECT_EQ(batch.likely_paid_items, 2u);
  EXPECT_EQ(batch.provider_model, "openai / gpt-4o-transcribe");
  EXPECT_EQ(batch.items[2].state, "unavailable");
  EXPECT_EQ(batch.items[2].unavailable, "Select a successful saved raw transcript.");
  EXPECT_EQ(batch.items[0].input_hash, sha256_hex(std::string(64, 'a')));

  // Once the first item has a result, a second plan of the same audio and settings can reuse it.
  batch.items[0].state = "succeeded";
  batch.items[0].version = BatchVersion{Uuid::generate_v4(),
                                        batch.items[0].source,
                                        batch.items[0].input_hash,
                                        batch.items[0].fingerprint,
                                        "x",
                                        "x",
                                        std::nullopt,
                                        std::nullopt,
                                        1};
  ASSERT_TRUE(save_batch_results(*f.context.store, batch));
  auto again = create_batch_plan(f.context, f.plan({ids[0], ids[1]})).value();
  EXPECT_EQ(again.items[0].fingerprint, batch.items[0].fingerprint);
  EXPECT_TRUE(again.items[0].reuse_available);
  EXPECT_FALSE(again.items[1].reuse_available);
  EXPECT_EQ(again.likely_paid_items, 1u);

  // A mode in a transcription plan changes every fingerprint; a local one is free and never reused.
  auto with_mode = f.plan({ids[0]});
  with_mode.profile = profile_text(ModeKind::regular, std::nullopt);
  EXPECT_NE(create_batch_plan(f.context, with_mode).value().items[0].fingerprint, batch.items[0].fingerprint);
  auto local = create_batch_plan(f.context, f.plan({ids[0]}, ProviderId::local)).value();
  EXPECT_FALSE(local.paid_work);
  EXPECT_EQ(local.likely_paid_items, 0u);
  EXPECT_FALSE(local.items[0].reuse_available);

  // Cleanup: regular modes are never paid, super modes with a cloud model are; no model names the server.
  auto job = f.admit(ids[0]);
  ASSERT_TRUE(f.pass());
  struct Case {
    const char* name;
    std::string profile;
    bool paid;
    std::string provider_model;
  };
  ModelSelection cloud_model{ProviderId::openai, "gpt-4.1-mini"};
  for (const auto& c : std::vector<Case>{
           {"regular, cloud", profile_text(ModeKind::regular, cloud_model), false, "openai / gpt-4.1-mini"},
           {"super, cloud", profile_text(ModeKind::super, cloud_model), true, "openai / gpt-4.1-mini"},
           {"super, local with cloud fallback",
            profile_text(ModeKind::super, ModelSelection{ProviderId::local, "qwen3-4b-instruct-2507-q4"}, cloud_model),
            true, "local / qwen3-4b-instruct-2507-q4"},
           {"super, no model", profile_text(ModeKind::super, std::nullopt), false,
            "Dictionary and snippets on your server"},
       }) {
    SCOPED_TRACE(c.name);
    auto p = f.plan({ids[0], ids[1]});
    p.operation = BatchOperation::cleanup;
    p.profile = c.profile;
    p.sources[0].job_id = job.id;
    auto planned = create_batch_plan(f.context, p).value();
    EXPECT_EQ(planned.paid_work, c.paid);
    EXPECT_EQ(planned.likely_paid_items, c.paid ? 1u : 0u);
    EXPECT_EQ(planned.provider_model, c.provider_model);
    EXPECT_EQ(planned.items[0].input_hash, sha256_hex("shalom"));
    EXPECT_EQ(planned.items[1].unavailable, "No saved successful raw transcript; transcribe saved audio first.");
    EXPECT_EQ(planned.items[1].input_hash, "");
  }
}

TEST(BatchRunnerTest, RunsItemsInOrderAndKeepsEachOutcome) {
  BatchFixture f;
  auto ids = f.recordings(3);
  f.provider->script({Answer::ok("first"), Answer::fail(testing::retryable_failure()), Answer::ok("third")});
  auto batch = create_batch_plan(f.context, f.plan(ids)).value();
  auto refused = start_batch(f.context, batch.id, {false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Confirm potential paid cloud work before starting or resuming.");
  ASSERT_TRUE(start_batch(f.context, batch.id, {true}));
  ASSERT_TRUE(f.wait_idle());
  auto done = f.stored_batch(batch.id);
  EXPECT_EQ(done.state, "complete");
  EXPECT_EQ(done.items[0].state, "succeeded");
  EXPECT_EQ(done.items[0].version->text, "first");
  EXPECT_EQ(done.items[0].version->transcript->raw_text, "first");
  EXPECT_EQ(done.items[1].state, "failed");
  EXPECT_EQ(done.items[1].error, "The provider could not finish.");
  EXPECT_FALSE(done.items[1].version);
  EXPECT_EQ(done.items[2].version->text, "third");
  auto again = start_batch(f.context, batch.id, {true});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Only a planned or paused batch can start.");

  // A second plan of the same audio takes the results over without calling the provider.
  auto second = create_batch_plan(f.context, f.plan({ids[0], ids[2]})).value();
  EXPECT_EQ(second.likely_paid_items, 0u);
  ASSERT_TRUE(start_batch(f.context, second.id, {true}));
  ASSERT_TRUE(f.wait_idle());
  auto reused = f.stored_batch(second.id);
  EXPECT_EQ(reused.items[0].version->reused_from, done.items[0].version->id);
  EXPECT_EQ(reused.items[1].version->text, "third");
  EXPECT_EQ(f.provider->started(), 3);
}

TEST(BatchRunnerTest, CancelDuringAnItemAbandonsIt) {
  BatchFixture f;
  auto ids = f.recordings(2);
  f.provider->script({Answer::blocked()});
  auto batch = create_batch_plan(f.context, f.plan(ids)).value();
  ASSERT_TRUE(start_batch(f.context, batch.id, {true}));
  ASSERT_TRUE(f.provider->wait_started(1));
  // Another batch cannot start, and this one cannot be deleted, while it runs.
  auto other = create_batch_plan(f.context, f.plan({ids[1]})).value();
  auto busy = start_batch(f.context, other.id, {true});
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message, "Another historical batch is active; wait or cancel it.");
  auto router = batches_router([&] { return ApiResult<BatchContext>(f.context); });
  auto refused = router.handle(Request(http::verb::delete_, "/api/v1/batches/" + batch.id.str()));
  EXPECT_EQ(refused.status, 429u);

  auto canceled = cancel_batch(f.context, batch.id).value();
  EXPECT_EQ(canceled.state, "canceled");
  EXPECT_EQ(canceled.items[0].state, "canceled");
  EXPECT_EQ(canceled.items[1].state, "canceled");
  ASSERT_TRUE(f.wait_idle());
  EXPECT_EQ(stored_text(f, batch.id), canceled.serialize());  // nothing of the item was written
  // The abandoned item gives its work slots back as its thread ends, just after the runner.
  EXPECT_TRUE(
      quorin::testing::eventually([&] { return try_acquire_work_permits(f.runtime->work_slots()).has_value(); }));
  EXPECT_EQ(f.provider->started(), 1);
  EXPECT_EQ(router.handle(Request(http::verb::delete_, "/api/v1/batches/" + batch.id.str())).status, 200u);
  EXPECT_TRUE(start_batch(f.context, other.id, {true}));
  ASSERT_TRUE(f.wait_idle());
}

TEST(BatchRunnerTest, SettingsOrAudioChangedSincePlanning) {
  BatchFixture f;
  auto ids = f.recordings(3);
  auto batch = create_batch_plan(f.context, f.plan(ids)).value();

  // Changed between plan and start: refused, the batch stays planned.
  f.set_identity({{"custom_models", json::Value::array({{{"model", "x"}}})}, {"prompt_version", 4}});
  auto refused = start_batch(f.context, batch.id, {true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Model routing or prompt settings changed; make a new plan.");
  EXPECT_EQ(f.stored_batch(batch.id).state, "planned");
  f.set_identity({{"custom_models", json::Value::array()}, {"prompt_version", 4}});

  // Audio replaced after planning fails its item before any provider call.
  testing::write_bytes(f.data() / "recordings" / ids[0].str() / "audio", std::string(64, 'b'));
  // A setting changed while the second item runs fails it and every later one.
  f.provider->script({Answer::blocked()});
  ASSERT_TRUE(start_batch(f.context, batch.id, {true}));
  ASSERT_TRUE(f.provider->wait_started(1));
  f.set_identity({{"custom_models", json::Value::array({{{"model", "y"}}})}, {"prompt_version", 4}});
  f.provider->release();
  ASSERT_TRUE(f.wait_idle());
  auto done = f.stored_batch(batch.id);
  EXPECT_EQ(done.state, "complete");
  EXPECT_EQ(done.items[0].error, "Saved audio changed since planning; make a new plan.");
  EXPECT_EQ(done.items[1].error, "Model settings changed during processing; result cannot be reused.");
  EXPECT_EQ(done.items[2].error, "Model routing/prompt settings changed; create a new batch.");
  EXPECT_EQ(f.provider->started(), 1);
}

TEST(BatchRunnerTest, KilledDuringAnItemThenResumed) {
  BatchFixture f;
  auto ids = f.recordings(2);
  auto batch = create_batch_plan(f.context, f.plan(ids)).value();
  auto path = batch_record_path(f.context.store->dir, batch.id);
  f.close();

  pid_t pid = ::fork();
  if (pid == 0) {
    f.provider->script({Answer::blocked(false)});
    f.reopen();
    (void)start_batch(f.context, batch.id, {true});
    for (;;) ::pause();
  }
  const bool running = quorin::testing::eventually([&] {
    auto doc = Batch::parse(testing::read_bytes(path), modes::read_profile_text);
    return doc && doc->items[0].state == "running";
  });
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(running);

  f.reopen();
  auto paused = f.stored_batch(batch.id);
  EXPECT_EQ(paused.state, "paused");
  EXPECT_EQ(paused.items[0].state, "interrupted");
  EXPECT_EQ(paused.items[0].error, std::string(kBatchInterruptedMessage));
  EXPECT_EQ(paused.items[1].state, "queued");

  auto resumed = start_batch(f.context, batch.id, {true}).value();
  EXPECT_EQ(resumed.items[0].state, "queued");
  EXPECT_EQ(resumed.items[0].error, std::string(kBatchInterruptedMessage));  // until its next outcome
  ASSERT_TRUE(f.wait_idle());
  auto done = f.stored_batch(batch.id);
  EXPECT_EQ(done.state, "complete");
  EXPECT_EQ(done.items[0].state, "succeeded");
  EXPECT_FALSE(done.items[0].error);
}

TEST(BatchRoutesTest, BodiesAndReplies) {
  BatchFixture f;
  auto ids = f.recordings(1);
  auto router = batches_router([&] { return ApiResult<BatchContext>(f.context); });
  auto post = [&](std::string target, std::string body, std::string type = "application/json") {
    Request req(http::verb::post, std::move(target), std::move(body));
    req.headers.set(http::field::content_type, type);
    return router.handle(req);
  };
  EXPECT_EQ(router.handle(Request(http::verb::get, "/api/v1/batches")).body, R"({"api_version":"1","data":[]})");
  auto request = f.plan(ids).serialize();
  EXPECT_EQ(post("/api/v1/batches", R"({"api_version":"1","data":)" + request + "}", "text/plain").status, 415u);
  // A body that is not one JSON value is refused with the place it goes wrong, in the reader's terms.
  auto two = post("/api/v1/batches", R"({"api_version":"1","data":)" + request + "}\n {}");
  EXPECT_EQ(two.status, 400u);
  EXPECT_EQ(two.body, "Failed to parse the request body as JSON: syntax error at line 2, column 2");
  // A body of the wrong shape is told what is wrong with it, in the request's own terms.
  auto without = [&](std::string_view key) {
    auto v = json::Value::parse(request);
    v.erase(std::string(key));
    return v;
  };
  auto with = [&](std::string_view key, json::Value value) {
    auto v = json::Value::parse(request);
    v[std::string(key)] = std::move(value);
    return v;
  };
  auto job_not_uuid = json::Value::parse(request)["sources"][0];
  job_not_uuid["job_id"] = 7;
  const std::pair<std::string, std::string> shapes[] = {
      {R"({"api_version":"2","data":)" + request + "}", R"("api_version" of the envelope must be "1".)"},
      {R"({"api_version":"1"})", R"(The envelope is missing "data".)"},
      {R"({"api_version":"1","data":)" + without("id").dump() + "}", R"(The batch plan is missing "id".)"},
      {R"({"api_version":"1","data":)" + without("options").dump() + "}", R"(The batch plan is missing "options".)"},
      {R"({"api_version":"1","data":)" + with("note", 1).dump() + "}",
       R"(The batch plan has no member "note"; it takes "id", "sources", "operation", "options", "profile".)"},
      {R"({"api_version":"1","data":)" + with("id", "nope").dump() + "}", R"("id" must be a UUID.)"},
      {R"({"api_version":"1","data":)" + with("operation", "Transcribe").dump() + "}",
       R"("operation" must be "transcribe" or "cleanup".)"},
      {R"({"api_version":"1","data":)" + with("sources", json::Value::array({json::Value::object()})).dump() + "}",
       R"(A batch source is missing "recording_id".)"},
      {R"({"api_version":"1","data":)" + with("sources", json::Value::array({job_not_uuid})).dump() + "}",
       R"("job_id" must be a UUID.)"},
      {R"({"api_version":"1","data":)" + with("sources", "all").dump() + "}", R"("sources" must be a list.)"},
      {R"({"api_version":"1","data":)" + with("profile", json::Value::object()).dump() + "}",
       R"("profile" is not a writing mode: )" + modes::read_mode_profile(json::Value::object()).error() + "."},
  };
  for (const auto& [body, refusal] : shapes) {
    auto refused = post("/api/v1/batches", body);
    EXPECT_EQ(refused.status, 422u) << body;
    EXPECT_EQ(refused.body, refusal) << body;
  }
  auto created = post("/api/v1/batches", R"({"api_version":"1","data":)" + request + "}");
  ASSERT_EQ(created.status, 200u) << created.body;
  auto id = json::Value::parse(request)["id"].get<std::string>();
  auto unacknowledged = post("/api/v1/batches/" + id + "/start", R"({"api_version":"1","data":{}})");
  EXPECT_EQ(unacknowledged.status, 422u);
  EXPECT_EQ(unacknowledged.body, R"(The start request is missing "acknowledge_paid".)");
  EXPECT_EQ(post("/api/v1/batches/nope/cancel", "").status, 400u);
  EXPECT_EQ(post("/api/v1/batches/" + id + "/cancel", "").status, 200u);
  EXPECT_EQ(router.handle(Request(http::verb::delete_, "/api/v1/batches/" + id)).body,
            R"({"api_version":"1","data":{"deleted":true}})");
  auto gone = router.handle(Request(http::verb::delete_, "/api/v1/batches/" + id));
  EXPECT_EQ(gone.status, 400u);
  EXPECT_NE(gone.body.find("Batch not found."), std::string::npos);
}

TEST(BatchRecordTest, StoredDocumentsReadBackAndSkipUnknownMembers) {
  BatchFixture f;
  auto ids = f.recordings(1);
  auto batch = create_batch_plan(f.context, f.plan(ids)).value();
  auto text = batch.serialize();
  EXPECT_EQ(Batch::parse(text, modes::read_profile_text).value().serialize(), text);
  auto value = json::Value::parse(text);
  value["extra"] = {{"a", json::Value::array({1, 2})}};
  value["items"][0]["more"] = "x";
  EXPECT_EQ(Batch::from_json(value, modes::read_profile_text).value().serialize(), text);
  auto in_request = json::Value::parse(text);
  in_request["request"]["sources"][0]["more"] = 1;
  EXPECT_FALSE(Batch::from_json(in_request, modes::read_profile_text));
  auto missing = json::Value::parse(text);
  missing["items"][0].erase("reuse_available");
  EXPECT_FALSE(Batch::from_json(missing, modes::read_profile_text));
  EXPECT_FALSE(Batch::parse(text + "x", modes::read_profile_text));
  // The plan's writing mode is read as one, and without a reader a plan with one is refused.
  auto with_mode = json::Value::parse(text);
  with_mode["request"]["profile"] = modes::to_value(modes::builtin_mode_profiles().profiles[1]);
  EXPECT_EQ(Batch::from_json(with_mode, modes::read_profile_text).value().request.profile,
            modes::to_json_text(modes::builtin_mode_profiles().profiles[1]));
  EXPECT_FALSE(Batch::from_json(with_mode, {}));
  with_mode["request"]["profile"] = json::Value::object();
  EXPECT_FALSE(Batch::from_json(with_mode, modes::read_profile_text));
}

// The stored form byte for byte: absent references and texts are written as null, members in
// their fixed order.
TEST(BatchRecordTest, StoredDocumentKeepsItsExactForm) {
  auto id = [](int n) { return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value(); };
  Batch b;
  b.id = id(1);
  b.created_at_ms = 5;
  b.state = "planned";
  b.request.id = id(2);
  b.request.sources = {{id(3), id(4), std::nullopt}};
  b.request.operation = BatchOperation::cleanup;
  b.execution_identity = json::Value::parse(R"({"b":1,"a":[true]})");
  BatchVersion version{id(5), {id(3), id(4), std::nullopt}, "h", "f", "r", "t", std::nullopt, id(1), 7};
  b.items = {{{id(3), std::nullopt, std::nullopt},
              "ready",
              std::nullopt,
              "h",
              "f",
              "r",
              std::nullopt,
              true,
              version,
              std::nullopt}};
  b.likely_paid_items = 1;
  b.provider_model = "m";
  json::Writer options;
  b.request.options.write(options);
  const std::string u = "00000000-0000-4000-8000-00000000000";
  const auto expected =
      R"({"id":")" + u + R"(1","created_at_ms":5,"state":"planned","request":{"id":")" + u +
      R"(2","sources":[{"recording_id":")" + u + R"(3","job_id":")" + u +
      R"(4","version_id":null}],"operation":"cleanup","options":)" + options.str() +
      R"(,"profile":null},"execution_identity":{"a":[true],"b":1},"items":[{"source":{"recording_id":")" + u +
      R"(3","job_id":null,"version_id":null},"state":"ready","unavailable":null,"input_hash":"h","fingerprint":"f",)"
      R"("input_raw":"r","previous_text":null,"reuse_available":true,"version":{"id":")" +
      u + R"(5","source":{"recording_id":")" + u + R"(3","job_id":")" + u +
      R"(4","version_id":null},"input_hash":"h","fingerprint":"f","raw_text":"r","text":"t","transcript":null,)"
      R"("reused_from":")" +
      u +
      R"(1","created_at_ms":7},"error":null}],"likely_paid_items":1,"paid_work":false,)"
      R"("provider_model":"m"})";
  EXPECT_EQ(b.serialize(), expected);
  EXPECT_EQ(Batch::parse(expected, modes::read_profile_text).value().serialize(), expected);
}

// Saved transcripts whose batches' cleanup items reach a scripted text engine through the mode
// store.
struct CleanupBatchFixture : BatchFixture {
  explicit CleanupBatchFixture(int n) {
    for (const auto& id : recordings(n)) {
      ids.push_back(id);
      jobs.push_back(admit(id).id);
      EXPECT_TRUE(pass());
    }
    auto store = modes::open_mode_store({modes(), runtime->jobs(), &clock, &timer}, engine).value();
    auto identity = context.identity;
    close();
    auto reopened = setup();
    reopened.open_mode_store = [store](const ModeStoreSetup&) -> ApiResult<OpenedModeStore> {
      return OpenedModeStore{store, store};
    };
    runtime = JobRuntime::open(reopened).value();
    context = BatchContext{runtime, runtime->batch_store().value(), identity};
  }
  // A plan of every saved transcript with the Super mode on the scripted model.
  Batch cleanup_batch() {
    auto profile = modes::builtin_mode_profiles().profiles[1];
    profile.text_model = testing::kPrimary;
    auto request = plan(ids);
    request.operation = BatchOperation::cleanup;
    request.profile = modes::to_json_text(profile);
    for (std::size_t i = 0; i < jobs.size(); ++i) request.sources[i].job_id = jobs[i];
    return create_batch_plan(context, request).value();
  }

  std::shared_ptr<testing::ScriptedTextEngine> engine = std::make_shared<testing::ScriptedTextEngine>();
  std::vector<Uuid> ids;
  std::vector<Uuid> jobs;
};

// A cleanup item runs the plan's mode on the saved raw text through the mode store's text engine.
TEST(BatchRunnerTest, CleanupItemsProcessTheSavedRawText) {
  CleanupBatchFixture f(2);
  auto& engine = f.engine;
  engine->script(testing::kPrimary.model, testing::ModelReply::ok(testing::spans_reply({"Shalom."})));
  auto batch = f.cleanup_batch();
  ASSERT_TRUE(start_batch(f.context, batch.id, {true}));
  ASSERT_TRUE(f.wait_idle());
  auto done = f.stored_batch(batch.id);
  ASSERT_EQ(done.items[0].state, "succeeded") << done.items[0].error.value_or("");
  EXPECT_EQ(done.items[0].version->text, "Shalom.");
  EXPECT_EQ(done.items[0].version->raw_text, "shalom");
  // The same raw text under the same settings is paid work already done: taken over, not sent again.
  EXPECT_EQ(done.items[1].version->reused_from, done.items[0].version->id);
  EXPECT_EQ(engine->calls().size(), 1u);
}

// A cancel reaches the model request of the cleanup item in progress, which gives up its work.
TEST(BatchRunnerTest, ACancelStopsTheCleanupItemsModelRequest) {
  CleanupBatchFixture f(1);
  f.engine->script(testing::kPrimary.model, testing::ModelReply::blocked(testing::spans_reply({"Shalom."})));
  auto batch = f.cleanup_batch();
  ASSERT_TRUE(start_batch(f.context, batch.id, {true}));
  f.engine->await_calls(1);
  auto canceled = cancel_batch(f.context, batch.id).value();
  ASSERT_TRUE(f.wait_idle());
  quorin::testing::eventually([&] { return f.engine->stopped() != 0; });
  EXPECT_EQ(f.engine->stopped(), 1);
  EXPECT_EQ(stored_text(f, batch.id), canceled.serialize());
}

}  // namespace
}  // namespace quorin::api
