#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "latency/registry.h"

namespace quorin::api {
namespace {

using std::chrono::milliseconds;

class LatencyRegistryTest : public ::testing::Test {
 protected:
  FakeClock clock;
  LatencyRegistry registry{clock};
  Uuid id = Uuid::generate_v4();

  json::Value report(const Uuid& which) { return registry.delivery_report(which); }
  json::Value report() { return report(id); }
  std::vector<std::pair<std::string, std::uint64_t>> events(const Uuid& which) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    auto r = report(which);
    for (const auto& e : r["events"]) out.emplace_back(e["stage"], e["elapsed_ms"]);
    return out;
  }
  std::vector<std::pair<std::string, std::uint64_t>> events() { return events(id); }
  MonotonicTime start_of(const Uuid& which) {
    MonotonicTime start{};
    registry.with_table([&](LatencyTable& t) { start = t.at(which).start; });
    return start;
  }
};

using Events = std::vector<std::pair<std::string, std::uint64_t>>;

TEST_F(LatencyRegistryTest, FirstMarkOpensTheAttemptAndTheReportHasItsExactForm) {
  registry.mark(id, "capture_requested");
  clock.advance(milliseconds(250));
  registry.mark(id, "stop_accepted");
  clock.advance(milliseconds(40));
  registry.mark(id, "stop_accepted");
  registry.set_text_detail(id, "mode", "super");
  EXPECT_EQ(
      report().dump(),
      R"({"details":{"mode":"super"},"events":[{"elapsed_ms":0,"stage":"capture_requested"},)"
      R"({"elapsed_ms":250,"stage":"stop_accepted"},{"elapsed_ms":290,"stage":"stop_accepted"}],)"
      R"("recording_id":")" +
          id.str() +
          R"(","scope":"monotonic native stages; paste_sent is not target acknowledgment","stop_elapsed_ms":250})");

  Uuid other = Uuid::generate_v4();
  registry.mark(other, "capture_requested");
  EXPECT_TRUE(report(other)["stop_elapsed_ms"].is_null());
  EXPECT_EQ(report(other)["details"], json::Value::object());
  EXPECT_TRUE(report(Uuid::generate_v4()).is_null());
}

TEST_F(LatencyRegistryTest, SixtyFifthAttemptEvictsTheEarliestStart) {
  std::vector<Uuid> ids;
  for (int i = 0; i < 64; ++i) {
    ids.push_back(Uuid::generate_v4());
    registry.mark(ids.back(), "capture_requested");
    clock.advance(milliseconds(1));
  }
  // Marks on open attempts evict nothing, whatever their order.
  registry.mark(ids[0], "first_audio");
  registry.count(ids[63], "inference_calls");
  for (const auto& known : ids) EXPECT_FALSE(report(known).is_null());

  Uuid newcomer = Uuid::generate_v4();
  registry.mark(newcomer, "capture_requested");
  EXPECT_TRUE(report(ids[0]).is_null());
  EXPECT_FALSE(report(ids[1]).is_null());
  EXPECT_FALSE(report(newcomer).is_null());

  // A mark on the evicted id opens a fresh attempt starting now, evicting the next earliest.
  clock.advance(milliseconds(10));
  registry.mark(ids[0], "first_audio");
  EXPECT_EQ(events(ids[0]), (Events{{"first_audio", 0}}));
  EXPECT_TRUE(report(ids[1]).is_null());
  std::size_t size = 0;
  registry.with_table([&](LatencyTable& t) { size = t.size(); });
  EXPECT_EQ(size, 64u);
}

TEST_F(LatencyRegistryTest, TwoHundredFiftySeventhEventDropsTheOldestAndKeepsTheStopTime) {
  registry.mark(id, "capture_requested");
  clock.advance(milliseconds(5));
  registry.mark(id, "stop_accepted");
  for (int i = 2; i < 256; ++i) {
    clock.advance(milliseconds(1));
    registry.mark(id, "first_audio");
  }
  ASSERT_EQ(events().size(), 256u);
  clock.advance(milliseconds(1));
  registry.mark(id, "paste_sent");
  auto list = events();
  ASSERT_EQ(list.size(), 256u);
  EXPECT_EQ(list.front(), (std::pair<std::string, std::uint64_t>{"stop_accepted", 5}));
  EXPECT_EQ(list.back(), (std::pair<std::string, std::uint64_t>{"paste_sent", 260}));

  clock.advance(milliseconds(1));
  registry.mark(id, "first_audio");  // now the first stop_accepted event is gone too
  list = events();
  EXPECT_EQ(list.front().first, "first_audio");
  EXPECT_EQ(report()["stop_elapsed_ms"], 5);

  // A timed mark into the full, wrapped list still lands in order and drops the oldest.
  registry.open_attempt(id, "audio_durable", start_of(id) + milliseconds(100));
  list = events();
  ASSERT_EQ(list.size(), 256u);
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].second, list[i].second) << i;
  auto at = std::find_if(list.begin(), list.end(), [](const auto& e) { return e.first == "audio_durable"; });
  ASSERT_NE(at, list.end());
  EXPECT_EQ(at->second, 100u);
  EXPECT_EQ(std::next(at)->second, 101u);
}

