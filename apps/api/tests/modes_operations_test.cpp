// Mode operations on a saved transcript: the start with its replay, refusals and busy rule, the
// primary and fallback models, time limits, the durable result and the settling of records that a
// stop left pending.
#include <gtest/gtest.h>

#include "lib/crypto.h"
#include "lib/store.h"
#include "modes_operations_support.h"
#include "test_support.h"
#include "writing/modes/processing/checks.h"
#include "writing/modes/processing/formatting.h"

namespace quorin::api::modes {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Kind = AttemptState::Kind;

ApiError model_error(ErrorCode code = ErrorCode::provider_failed) {
  return ApiError::transient(code, "The model failed. Original text is retained.");
}

std::string file_text(const fs::path& path) { return quorin::testing::read_text(path); }

TEST(ModeOperationTest, RegularFinishesAtOnceWithTheVocabularyApplied) {
  testing::ModeOperationsFixture f;
  Vocabulary vocabulary;
  vocabulary.corrections.push_back({"wrld", "world"});
  auto job = f.saved_job("hello wrld", vocabulary);
  auto request = f.request("regular", {"Editor", "selected", "clipboard"});
  auto record = f.start(job, request).value();

  EXPECT_EQ(record.state, AttemptState::succeeded("hello world"));
  EXPECT_EQ(record.input_text, "hello world");
  EXPECT_EQ(record.raw_text, "hello wrld");
  EXPECT_TRUE(record.request_digest);
  EXPECT_EQ(record.request.context, ContextSnapshot{});
  const auto path = attempt_path(f.modes_dir(), job.id, record.id);
  EXPECT_EQ(file_text(path), to_json_text(record));
  EXPECT_EQ(file_text(path).find("diagnostics"), std::string::npos);
  EXPECT_EQ(file_text(f.modes_dir() / job.id.str() / "selected"), "\"" + record.id.str() + "\"");
  EXPECT_FALSE(f.running(record.id));
  EXPECT_TRUE(f.engine->calls().empty());
  // A regular profile keeps no context, so a replay that differs only there is the same request.
  request.context = {"Other", "", ""};
  EXPECT_EQ(f.start(job, request).value(), record);
}

TEST(ModeOperationTest, SuperRunsInTheBackgroundAndItsReplayAnswersTheStoredRecord) {
  testing::ModeOperationsFixture f;
  f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));
  auto job = f.saved_job(std::string(kRaw));
  auto request = f.request("super");
  auto pending = f.start(job, request).value();
  EXPECT_EQ(pending.state.kind, Kind::pending);
  EXPECT_FALSE(pending.request_digest);

  auto done = f.finished(job, pending.id);
  EXPECT_EQ(done.state, AttemptState::succeeded(std::string(kPolished)));
  EXPECT_EQ(done.diagnostics.selected_model, kPrimary);
  EXPECT_FALSE(done.diagnostics.fallback_used);
  ASSERT_EQ(done.diagnostics.model_attempts.size(), 1u);
  EXPECT_EQ(done.diagnostics.model_attempts[0].role, "primary");
  EXPECT_EQ(done.diagnostics.model_attempts[0].state, "succeeded");
  EXPECT_FALSE(f.running(pending.id));

  auto calls = f.engine->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].input,
            R"({"Application Context":"","Clipboard Context":"","Selected Text":"","editable_spans":[")" +
                std::string(kRaw) + "\"]}");
  EXPECT_TRUE(calls[0].instructions.starts_with("Improve the readability"));
  EXPECT_TRUE(calls[0].instructions.ends_with("never add their content to the output."));
  EXPECT_TRUE(calls[0].fast);

  // After success the stored context is gone; the digest still recognises the same request.
  EXPECT_EQ(f.start(job, request).value(), done);
  auto other = request;
  other.profile_revision += 1;
  EXPECT_EQ(f.start(job, other).error().message, "This operation ID was already used with different input.");
  EXPECT_EQ(f.engine->calls().size(), 1u);
}

