// Speculative drafts: settled live-preview texts of a dictation processed while its speaker still
// talks, at a rationed spacing, and taken by the final processing instead of a new model call when
// they were made for the same input.
#include <gtest/gtest.h>

#include <future>

#include "latency/registry.h"
#include "modes_operations_support.h"
#include "test_support.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/captured/delivery.h"
#include "writing/modes/store/captured/live_processing.h"
#include "writing/modes/store/speculative/drafts.h"

namespace quorin::api::modes {
namespace draft_tests {

using namespace std::chrono_literals;
using testing::model_error;

struct DraftFixture : testing::ModeOperationsFixture {
  ModeProfile drafting = [this] {
    auto p = profile("super");
    p.process_while_speaking = true;
    return p;
  }();

  void open_slot(const Uuid& id, const ModeProfile& p) { ASSERT_TRUE(save_mode_snapshot(*store, p, {}, id, false)); }
  void offer(const Uuid& id, std::string_view text, const Vocabulary& vocabulary = {}) {
    store->offer_preview_text(id, std::string(text), vocabulary);
  }
  // Runs `look` on the recording's slot under the table's lock; false when it has none.
  template <class F>
  bool with_slot(const Uuid& id, F look) {
    auto& table = store->draft_slots();
    std::lock_guard held(table.lock);
    auto it = table.slots.find(id);
    if (it == table.slots.end()) return false;
    look(*it->second);
    return true;
  }
  std::uint64_t started(const Uuid& id) {
    std::uint64_t n = 0;
    EXPECT_TRUE(with_slot(id, [&](DraftSlot& s) { n = s.drafts_started; }));
    return n;
  }
  std::shared_ptr<DraftChannel> channel(const Uuid& id) {
    std::shared_ptr<DraftChannel> c;
    with_slot(id, [&](DraftSlot& s) {
      if (s.current_draft) c = s.current_draft->outcome;
    });
    return c;
  }
  // The recording's current draft, once its run has ended.
  std::optional<DraftOutcome> finished_draft(const Uuid& id) {
    auto c = channel(id);
    if (!c) return std::nullopt;
    return c->wait({});
  }
  json::Value details(const Uuid& id) { return store->latency().delivery_report(id)["details"]; }
};

TEST(SpeculativeDraftTest, DraftsFollowSettledTextsAtTheirSpacing) {
  DraftFixture f;
  const Uuid id = Uuid::generate_v4();
  f.open_slot(id, f.drafting);
  for (int i = 0; i < 4; ++i) f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));

  f.offer(id, "the first text here");
  EXPECT_EQ(f.started(id), 0u);  // the first offer only fills the slot
  f.offer(id, "the first text here");
  EXPECT_EQ(f.started(id), 1u);
  EXPECT_EQ(f.details(id)["mode_draft_interval_ms"], 4000);
  f.offer(id, "the first text here");  // the current draft already has this key
  EXPECT_EQ(f.started(id), 1u);
  ASSERT_TRUE(f.finished_draft(id));

  // Each later draft needs its spacing after the one before: 4 s, 8 s, then 16 s.
  const std::vector<std::pair<std::string, std::chrono::milliseconds>> steps{
      {"the second text here", 4s}, {"the third text here", 8s}, {"the fourth text here", 16s}};
  std::uint64_t expected = 1;
  for (const auto& [text, spacing] : steps) {
    SCOPED_TRACE(text);
    f.offer(id, text);
    f.clock.advance(spacing - 100ms);
    f.offer(id, text);
    EXPECT_EQ(f.started(id), expected);
    f.clock.advance(100ms);
    f.offer(id, text);
    EXPECT_EQ(f.started(id), ++expected);
    EXPECT_EQ(f.details(id)["mode_draft_interval_ms"], expected == 2 ? 4000 : spacing.count());
    ASSERT_TRUE(f.finished_draft(id));
  }
  EXPECT_EQ(f.details(id)["mode_draft_requests"], 4);
}