TEST_F(LatencyRegistryTest, StartAttemptMovesTheOriginBackOnlyWhileEmpty) {
  clock.advance(milliseconds(1000));
  auto pressed = clock.monotonic() - milliseconds(300);
  registry.count(id, "inference_calls");  // opens the attempt without an event
  auto opened = start_of(id);
  registry.start_attempt(id, "shortcut_pressed", pressed);
  EXPECT_EQ(start_of(id), opened - milliseconds(300));
  clock.advance(milliseconds(50));
  registry.mark(id, "start_dispatched");
  EXPECT_EQ(events(), (Events{{"shortcut_pressed", 0}, {"start_dispatched", 350}}));

  // With an event present the origin stays; an earlier instant is recorded at 0, first.
  Uuid late = Uuid::generate_v4();
  registry.mark(late, "capture_requested");
  clock.advance(milliseconds(20));
  registry.mark(late, "first_audio");
  auto late_start = start_of(late);
  registry.start_attempt(late, "shortcut_pressed", late_start - milliseconds(300));
  EXPECT_EQ(start_of(late), late_start);
  // A mark at a time equal to earlier ones goes after them.
  registry.open_attempt(late, "capture_started", late_start + milliseconds(20));
  EXPECT_EQ(events(late),
            (Events{{"capture_requested", 0}, {"shortcut_pressed", 0}, {"first_audio", 20}, {"capture_started", 20}}));
  EXPECT_TRUE(report(late)["stop_elapsed_ms"].is_null());
  registry.open_attempt(late, "stop_accepted", late_start + milliseconds(30));
  EXPECT_TRUE(report(late)["stop_elapsed_ms"].is_null());  // only latency_mark sets the stop time
}

