// The mode captured at a dictation's start: its snapshot, the live processing of the finished
// job, the text handed to delivery with the receipt recorded afterwards, and the erasure of the
// captured context once the processing is over.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "lib/store.h"
#include "modes_operations_support.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/captured/delivery.h"
#include "writing/modes/store/captured/live_processing.h"
#include "writing/modes/store/retention/retention.h"

namespace quorin::api::modes {
namespace captured_tests {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::model_error;

const ContextSnapshot kContext{"Editor", "the selected words", "the clipboard's secret"};

struct CapturedFixture : testing::ModeOperationsFixture {
  // A dictation of `raw` whose recording captured `profile_id` (none: no snapshot) with kContext.
  Job dictation(std::optional<std::string_view> profile_id, std::string raw = std::string(kRaw)) {
    auto job = saved_job(std::move(raw));
    if (profile_id) {
      auto p = profile(*profile_id);
      p.context = {true, true, true};
      EXPECT_TRUE(save_mode_snapshot(*store, p, kContext, job.request.recording_id, false));
    }
    return job;
  }
  std::optional<CapturedMode> captured_id(const Uuid& recording_id) {
    return read_captured_mode(*store, recording_id).value();
  }
  std::optional<CapturedMode> captured(const Job& job) { return captured_id(job.request.recording_id); }
  // The captured context is gone from the disk: the file holds none of its texts.
  void expect_context_erased(const Job& job) {
    auto path = captured_mode_path(store->dir(), job.request.recording_id);
    auto text = quorin::testing::read_text(path);
    for (const auto& secret : {kContext.application, kContext.selected_text, kContext.clipboard})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_EQ(captured(job)->context, ContextSnapshot{});
    EXPECT_FALSE(captured(job)->context_pending);
  }
  ModeProfile& profile_named(std::string_view id) {
    return *std::ranges::find(settings.profiles, id, &ModeProfile::id);
  }
};

// What delivery is given for each kind of dictation, and what stays on disk afterwards.
TEST(CapturedModeDeliveryTest, TheTextForEachKindOfDictation) {
  struct Case {
    std::string name{};
    std::optional<std::string_view> mode{};  // none: nothing captured
    std::vector<std::pair<std::string, ModelReply>> replies{};
    std::string text{};  // empty: the delivery fails with `error`
    bool original_used{false};
    bool fallback_used{false};
    std::optional<ModelSelection> model{};
    std::string error{};
    bool busy{false};
    bool deadline{false};
    bool stopped{false};  // the program is being left while the wait goes on
  };
  const std::string polished(kPolished);
  const std::vector<Case> cases{
      {.name = "no captured mode", .text = std::string(kRaw)},
      {.name = "regular", .mode = "regular", .text = std::string(kRaw)},
      {.name = "super succeeded",
       .mode = "super",
       .replies = {{kPrimary.model, ModelReply::ok(spans_reply({kPolished}))}},
       .text = polished,
       .model = kPrimary},
      {.name = "super falls back",
       .mode = "super",
       .replies = {{kPrimary.model, ModelReply::fail(model_error())},
                   {kFallback.model, ModelReply::ok(spans_reply({kPolished}))}},
       .text = polished,
       .fallback_used = true,
       .model = kFallback},
      {.name = "super keeps the original",
       .mode = "super",
       .replies = {{kPrimary.model, ModelReply::fail(model_error())},
                   {kFallback.model, ModelReply::fail(model_error())}},
       .text = std::string(kRaw),
       .original_used = true},
      {.name = "command",
       .mode = "command",
       .replies = {{kPrimary.model, ModelReply::ok(R"({"text":"Done."})")}},
       .text = "Done.",
       .model = kPrimary},
      {.name = "command fails",
       .mode = "command",
       .replies = {{kPrimary.model, ModelReply::ok(R"({"text":" "})")}},
       .error = "The text model returned empty or excessive output."},
      // Busy: the dictation's processing ends at once rather than waiting for a free slot.
      {.name = "super while busy", .mode = "super", .text = std::string(kRaw), .original_used = true, .busy = true},
      {.name = "command while busy",
       .mode = "command",
       .error = "Text processing is busy; retry from the saved transcript.",
       .busy = true},
      {.name = "regular while busy", .mode = "regular", .text = std::string(kRaw), .busy = true},
      {.name = "time-out",
       .mode = "command",
       .replies = {{kPrimary.model, ModelReply::blocked(R"({"text":"Late."})")}},
       .error = "Mode processing did not finish. The original transcript is saved.",
       .deadline = true},
      {.name = "stopped",
       .mode = "command",
       .replies = {{kPrimary.model, ModelReply::blocked(R"({"text":"Late."})")}},
       .error = "Mode processing did not finish. The original transcript is saved.",
       .stopped = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedFixture f;
    for (const auto& [model, reply] : c.replies) f.engine->script(model, reply);
    auto job = f.dictation(c.mode);
    const Uuid other1 = Uuid::generate_v4(), other2 = Uuid::generate_v4();
    if (c.busy) {
      auto held = f.store->lock();
      f.store->operations().running.insert({other1, other2});
    }
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (c.deadline) deadline = std::chrono::steady_clock::now() + milliseconds(50);

    std::stop_source leaving;
    std::jthread leave;
    if (c.stopped)
      leave = std::jthread([&] {
        std::this_thread::sleep_for(milliseconds(50));
        leaving.request_stop();
      });

    auto result = await_delivery_text(f.store, job.id, deadline, leaving.get_token());
    if (c.text.empty()) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    } else {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(result->text, c.text);
      EXPECT_EQ(result->original_used, c.original_used);
      EXPECT_EQ(result->fallback_used, c.fallback_used);
      EXPECT_EQ(result->selected_model, c.model);
      EXPECT_EQ(result->notice, c.original_used ? std::optional<std::string>(kOriginalNotice) : std::nullopt);
    }

    if (c.deadline || c.stopped) f.timer.fire(milliseconds(120'000));  // the run's own limit ends it
    if (c.busy) {
      auto held = f.store->lock();
      f.store->operations().running.clear();
    }
    auto live = read_live_processing(*f.store, job.id).value();
    EXPECT_EQ(live.bound, c.mode.has_value());
    if (!c.mode) {
      EXPECT_FALSE(live.attempt);
      EXPECT_FALSE(record_delivery_receipt(*f.store, job.id, {true, true, 10, "Editor"}));
      EXPECT_FALSE(fs::exists(f.store->dir() / job.id.str() / "delivery"));
      continue;
    }
    // Every final state, failed and timed out included, leaves no captured context behind.
    auto done = f.finished(job, job.id);
    EXPECT_EQ(done.request.context, ContextSnapshot{});
    f.expect_context_erased(job);
    EXPECT_FALSE(fs::exists(f.store->dir() / job.id.str() / "selected"));
  }
}

TEST(CapturedModeDeliveryTest, TheReceiptCopiesTheLiveAttemptAndThePaste) {
  CapturedFixture f;
  f.engine->script(kPrimary.model, ModelReply::fail(model_error()));
  f.engine->script(kFallback.model, ModelReply::ok(spans_reply({kPolished})));
  auto job = f.dictation("super");
  ASSERT_TRUE(await_delivery_text(f.store, job.id));

  const std::string name = "  " + std::string(78, 'n') + "\u05e9\u05dc";  // 82 scalars
  ASSERT_TRUE(record_delivery_receipt(*f.store, job.id, {true, false, std::nullopt, name}));
  auto live = read_live_processing(*f.store, job.id).value();
  ASSERT_TRUE(live.delivery);
  const auto& receipt = *live.delivery;
  EXPECT_EQ(receipt.attempt_id, job.id);
  EXPECT_TRUE(receipt.fallback_used);
  EXPECT_EQ(receipt.selected_model, kFallback);
  EXPECT_TRUE(receipt.copied);
  EXPECT_FALSE(receipt.pasted);
  EXPECT_EQ(receipt.at_ms, f.clock.now_ms());
  EXPECT_EQ(receipt.app, "  " + std::string(78, 'n'));  // cut, untrimmed
  EXPECT_EQ(live.attempt->diagnostics.delivery, receipt);
  EXPECT_EQ(quorin::testing::read_text(f.store->dir() / job.id.str() / "delivery"), to_json_text(receipt));

  // A second delivery replaces the first; a blank name is left out, an unknown stop is null.
  ASSERT_TRUE(record_delivery_receipt(*f.store, job.id, {true, true, std::nullopt, " \t"}));
  auto text = quorin::testing::read_text(f.store->dir() / job.id.str() / "delivery");
  EXPECT_NE(text.find(R"("pasted":true,)"), std::string::npos);
  EXPECT_NE(text.find(R"("stop_to_delivery_ms":null})"), std::string::npos) << text;
}

TEST(CapturedModeTest, TheSnapshotIsStoredOnceAndItsContextArrivesLateOrNotAtAll) {
  CapturedFixture f;
  auto super = f.profile("super");
  super.context = {false, false, true};
  const Uuid late = Uuid::generate_v4(), never = Uuid::generate_v4();
  for (auto id : {late, never}) {
    auto saved = save_mode_snapshot(*f.store, super, {}, id, true).value();
    EXPECT_TRUE(saved.created);
    EXPECT_FALSE(save_mode_snapshot(*f.store, super, {}, id, true).value().created);  // equal: nothing written
    auto edited = super;
    edited.revision += 1;
    EXPECT_EQ(save_mode_snapshot(*f.store, edited, {}, id, true).error().message,
              "This recording already has a different mode snapshot.");
  }
  // The stored form: every member in order, compact.
  EXPECT_TRUE(quorin::testing::read_text(captured_mode_path(f.store->dir(), late))
                  .ends_with(R"("context":{"application":"","selected_text":"","clipboard":""},)"
                             R"("context_erased":false,"context_pending":true})"));

  std::thread shell([&] {
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(write_captured_mode(*f.store, late, kContext).value());
  });
  auto arrived = await_settled_capture(*f.store, late).value();
  shell.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(arrived->context, (ContextSnapshot{"", "", kContext.clipboard}));  // what the mode keeps
  EXPECT_FALSE(write_captured_mode(*f.store, late, kContext).value());         // completed once

  // Giving the context up needs room in the budget; without it the wait ends with the refusal
  // instead of looking again and again past its deadline.
  f.budget->refusal = ApiError::transient(ErrorCode::rate_limited, "Storage budget reached.");
  auto refused = await_settled_capture(*f.store, never, milliseconds(50));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::rate_limited);
  EXPECT_TRUE(f.captured_id(never)->context_pending);
  f.budget->refusal.reset();
  auto given_up = await_settled_capture(*f.store, never, milliseconds(50)).value();
  ASSERT_TRUE(given_up);
  EXPECT_TRUE(given_up->context_erased);
  EXPECT_FALSE(given_up->context_pending);

  // A super dictation whose context never came delivers its transcript, saying so.
  auto job = f.saved_job(std::string(kRaw));
  auto record = record_unavailable_context(*f.store, job, *given_up).value();
  EXPECT_EQ(record.id, job.id);
  EXPECT_EQ(record.state, AttemptState::succeeded(std::string(kRaw)));
  EXPECT_TRUE(record.diagnostics.original_used);
  EXPECT_EQ(record.diagnostics.original_reason, ErrorCode::interrupted);
  EXPECT_EQ(record_unavailable_context(*f.store, job, *given_up).value(), record);  // written once

  // Deleting the capture takes the snapshot and its leftovers; start-up removes orphans.
  std::ofstream(f.store->dir() / "captures" / (late.str() + "." + Uuid::generate_v4().str() + ".tmp")) << "{";
  ASSERT_TRUE(discard_recording_context(*f.store, late, {}));
  EXPECT_EQ(testing::folder_names(f.store->dir() / "captures"), std::set<std::string>{never.str() + ".json"});
  ASSERT_TRUE(remove_orphan_captured_modes(*f.store, {}));
  EXPECT_TRUE(testing::folder_names(f.store->dir() / "captures").empty());
}

}  // namespace captured_tests
}  // namespace quorin::api::modes