TEST(SpeculativeDraftTest, OnlyUsableTextsOfDraftingModesAreDrafted) {
  struct Case {
    std::string name;
    std::string text;
    bool process_while_speaking{true};
    bool slot{true};
    std::uint64_t drafts{0};
  };
  const std::vector<Case> cases{
      {"11 bytes once trimmed", "  hello worl \n", true, true, 0},
      {"12 bytes", "hello world!", true, true, 1},
      {"20,000 bytes", std::string(20'000, 'a'), true, true, 1},
      {"20,001 bytes", std::string(20'001, 'a'), true, true, 0},
      {"not while speaking: no slot", "hello world!", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftFixture f;
    f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));
    auto p = f.drafting;
    p.process_while_speaking = c.process_while_speaking;
    const Uuid id = Uuid::generate_v4();
    f.open_slot(id, p);
    f.offer(id, c.text);
    f.offer(id, c.text);
    if (!c.slot) {
      EXPECT_FALSE(f.with_slot(id, [](DraftSlot&) {}));
      continue;
    }
    EXPECT_EQ(f.started(id), c.drafts);
    if (c.drafts) f.finished_draft(id);
  }
}

TEST(SpeculativeDraftTest, AModelCoolingDownGetsNoDraftUntilItIsBack) {
  DraftFixture f;
  const Uuid id = Uuid::generate_v4();
  f.open_slot(id, f.drafting);
  f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));
  f.engine->set_cooldown(5s);
  f.offer(id, kRaw);
  f.offer(id, kRaw);
  EXPECT_EQ(f.started(id), 0u);
  f.engine->set_cooldown(std::nullopt);
  f.offer(id, kRaw);
  EXPECT_EQ(f.started(id), 1u);
  ASSERT_TRUE(f.finished_draft(id));
}

// The final processing of the dictation's transcript, with a draft made of `drafted`.
TEST(DraftReuseTest, AMatchingDraftStandsInForTheModelCall) {
  struct Case {
    std::string name;
    std::string drafted;
    std::string final_text;
    Vocabulary offered{};  // the preview's vocabulary; the job's is empty
    bool draft_fails{false};
    bool draft_running{false};
    std::string text;  // what is delivered
    std::string detail;
    json::Value value;
    std::optional<std::uint64_t> shared_prefix{};
    std::size_t calls_after{0};  // model calls made by the final processing
  };
  const std::string spoken(kRaw), polished(kPolished);
  const std::vector<Case> cases{
      {.name = "exact",
       .drafted = spoken,
       .final_text = spoken,
       .text = polished,
       .detail = "mode_draft_reuse_match",
       .value = "exact"},
      {.name = "exact, still running",
       .drafted = spoken,
       .final_text = spoken,
       .draft_running = true,
       .text = polished,
       .detail = "mode_draft_reuse_match",
       .value = "exact"},
      {.name = "the recogniser added the full stop",
       .drafted = spoken,
       .final_text = spoken + ".",
       .text = polished,
       .detail = "mode_draft_reuse_match",
       .value = "sentence_ending"},
      {.name = "other input",
       .drafted = "hello world this is a tes",
       .final_text = spoken,
       .text = "Hello world. This is a test.",
       .detail = "mode_draft_miss",
       .value = "input_changed",
       .shared_prefix = 25,
       .calls_after = 1},
      {.name = "other vocabulary",
       .drafted = spoken,
       .final_text = spoken,
       .offered = {{"Quorin"}, {}, {}},
       .text = "Hello world. This is a test.",
       .detail = "mode_draft_miss",
       .value = "settings_changed",
       .shared_prefix = 26,
       .calls_after = 1},
      {.name = "the draft failed",
       .drafted = spoken,
       .final_text = spoken,
       .draft_fails = true,
       .text = spoken,  // super keeps the original; no new call
       .detail = "mode_draft_failed",
       .value = "using_original"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftFixture f;
    auto job = f.saved_job(c.final_text);
    const Uuid id = job.request.recording_id;
    f.open_slot(id, f.drafting);
    if (c.draft_fails) {
      f.engine->script(kPrimary.model, ModelReply::fail(model_error()));
      f.engine->script(kFallback.model, ModelReply::fail(model_error()));
    } else if (c.draft_running) {
      f.engine->script(kPrimary.model, ModelReply::blocked(spans_reply({kPolished})));
    } else {
      f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));
    }
    f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({"Hello world. This is a test."})));
    f.offer(id, c.drafted, c.offered);
    f.offer(id, c.drafted, c.offered);
    ASSERT_EQ(f.started(id), 1u);
    if (c.draft_running) {
      f.engine->await_calls(1);
    } else {
      ASSERT_TRUE(f.finished_draft(id));
    }
    const auto before = f.engine->calls().size();

    auto delivered = std::async(std::launch::async, [&] { return await_delivery_text(f.store, job.id); });
    if (c.draft_running) {
      // The final processing waits for the matching draft rather than calling the model again.
      ASSERT_EQ(delivered.wait_for(100ms), std::future_status::timeout);
      f.engine->release(kPrimary.model);
    }
    auto result = delivered.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, c.text);
    EXPECT_EQ(f.engine->calls().size(), before + c.calls_after);
    auto details = f.details(id);
    EXPECT_EQ(details[c.detail], c.value) << details;
    EXPECT_EQ(details["mode_draft_input_bytes"], c.drafted.size());
    EXPECT_EQ(details["mode_final_input_bytes"], c.final_text.size());
    if (c.shared_prefix) {
      EXPECT_EQ(details["mode_draft_shared_prefix_bytes"], *c.shared_prefix);
    }
    auto live = read_live_processing(*f.store, job.id).value();
    ASSERT_TRUE(live.attempt);
    EXPECT_EQ(live.attempt->diagnostics.reused_draft, c.detail == "mode_draft_reuse_match");
    // The slot left with the final processing: no draft is made for the recording any more.
    EXPECT_FALSE(f.with_slot(id, [](DraftSlot&) {}));
  }
}