TEST_F(LatencyRegistryTest, WallClockTimesOutsideTheWindowRecordNothing) {
  registry.mark(id, "capture_requested");
  clock.advance(milliseconds(70'000));
  const double now = static_cast<double>(clock.now_ms());
  struct Case {
    double wall_ms;
    std::optional<std::uint64_t> elapsed;
  } cases[] = {
      {now + 1000, 70'000},
      {now + 1001, std::nullopt},
      {now - 60'000, 10'000},
      {now - 60'001, std::nullopt},
      {now - 2500.5, 67'499},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
  };
  const auto origin = start_of(id);
  for (const auto& c : cases) {
    Uuid fresh = Uuid::generate_v4();
    registry.mark(fresh, "capture_requested");
    registry.with_table([&](LatencyTable& t) { t.at(fresh).start = origin; });
    registry.start_from_wall_clock(fresh, "panel_listening_painted", c.wall_ms);
    auto list = events(fresh);
    if (!c.elapsed) {
      EXPECT_EQ(list.size(), 1u) << c.wall_ms - now;
    } else {
      ASSERT_EQ(list.size(), 2u) << c.wall_ms - now;
      EXPECT_EQ(list.back(), (std::pair<std::string, std::uint64_t>{"panel_listening_painted", *c.elapsed}));
    }
  }
}

TEST_F(LatencyRegistryTest, DetailsAreCheckedAgainstTheAllowListsBeforeAnythingOpens) {
  struct Case {
    const char* name;
    json::Value value;
    bool kept;
  } cases[] = {
      {"mode", "regular", true},
      {"mode", "Regular", false},
      {"mode", "other", false},
      {"model", "whisper-tiny", true},
      {"model", "WHISPER-TINY", false},
      {"backend", 3, false},
      {"silence_input_ms", "12", false},
      {"silence_input_ms", 0, true},
      {"audio_ctx", json::Value(std::numeric_limits<std::uint64_t>::max()), true},
      {"final_window_ms", -1, false},
      {"final_window_ms", 1.5, false},
      {"no_timestamps", false, true},
      {"no_timestamps", 1, false},
      {"panel_opening_via", "sync", true},
      {"panel_opening_via", "poll", false},
      {"inference_calls", 4, false},  // counters only count
      {"unlisted_detail", 1, false},
  };
  for (const auto& c : cases) {
    Uuid fresh = Uuid::generate_v4();
    registry.set_detail(fresh, c.name, c.value);
    auto r = report(fresh);
    if (c.kept) {
      ASSERT_TRUE(r.is_object()) << c.name << " " << c.value;
      EXPECT_EQ(r["details"][c.name], c.value) << c.name;
    } else {
      EXPECT_TRUE(r.is_null()) << c.name << " " << c.value;
    }
  }
  // Typed forms take the same path; the last value wins.
  registry.set_text_detail(id, "mode", std::string("regular"));
  registry.set_text_detail(id, "mode", "super");
  registry.set_detail(id, "audio_ctx", std::uint64_t{1500});
  registry.set_flag(id, "no_timestamps", true);
  registry.set_flag(id, "audio_ctx", true);
  EXPECT_EQ(report()["details"], json::Value::parse(R"({"audio_ctx":1500,"mode":"super","no_timestamps":true})"));
}

TEST_F(LatencyRegistryTest, ThirtyTwoDetailsAndSaturatingCounters) {
  registry.with_table([&](LatencyTable& t) {
    auto& attempt = t[id];
    attempt.start = clock.monotonic();
    attempt.details.emplace_back("final_inference_calls", std::numeric_limits<std::uint64_t>::max());
    attempt.details.emplace_back("mode", std::string_view("regular"));
  });
  registry.count(id, "final_inference_calls");
  EXPECT_EQ(report()["details"]["final_inference_calls"], std::numeric_limits<std::uint64_t>::max());
  registry.count(id, "recognition_cache_hits");
  registry.count(id, "recognition_cache_hits");
  registry.count(id, "not_a_counter");
  EXPECT_EQ(report()["details"]["recognition_cache_hits"], 2);
  EXPECT_EQ(report()["details"].size(), 3u);

  // Fill to 32 names with numeric details.
  const char* numbers[] = {"audio_ctx",
                           "final_window_ms",
                           "preview_tail_ms_at_stop",
                           "prepared_bytes",
                           "committed_bytes_at_final",
                           "silence_input_bytes",
                           "silence_output_bytes",
                           "silence_input_ms",
                           "silence_output_ms",
                           "silence_removed_ms",
                           "silence_prepare_ms",
                           "cloud_upload_bytes",
                           "mode_draft_interval_ms",
                           "mode_draft_age_ms",
                           "mode_draft_input_bytes",
                           "mode_final_input_bytes",
                           "mode_draft_shared_prefix_bytes"};
  for (auto n : numbers) registry.set_detail(id, n, std::uint64_t{1});
  const char* texts[][2] = {{"model", "ivrit-turbo"},
                            {"backend", "cpu"},
                            {"microphone", "built_in_for_bluetooth"},
                            {"cloud_upload", "original"},
                            {"preview_retention", "quiet_tail"},
                            {"mode_draft_miss", "disabled"},
                            {"mode_draft_reuse_match", "exact"},
                            {"mode_draft_failed", "using_original"},
                            {"panel_listening_via", "event"},
                            {"panel_opening_via", "event"},
                            {"no_timestamps", "x"}};
  for (auto& t : texts) registry.set_text_detail(id, t[0], t[1]);
  ASSERT_EQ(report()["details"].size(), 30u);
  registry.count(id, "inference_calls");
  registry.set_flag(id, "no_timestamps", true);
  ASSERT_EQ(report()["details"].size(), 32u);

  registry.count(id, "preview_inference_calls");           // a counter not yet present is not added
  registry.set_detail(id, "audio_ctx", std::uint64_t{7});  // a present name is still replaced
  registry.count(id, "recognition_cache_hits");
  auto details = report()["details"];
  EXPECT_EQ(details.size(), 32u);
  EXPECT_FALSE(details.contains("preview_inference_calls"));
  EXPECT_EQ(details["audio_ctx"], 7);
  EXPECT_EQ(details["recognition_cache_hits"], 3);
}

TEST_F(LatencyRegistryTest, AFailureUnderTheLockBreaksTheRegistryQuietly) {
  registry.mark(id, "capture_requested");
  EXPECT_FALSE(registry.with_table([](LatencyTable&) { throw std::runtime_error("interrupted"); }));
  registry.mark(id, "first_audio");
  registry.set_text_detail(id, "mode", "super");
  EXPECT_TRUE(report().is_null());
  EXPECT_FALSE(registry.with_table([](LatencyTable&) {}));
}

}  // namespace
}  // namespace quorin::api