TEST(ModeOperationTest, RefusalsComeInTheirOrderAndLeaveNothingBehind) {
  testing::ModeOperationsFixture f;
  auto job = f.saved_job(std::string(kRaw));
  auto transcribing = f.saved_job("", {}, JobStatus::State::transcribing);
  auto stale = f.request("super");
  stale.profile_revision += 1;
  auto unknown = f.request("super");
  unknown.profile_id = "gone";
  struct Case {
    Job job;
    ProcessRequest request;
    ErrorCode code;
    std::string message;
  };
  const std::vector<Case> cases{
      {job, stale, ErrorCode::idempotency_conflict, "The selected mode changed. Reload it before processing."},
      {job, unknown, ErrorCode::idempotency_conflict, "The selected mode changed. Reload it before processing."},
      // The profile is settled before the job's status is looked at.
      {transcribing, stale, ErrorCode::idempotency_conflict, "The selected mode changed. Reload it before processing."},
      {transcribing, f.request("super"), ErrorCode::invalid_request,
       "Processing requires a successful saved transcript."},
      {testing::make_job(), f.request("super"), ErrorCode::recording_not_found, "Transcription job was not found."},
      {job, f.request("command"), ErrorCode::invalid_request, "Command mode needs explicitly selected target text."},
      {job, f.request("super", {std::string(65'537, 'a'), "", ""}), ErrorCode::invalid_request,
       "Context exceeds 64 KiB. Select a smaller passage."},
  };
  for (const auto& c : cases) {
    auto refused = f.start(c.job, c.request);
    ASSERT_FALSE(refused) << c.message;
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(f.modes_dir() / job.id.str()));
  EXPECT_TRUE(f.engine->calls().empty());
  EXPECT_EQ(f.budget->held, 0);
}

TEST(ModeOperationTest, AFailedPrimaryBringsInTheFallbackAtOnce) {
  testing::ModeOperationsFixture f;
  f.engine->script(kPrimary.model, ModelReply::fail(model_error()));
  f.engine->script(kFallback.model, ModelReply::ok(spans_reply({kPolished})));
  auto job = f.saved_job(std::string(kRaw));
  auto done = f.finished(job, f.start(job, f.request("super")).value().id);
  EXPECT_EQ(done.state, AttemptState::succeeded(std::string(kPolished)));
  const auto& d = done.diagnostics;
  EXPECT_TRUE(d.fallback_used && d.fallback_attempted);
  EXPECT_EQ(d.selected_model, kFallback);
  ASSERT_EQ(d.model_attempts.size(), 2u);
  EXPECT_EQ(d.model_attempts[0].state, "failed");
  EXPECT_EQ(d.model_attempts[0].error, ErrorCode::provider_failed);
  EXPECT_EQ(d.model_attempts[1].role, "fallback");
  EXPECT_EQ(d.model_attempts[1].state, "succeeded");
}

TEST(ModeOperationTest, ASlowPrimaryIsRacedAndAbandonedWhenTheFallbackAnswers) {
  testing::ModeOperationsFixture f;
  f.engine->script(kPrimary.model, ModelReply::blocked());
  f.engine->script(kFallback.model, ModelReply::ok(spans_reply({kPolished})));
  auto job = f.saved_job(std::string(kRaw));
  auto id = f.start(job, f.request("super")).value().id;
  f.engine->await_calls(1);
  f.timer.fire(milliseconds(1000));
  auto done = f.finished(job, id);
  EXPECT_EQ(done.state, AttemptState::succeeded(std::string(kPolished)));
  ASSERT_EQ(done.diagnostics.model_attempts.size(), 2u);
  EXPECT_EQ(done.diagnostics.model_attempts[0].state, "abandoned");
  EXPECT_TRUE(done.diagnostics.fallback_used);
  quorin::testing::eventually([&] { return f.engine->stopped() != 0; });
  EXPECT_EQ(f.engine->stopped(), 1);  // the primary's request was let go, not waited for
}

TEST(ModeOperationTest, WhenEveryModelFailsSuperKeepsTheInputAndCommandFails) {
  testing::ModeOperationsFixture f;
  f.engine->script(kPrimary.model, ModelReply::fail(model_error()));
  f.engine->script(kFallback.model, ModelReply::ok(R"({"spans":["a","b"]})"));  // refused by its check
  auto job = f.saved_job(std::string(kRaw));
  auto super = f.finished(job, f.start(job, f.request("super")).value().id);
  EXPECT_EQ(super.state, AttemptState::succeeded(std::string(kRaw)));
  EXPECT_TRUE(super.diagnostics.original_used);
  EXPECT_EQ(super.diagnostics.original_reason, ErrorCode::invalid_provider_response);  // the last to end
  EXPECT_FALSE(super.diagnostics.selected_model);

  f.engine->script(kPrimary.model, ModelReply::ok(R"({"text":" "})"));
  auto command = f.finished(job, f.start(job, f.request("command", {"", "draft", ""})).value().id);
  ASSERT_EQ(command.state.kind, Kind::failed);
  EXPECT_EQ(command.state.error.message, "The text model returned empty or excessive output.");
  // The captured text is not kept once the operation is over, failed or not.
  EXPECT_EQ(command.request.context, ContextSnapshot{});
  EXPECT_TRUE(command.request_digest);
}

TEST(ModeOperationTest, TheTimeLimitEndsTheRunWhereItStands) {
  testing::ModeOperationsFixture f;
  f.engine->script(kPrimary.model, ModelReply::blocked());
  f.engine->script(kFallback.model, ModelReply::blocked());
  auto job = f.saved_job(std::string(kRaw));
  auto id = f.start(job, f.request("super")).value().id;
  f.timer.fire(milliseconds(1000));
  f.engine->await_calls(2);
  f.timer.fire(milliseconds(3000));
  auto super = f.finished(job, id);
  EXPECT_EQ(super.state, AttemptState::succeeded(std::string(kRaw)));
  EXPECT_EQ(super.diagnostics.original_reason, ErrorCode::provider_timeout);
  ASSERT_EQ(super.diagnostics.model_attempts.size(), 2u);
  for (const auto& a : super.diagnostics.model_attempts) {
    EXPECT_EQ(a.state, "timed_out");
    EXPECT_EQ(a.error, ErrorCode::provider_timeout);
  }

  f.engine->script(kPrimary.model, ModelReply::blocked());
  auto command_id = f.start(job, f.request("command", {"", "draft", ""})).value().id;
  f.timer.fire(milliseconds(120'000));
  auto command = f.finished(job, command_id);
  ASSERT_EQ(command.state.kind, Kind::failed);
  EXPECT_EQ(command.state.error.code, ErrorCode::provider_timeout);
  EXPECT_TRUE(command.state.error.retryable);
  EXPECT_EQ(command.state.error.message, "Text processing timed out. Retry from the saved transcript.");
}

TEST(ModeOperationTest, TheBusyRuleCountsRunningOperationsOnly) {
  testing::ModeOperationsFixture f;
  f.engine->script(kPrimary.model, ModelReply::blocked(spans_reply({kPolished})));
  f.engine->script(kPrimary.model, ModelReply::blocked(spans_reply({kPolished})));
  auto job = f.saved_job(std::string(kRaw));
  auto first = f.request("super");
  auto a = f.start(job, first).value();
  auto b = f.start(job, f.request("super")).value();
  for (auto kind : {"super", "command"}) {
    auto refused = f.start(job, f.request(kind, {"", "draft", ""}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::rate_limited);
    EXPECT_EQ(refused.error().message, "Text processing is busy; retry from the saved transcript.");
  }
  EXPECT_EQ(f.start(job, first).value().state.kind, Kind::pending);  // a replay is answered all the same
  auto refused = f.store->ensure_mode_processing_idle();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::provider_unavailable);
  EXPECT_EQ(refused.error().message, "Wait for text processing to finish before deleting history.");

  // A listing while they run shows them pending, with what they measured so far.
  f.engine->await_calls(2);
  auto listed = recover_mode_operations(*f.store, job.id).value();
  ASSERT_EQ(listed.size(), 2u);
  ASSERT_EQ(listed[0].diagnostics.model_attempts.size(), 1u);
  EXPECT_EQ(listed[0].diagnostics.model_attempts[0].state, "pending");
  // Regular calls no model, so it is never held back as busy.
  auto regular = f.start(job, f.request("regular"));
  ASSERT_TRUE(regular) << regular.error().message;
  EXPECT_EQ(regular->state, AttemptState::succeeded(std::string(kRaw)));

  f.engine->release(kPrimary.model);
  EXPECT_EQ(f.finished(job, a.id).state.kind, Kind::succeeded);
  EXPECT_EQ(f.finished(job, b.id).state.kind, Kind::succeeded);
  EXPECT_TRUE(f.store->ensure_mode_processing_idle());
  // A run gives its storage back last, after its record is settled.
  EXPECT_TRUE(quorin::testing::eventually([&] { return f.budget->held == 0; })) << f.budget->held;
}

// What a stop leaves at each durable step of an operation, as the next opening finds it.
TEST(ModeOperationTest, RecordsAStopLeftPendingAreSettledWhenTheJobIsNextRead) {
  testing::ModeOperationsFixture f;
  auto job = f.saved_job(std::string(kRaw));
  auto pending_record = [&](std::string_view profile_id, Uuid id, ContextSnapshot context) {
    ProcessingAttempt r;
    r.id = id;
    r.job_id = job.id;
    r.created_at_ms = f.clock.now_ms();
    r.profile = f.profile(profile_id);
    r.request = f.request(profile_id, std::move(context), id);
    r.raw_text = r.input_text = std::string(kRaw);
    fs::create_directories(f.modes_dir() / job.id.str());
    EXPECT_TRUE(write_store_json(attempt_path(f.modes_dir(), job.id, id), r));
    return r;
  };
  // The live operation stopped after its pending record was durable; its captured context waits.
  auto captured = f.modes_dir() / "captures" / (job.request.recording_id.str() + ".json");
  fs::create_directories(captured.parent_path());
  quorin::testing::write_text(captured, R"({"recording_id":")" + job.request.recording_id.str() +
                                            R"(","profile":{},"context":{"application":"Editor","selected_text":"",)"
                                            R"("clipboard":""},"context_erased":false,"context_pending":false})");
  pending_record("super", job.id, {});
  // An explicit command stopped before or after its "selected" write.
  auto command = pending_record("command", Uuid::generate_v4(), {"", "the draft", ""});
  // An atomic write cut off before its rename.
  quorin::testing::write_text(f.modes_dir() / job.id.str() / "x.0b7c3a5e-0e5e-4a55-9a57-1c2a1c9f2d11.tmp", "{");
  // A record nobody can read.
  quorin::testing::write_text(f.modes_dir() / job.id.str() / (Uuid::generate_v4().str() + ".json"), "{\"id\":");

  f.store = f.reopen();
  EXPECT_FALSE(fs::exists(f.modes_dir() / job.id.str() / "x.0b7c3a5e-0e5e-4a55-9a57-1c2a1c9f2d11.tmp"));
  auto listed = recover_mode_operations(*f.store, job.id).value();
  ASSERT_EQ(listed.size(), 2u);
  auto live = *std::ranges::find(listed, job.id, &ProcessingAttempt::id);
  EXPECT_EQ(live.state, AttemptState::succeeded(std::string(kRaw)));
  EXPECT_TRUE(live.diagnostics.original_used);
  EXPECT_EQ(live.diagnostics.original_reason, ErrorCode::interrupted);
  EXPECT_NE(file_text(captured).find(R"("application":"")"), std::string::npos);
  EXPECT_NE(file_text(captured).find(R"("context_erased":true)"), std::string::npos);
  auto settled = *std::ranges::find(listed, command.id, &ProcessingAttempt::id);
  ASSERT_EQ(settled.state.kind, Kind::failed);
  EXPECT_EQ(settled.state.error.code, ErrorCode::interrupted);
  EXPECT_EQ(settled.state.error.message,
            "Processing was interrupted. Retry explicitly; the original transcript is available.");
  EXPECT_EQ(settled.request.context, ContextSnapshot{});
  // The damaged record was set aside, not deleted; a second listing writes nothing.
  int damaged = 0;
  for (const auto& e : fs::directory_iterator(f.modes_dir() / job.id.str()))
    damaged += e.path().filename().string().find(".json.damaged-") != std::string::npos;
  EXPECT_EQ(damaged, 1);
  const auto before = file_text(attempt_path(f.modes_dir(), job.id, command.id));
  EXPECT_EQ(recover_mode_operations(*f.store, job.id).value(), listed);
  EXPECT_EQ(file_text(attempt_path(f.modes_dir(), job.id, command.id)), before);
  // The settled command answers its replay; a retry takes a new operation id.
  EXPECT_EQ(f.start(job, f.request("command", {"", "the draft", ""}, command.id)).value(), settled);
}

TEST(ModeOperationTest, AReplayPutsBackASelectedPointerItsFirstStartLost) {
  testing::ModeOperationsFixture f;
  auto job = f.saved_job(std::string(kRaw));
  auto request = f.request("regular");
  auto record = f.start(job, request).value();
  const auto selected = f.modes_dir() / job.id.str() / "selected";
  fs::remove(selected);
  EXPECT_EQ(f.start(job, request).value(), record);
  EXPECT_EQ(file_text(selected), "\"" + record.id.str() + "\"");
  // The live operation never names itself.
  auto live = f.request("regular", {}, job.id);
  fs::remove(selected);
  EXPECT_TRUE(modes::process_with_mode(f.store, job.id, live));
  EXPECT_FALSE(fs::exists(selected));
}

TEST(ModeOperationTest, TheTimeLimitFollowsTheProfile) {
  struct Case {
    ModeKind kind;
    std::optional<std::uint64_t> polish, fallback_after;
    bool fallback;
    std::optional<ProviderId> model;
    milliseconds limit;
  };
  const std::vector<Case> cases{
      {ModeKind::super, {}, {}, false, ProviderId::openai, milliseconds(3000)},
      {ModeKind::super, 5000, 4000, true, ProviderId::openai, milliseconds(6000)},
      {ModeKind::super, 8000, 4000, true, ProviderId::openai, milliseconds(8000)},
      {ModeKind::super, 1000, {}, true, ProviderId::openai, milliseconds(3000)},
      {ModeKind::command, {}, {}, false, ProviderId::local, milliseconds(900'000)},
      {ModeKind::command, {}, {}, false, ProviderId::gemini, milliseconds(120'000)},
      {ModeKind::command, {}, {}, false, {}, milliseconds(120'000)},
  };
  for (const auto& c : cases) {
    ModeProfile p;
    p.kind = c.kind;
    p.polish_timeout_ms = c.polish;
    p.fallback_after_ms = c.fallback_after;
    if (c.fallback) p.fallback_model = kFallback;
    if (c.model) p.text_model = ModelSelection{*c.model, "m"};
    EXPECT_EQ(operation_time_limit(p), c.limit) << c.limit.count();
  }
}

TEST(ModeProcessingChecksTest, EditedSpansAreReassembledAroundWhatTheModelNeverSaw) {
  ProcessedText processed{
      "",
      {ProcessedSegment::editable("  hello there  "), ProcessedSegment::fixed("[SIG]"),
       ProcessedSegment::editable("..."), ProcessedSegment::fixed("x"), ProcessedSegment::editable(" see you")}};
  Formatting automatic;
  Formatting single;
  single.layout = Layout::single_line;
  struct Case {
    std::string reply;
    const Formatting* formatting;
    std::string result;  // empty: refused with `message`
    std::string message;
  };
  const std::string invalid =
      "The text model returned invalid segments or removed an input language. Original text and protected values are "
      "retained.";
  const std::vector<Case> cases{
      {spans_reply({" Hello there.\n", "See you."}), &automatic, "  Hello there.  [SIG]...x See you.", ""},
      {spans_reply({"Hello\n\nthere.", "See  you."}), &single, "  Hello there.  [SIG]...x See you.", ""},
      {R"([["x"]])", &automatic, "",
       "The text model returned the wrong number of editable segments. Original text is "
       "retained."},
      {R"([["Hello there.","See you."]])", &automatic, "  Hello there.  [SIG]...x See you.", ""},
      {R"({"spans":["Hello there.","See you."],"note":"x"})", &automatic, "", invalid},
      {spans_reply({"   ", "See you."}), &automatic, "", invalid},
      {"not json", &automatic, "", invalid},
  };
  for (const auto& c : cases) {
    auto checked = check_edited_spans(2, processed, *c.formatting, c.reply);
    if (c.result.empty()) {
      ASSERT_FALSE(checked) << c.reply;
      EXPECT_EQ(checked.error().message, c.message);
      EXPECT_EQ(checked.error().code, ErrorCode::invalid_provider_response);
    } else {
      EXPECT_EQ(checked.value_or("refused: " + (checked ? "" : checked.error().message)), c.result) << c.reply;
    }
  }
  EXPECT_EQ(sent_spans(processed), (std::vector<std::string>{"  hello there  ", " see you"}));
}

TEST(ModeProcessingChecksTest, ACommandReplyIsOneUsableText) {
  struct Case {
    std::string reply;
    std::optional<std::string> text;
    std::string message;
  };
  const std::vector<Case> cases{
      {R"({"text":"  kept as written  "})", "  kept as written  ", ""},
      {R"(["one"])", "one", ""},
      {R"({"text":" "})", {}, "The text model returned empty or excessive output."},
      {R"({"text":"a\u0000b"})", {}, "The text model returned empty or excessive output."},
      {R"({"text":"x","extra":1})", {}, "The text model returned an invalid result. Original text is retained."},
      {"plain words", {}, "The text model returned an invalid result. Original text is retained."},
  };
  for (const auto& c : cases) {
    auto checked = check_text_reply(c.reply);
    if (c.text)
      EXPECT_EQ(checked.value_or("refused"), *c.text) << c.reply;
    else
      EXPECT_EQ(checked ? "accepted" : checked.error().message, c.message) << c.reply;
  }
}

TEST(ModeProcessingChecksTest, FormattingInstructionsHaveOneLinePerPreference) {
  auto lines = [](const std::string& text) { return std::ranges::count(text, '\n') + 1; };
  auto defaults = formatting_instructions(Formatting{});
  EXPECT_EQ(lines(defaults), 7);
  EXPECT_TRUE(defaults.starts_with("Polish grammar and flow"));
  EXPECT_NE(defaults.find("format the enumeration as a vertical list"), std::string::npos);
  EXPECT_NE(defaults.find(R"('Buy these items:\n- Apples\n- Milk\n- Bread')"), std::string::npos);
  Formatting single;
  single.layout = Layout::single_line;
  auto inline_lists = formatting_instructions(single);
  EXPECT_EQ(inline_lists.find("vertical list"), std::string::npos);
  EXPECT_NE(inline_lists.find("Keep enumerations inline; do not create bullet or numbered lists."), std::string::npos);
}

TEST(ModeRecordTest, TheRequestFingerprintCoversItsExactBytes) {
  ProcessRequest r{
      Uuid::parse("0B7C3A5E-0E5E-4A55-9A57-1C2A1C9F2D11").value(), "super", 7, {"say \"hi\"\n", "\x01", "שלום/"}};
  json::Writer w;
  write(w, r);
  EXPECT_EQ(w.str(),
            R"({"operation_id":"0b7c3a5e-0e5e-4a55-9a57-1c2a1c9f2d11","profile_id":"super","profile_revision":7,)"
            R"("context":{"application":"say \"hi\"\n","selected_text":"\u0001","clipboard":"שלום/"}})");
  EXPECT_EQ(fingerprint_process_request(r), sha256_hex(w.str()));
  auto from_array = read_process_request(json::parse_strict(R"(["0b7c3a5e-0e5e-4a55-9a57-1c2a1c9f2d11","super",7,)"
                                                            R"(["say \"hi\"\n","\u0001","שלום/"]])")
                                             .value());
  EXPECT_EQ(from_array.value(), r);
}

TEST(ModeRecordTest, TheRecordReaderKeepsToItsRules) {
  ProcessingAttempt record;
  record.id = record.job_id = Uuid::generate_v4();
  record.profile = builtin_mode_profiles().profiles[0];
  record.request.operation_id = record.id;
  record.state = AttemptState::succeeded("done");
  record.request_digest = "abc";
  const auto text = to_json_text(record);
  auto with = [&](std::string_view from, std::string_view to) {
    auto t = text;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  struct Case {
    std::string text;
    bool reads;
  };
  const std::vector<Case> cases{
      {text, true},
      {with(R"("request_digest":"abc")", R"("request_digest":null)"), true},
      {with(R"("raw_text")", R"("later":[1],"raw_text")"), true},  // unknown members are skipped
      {with(R"("raw_text")", R"("request_digest":"x","raw_text")"), false},
      {with(R"({"state":"succeeded")", R"({"state":"Succeeded")"), false},
      {with(R"("prompt_version":4)", R"("prompt_version":4294967296)"), false},
      {with(R"("created_at_ms":0)", R"("created_at_ms":-1)"), false},
      {with(R"(,"prompt_version":4)", ""), false},
      {with(R"("state":{"state":"succeeded","text":"done"})", R"("state":{"state":"pending","text":"x"})"), true},
  };
  for (const auto& c : cases) {
    auto parsed = json::parse_strict(c.text);
    EXPECT_EQ(parsed && ProcessingAttempt::from_json(*parsed).has_value(), c.reads) << c.text;
  }
  auto null_digest = ProcessingAttempt::from_json(json::parse_strict(cases[1].text).value()).value();
  EXPECT_EQ(to_json_text(null_digest).find("request_digest"), std::string::npos);
}

// The positional form of a record holds 10 or 11 values (the diagnostics may be left out), for
// the operations' reader and the store's opening sweep alike.
TEST(ModeRecordTest, ThePositionalFormHoldsTenOrElevenValues) {
  testing::ModeOperationsFixture f;
  auto job = f.saved_job(std::string(kRaw));
  const char* keys[] = {"id",       "job_id",     "created_at_ms",  "profile", "request",    "request_digest",
                        "raw_text", "input_text", "prompt_version", "state",   "diagnostics"};
  auto positional = [&](std::size_t values) {
    ProcessingAttempt record;
    record.id = Uuid::generate_v4();
    record.job_id = job.id;
    record.profile = f.profile("super");
    record.request = f.request("super", {}, record.id);
    record.request_digest = fingerprint_process_request(record.request);
    record.raw_text = record.input_text = std::string(kRaw);
    record.state = AttemptState::succeeded("done");
    auto object = json::parse_strict(to_json_text(record)).value();
    // The diagnostics in their own positional form, with their 7 leading values.
    object["diagnostics"] = json::Value::array({5u, nullptr, nullptr, nullptr, nullptr, nullptr, false});
    auto array = json::Value::array();
    for (std::size_t i = 0; i < values; ++i) array.push_back(i < std::size(keys) ? object[keys[i]] : json::Value(1));
    return std::pair{record.id, array};
  };
  struct Case {
    std::size_t values;
    bool reads;
  };
  for (const auto& c : std::vector<Case>{{10, true}, {11, true}, {9, false}, {12, false}}) {
    SCOPED_TRACE(c.values);
    auto [id, array] = positional(c.values);
    auto read = ProcessingAttempt::from_json(array);
    ASSERT_EQ(read.has_value(), c.reads) << (read ? "" : read.error());
    if (c.reads) {
      EXPECT_EQ(read->diagnostics.processing_ms, c.values == 11 ? 5u : 0u);
    }

    fs::create_directories(f.modes_dir() / job.id.str());
    quorin::testing::write_text(attempt_path(f.modes_dir(), job.id, id), array.dump());
    f.store = f.reopen();
    auto listed = recover_mode_operations(*f.store, job.id).value();
    EXPECT_EQ(std::ranges::find(listed, id, &ProcessingAttempt::id) != listed.end(), c.reads);
    EXPECT_EQ(fs::exists(attempt_path(f.modes_dir(), job.id, id)), c.reads);  // else set aside
  }
}

}  // namespace
}  // namespace quorin::api::modes