TEST(DraftReuseTest, WithoutASlotTheMissSaysWhy) {
  DraftFixture f;
  f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));
  f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));
  auto plain = f.saved_job(std::string(kRaw));
  auto quiet = f.drafting;
  quiet.process_while_speaking = false;
  ASSERT_TRUE(save_mode_snapshot(*f.store, quiet, {}, plain.request.recording_id, false));
  ASSERT_TRUE(await_delivery_text(f.store, plain.id));
  EXPECT_EQ(f.details(plain.request.recording_id)["mode_draft_miss"], "disabled");

  auto unsettled = f.saved_job(std::string(kRaw));
  f.open_slot(unsettled.request.recording_id, f.drafting);
  f.offer(unsettled.request.recording_id, kRaw);  // never repeated: no draft
  ASSERT_TRUE(await_delivery_text(f.store, unsettled.id));
  EXPECT_EQ(f.details(unsettled.request.recording_id)["mode_draft_miss"], "no_candidate");
}

// After the stop the last text gets its release draft, which the final processing then takes.
TEST(DraftReleaseTest, TheStopAsksForTheReleaseDraft) {
  DraftFixture f;
  auto job = f.saved_job(std::string(kRaw));
  const Uuid id = job.request.recording_id;
  f.open_slot(id, f.drafting);
  f.engine->script(kPrimary.model, ModelReply::ok(spans_reply({kPolished})));
  f.offer(id, kRaw);
  mark_capture_stopped(f.store, id);
  mark_capture_stopped(f.store, id);  // a second stop changes nothing
  f.timer.fire(kReleaseDelay);
  f.engine->await_calls(1);
  ASSERT_TRUE(f.finished_draft(id));
  EXPECT_EQ(f.started(id), 1u);
  EXPECT_EQ(f.details(id)["mode_release_draft_requests"], 1);
  f.offer(id, "a newer text after the stop");  // a released slot takes no offer
  f.offer(id, "a newer text after the stop");
  EXPECT_EQ(f.started(id), 1u);

  auto result = await_delivery_text(f.store, job.id);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->text, kPolished);
  EXPECT_EQ(f.engine->calls().size(), 1u);
  auto live = read_live_processing(*f.store, job.id).value();
  EXPECT_TRUE(live.attempt->diagnostics.prepared_at_release);
}

TEST(DraftReleaseTest, DiscardingTheDictationStopsItsDraft) {
  DraftFixture f;
  const Uuid id = Uuid::generate_v4();
  f.open_slot(id, f.drafting);
  f.engine->script(kPrimary.model, ModelReply::blocked(spans_reply({kPolished})));
  f.offer(id, kRaw);
  f.offer(id, kRaw);
  f.engine->await_calls(1);
  auto outcome = f.channel(id);
  ASSERT_TRUE(outcome);
  discard_draft_slot(*f.store, id);
  EXPECT_FALSE(outcome->wait({}));  // closed without an outcome
  quorin::testing::eventually([&] { return f.engine->stopped() != 0; });
  EXPECT_EQ(f.engine->stopped(), 1);
  f.offer(id, kRaw);
  f.offer(id, kRaw);
  EXPECT_EQ(f.engine->calls().size(), 1u);
  discard_draft_slot(*f.store, id);  // nothing left to discard
}

TEST(DraftSlotTableTest, SixteenSlotsAtMostAndNoneOlderThanAnHour) {
  DraftFixture f;
  std::vector<Uuid> ids;
  for (int i = 0; i < 17; ++i) {
    ids.push_back(Uuid::generate_v4());
    open_draft_slot(*f.store, ids.back());
    f.clock.advance(1ms);
  }
  EXPECT_EQ(f.store->draft_slots().slots.size(), kMaxDraftSlots);
  EXPECT_FALSE(f.with_slot(ids[0], [](DraftSlot&) {}));  // the oldest went
  EXPECT_TRUE(f.with_slot(ids[1], [](DraftSlot&) {}));

  // Reopening an open slot keeps it and sweeps nothing.
  f.clock.advance(3600s - 16ms);
  open_draft_slot(*f.store, ids[16]);
  EXPECT_TRUE(f.with_slot(ids[1], [](DraftSlot&) {}));
  // Now ids[1] is exactly an hour old, ids[2] a millisecond younger.
  open_draft_slot(*f.store, Uuid::generate_v4());
  EXPECT_FALSE(f.with_slot(ids[1], [](DraftSlot&) {}));
  EXPECT_TRUE(f.with_slot(ids[2], [](DraftSlot&) {}));
}

}  // namespace draft_tests
}  // namespace quorin::api::modes
