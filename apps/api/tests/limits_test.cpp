#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "config_support.h"
#include "limits/limits.h"
#include "limits/request_limits.h"
#include "limits/work_slots.h"
#include "test_support.h"

namespace quorin::api {
namespace {

const char* const kCountVariables[] = {
    "QUORIN_STORAGE_BYTES",
    "QUORIN_DEVICE_STORAGE_BYTES",
    "QUORIN_MAX_STORAGE_ENTRIES",
    "QUORIN_UPLOAD_CONCURRENCY",
    "QUORIN_DEVICE_UPLOAD_CONCURRENCY",
    "QUORIN_MAX_PENDING_JOBS",
    "QUORIN_DEVICE_MAX_PENDING_JOBS",
    "QUORIN_MAX_JOBS",
    "QUORIN_WORK_CONCURRENCY",
    "QUORIN_DEVICE_WORK_CONCURRENCY",
};

TEST(LimitsTest, DefaultsWhenNothingIsSet) {
  auto l = testing::config_of({}).limits;
  ASSERT_TRUE(l);
  EXPECT_EQ(*l, Limits{});
  EXPECT_EQ(l->storage_bytes, 21474836480ULL);
  EXPECT_EQ(l->work_timeout, std::chrono::seconds(900));
}

TEST(LimitsTest, CountRule) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> parsed;
  } cases[] = {
      {"12", 12},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ULL},
      {"18446744073709551616", {}},
      {"-12", {}},
      {" 12", {}},
      {"12 ", {}},
      {"1_000", {}},
      {"0x10", {}},
      {"1e3", {}},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"++1", {}},
      {"0", {}},
      {"+0", {}},
      {"000", {}},
  };
  for (const auto& c : cases) {
    auto l = testing::config_of({{"QUORIN_MAX_JOBS", c.value}}).limits;
    if (c.parsed) {
      ASSERT_TRUE(l) << c.value;
      EXPECT_EQ(l->max_jobs, *c.parsed);
    } else {
      ASSERT_FALSE(l) << c.value;
      EXPECT_EQ(l.error(),
                ApiError::permanent(ErrorCode::invalid_request, "QUORIN_MAX_JOBS must be a positive integer."));
    }
  }
}

TEST(LimitsTest, EveryCountNamesItself) {
  for (auto name : kCountVariables) {
    auto l = testing::config_of({{name, "0"}}).limits;
    ASSERT_FALSE(l) << name;
    EXPECT_EQ(l.error().message, std::string(name) + " must be a positive integer.");
  }
}

TEST(LimitsTest, TimeoutsAndOrderOfReading) {
  const std::pair<const char*, bool> cases[] = {
      {"1", true}, {"86400", true}, {"86401", false}, {"0", false}, {"x", false}};
  for (auto [value, ok] : cases) {
    auto l = testing::config_of({{"QUORIN_UPLOAD_IDLE_SECONDS", value}}).limits;
    EXPECT_EQ(l.has_value(), ok) << value;
    if (!l) {
      EXPECT_EQ(l.error().message, "Idle/work timeouts must be integers between 1 and 86400 seconds.");
    }
  }
  auto first_bad = testing::config_of(
      {{"QUORIN_WORK_TIMEOUT_SECONDS", "0"}, {"QUORIN_DEVICE_STORAGE_BYTES", "-1"}, {"QUORIN_MAX_JOBS", "x"}});
  EXPECT_EQ(first_bad.limits.error().message, "QUORIN_DEVICE_STORAGE_BYTES must be a positive integer.");
}

// A body whose frames and arrival times are scripted against a fake clock.
class ScriptedBody final : public BodySource {
 public:
  struct Step {
    std::chrono::seconds wait;
    std::string data;
  };
  ScriptedBody(FakeClock& clock, std::deque<Step> steps) : clock_(clock), steps_(std::move(steps)) {}
  std::optional<BodyFrame> next(SteadyTime deadline) override {
    if (steps_.empty()) return BodyFrame::end();
    auto step = steps_.front();
    if (clock_.monotonic() + step.wait > deadline) {
      clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.monotonic()));
      return std::nullopt;
    }
    steps_.pop_front();
    clock_.advance(step.wait);
    return BodyFrame::of_data(step.data);
  }

 private:
  FakeClock& clock_;
  std::deque<ScriptedBody::Step> steps_;
};

TEST(BodyLimitTest, IdleDeadlineMovesWithEveryNonEmptyFrame) {
  using namespace std::chrono_literals;
  FakeClock clock;
  auto keeps_going = limited_body(
      std::make_unique<ScriptedBody>(clock, std::deque<ScriptedBody::Step>{{29s, "a"}, {29s, "b"}, {29s, "c"}}), 1000,
      30s, clock);
  Request req;
  req.body = std::move(keeps_going);
  EXPECT_EQ(*read_body(req, 1000), "abc");

  auto stalls = limited_body(
      std::make_unique<ScriptedBody>(clock, std::deque<ScriptedBody::Step>{{10s, "a"}, {31s, "b"}}), 1000, 30s, clock);
  req.body = std::move(stalls);
  auto r = read_body(req, 1000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BodyError::Kind::timed_out);
  EXPECT_EQ(r.error().text, "request body idle deadline");

  auto empty_frames = limited_body(
      std::make_unique<ScriptedBody>(clock, std::deque<ScriptedBody::Step>{{20s, ""}, {20s, "x"}}), 1000, 30s, clock);
  req.body = std::move(empty_frames);
  EXPECT_FALSE(read_body(req, 1000));
}

TEST(BodyLimitTest, LateReaderFindsTheBodyFailedEvenWithDataWaiting) {
  using namespace std::chrono_literals;
  FakeClock clock;
  auto body = limited_body(std::make_unique<MemoryBody>("ready"), 1000, 30s, clock);
  clock.advance(31s);
  auto frame = body->next(clock.monotonic() + 1h);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, BodyFrame::Kind::error);
  EXPECT_TRUE(frame->timed_out);
}

TEST(BodyLimitTest, LengthLimitIsExact) {
  using namespace std::chrono_literals;
  FakeClock clock;
  Request req;
  req.body = limited_body(std::make_unique<MemoryBody>(std::string(10, 'x')), 10, 30s, clock);
  EXPECT_TRUE(read_body(req, 100));
  req.body = limited_body(std::make_unique<MemoryBody>(std::string(11, 'x')), 10, 30s, clock);
  auto r = read_body(req, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BodyError::Kind::too_large);
}

TEST(RequestLimitsTest, UploadCapOnlyForPostOfTheCollection) {
  auto limits = load_http_limits(testing::config_of({{"QUORIN_MAX_UPLOAD_BYTES", "100"}}));
  ASSERT_TRUE(limits);
  EXPECT_EQ((*limits)->upload_body_limit, 100u + 65536u);
  Router router;
  auto reader = [](Request& req) {
    auto body = read_body(req, UINT64_MAX);
    return Response(body ? 200 : 413);
  };
  router.post("/api/v1/recordings", reader).put("/api/v1/recordings", reader).post("/api/v1/recordings/", reader);
  router.post("/api/v1/recordings/{id}/upload", reader);
  router.layer(limit_requests(*limits));
  struct Case {
    http::verb method;
    const char* target;
    std::size_t size;
    unsigned status;
  } cases[] = {
      {http::verb::post, "/api/v1/recordings", 65636, 200},
      {http::verb::post, "/api/v1/recordings?x=1", 65636, 200},
      {http::verb::post, "/api/v1/recordings", 65637, 413},
      {http::verb::put, "/api/v1/recordings", 2097152, 200},
      {http::verb::put, "/api/v1/recordings", 2097153, 413},
      {http::verb::post, "/api/v1/recordings/", 2097153, 413},
      {http::verb::post, "/api/v1/recordings/abc/upload", 2097153, 413},
  };
  for (const auto& c : cases)
    EXPECT_EQ(router.handle(Request(c.method, c.target, std::string(c.size, 'x'))).status, c.status)
        << c.target << " " << c.size;
}

TEST(RequestLimitsTest, SaturatedUploadLimit) {
  auto config = testing::config_of({{"QUORIN_MAX_UPLOAD_BYTES", "18446744073709551615"}});
  EXPECT_EQ((*load_http_limits(config))->upload_body_limit, 18446744073709551615ULL);
}

TEST(RequestLimitsTest, SixteenSlotsThenRefusal) {
  auto limits = load_http_limits(ServiceConfig{});
  ASSERT_TRUE(limits);
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  Router router;
  router.get("/slow", [&](Request&) {
    ++inside;
    while (!release) std::this_thread::yield();
    return Response(200);
  });
  router.get("/fast", [](Request&) { return Response(200); });
  router.layer(limit_requests(*limits));
  std::vector<std::thread> held;
  for (int i = 0; i < 16; ++i) held.emplace_back([&] { router.handle(Request(http::verb::get, "/slow")); });
  while (inside < 16) std::this_thread::yield();
  auto refused = router.handle(Request(http::verb::get, "/fast"));
  EXPECT_EQ(refused.status, 429u);
  EXPECT_EQ(refused.header("retry-after"), "30");
  EXPECT_NE(refused.body.find("Request slots are full; retry later."), std::string::npos);
  release = true;
  for (auto& t : held) t.join();
  EXPECT_EQ(router.handle(Request(http::verb::get, "/fast")).status, 200u);
}

TEST(WorkSlotsTest, OneRecognitionPerScopeAndNoPermitKeptOnFailure) {
  auto slots = create_work_slots(Limits{});
  auto scoped = create_scoped_work_slots(slots);
  auto first = try_acquire_work_permits(scoped);
  ASSERT_TRUE(first);
  EXPECT_FALSE(try_acquire_work_permits(scoped));
  first.reset();
  EXPECT_TRUE(try_acquire_work_permits(scoped));

  std::vector<TrySemaphore::Permit> others;
  for (int i = 0; i < 4; ++i) others.push_back(*slots->server_work.try_acquire());
  EXPECT_FALSE(try_acquire_work_permits(scoped));
  EXPECT_EQ(scoped.recognition_slot->available(), 1u);
}

TEST(WorkSlotsTest, PendingQueueBoundAndForce) {
  auto slots = create_work_slots(Limits{});
  std::vector<PendingJobSlot> held;
  for (int i = 0; i < 32; ++i) held.push_back(*server_queue_full_error(slots, false));
  auto refused = server_queue_full_error(slots, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            ApiError::transient(ErrorCode::rate_limited, "Server queue is full; retry from saved audio."));
  held.pop_back();
  EXPECT_TRUE(server_queue_full_error(slots, false));

  auto forced_slots = create_work_slots(Limits{});
  std::vector<PendingJobSlot> forced;
  for (int i = 0; i < 40; ++i) forced.push_back(*server_queue_full_error(forced_slots, true));
  EXPECT_EQ(forced_slots->pending_jobs->load(), 40u);
  while (forced.size() > 32) forced.pop_back();
  EXPECT_FALSE(server_queue_full_error(forced_slots, false));
  forced.pop_back();
  EXPECT_TRUE(server_queue_full_error(forced_slots, false));
}

TEST(WorkSlotsTest, RaceForTheLastSlot) {
  for (int round = 0; round < 50; ++round) {
    auto slots = create_work_slots(Limits{});
    std::vector<PendingJobSlot> held;
    for (int i = 0; i < 31; ++i) held.push_back(*server_queue_full_error(slots, false));
    std::atomic<int> won{0};
    std::vector<std::optional<PendingJobSlot>> got(2);
    std::thread a([&] {
      if (auto s = server_queue_full_error(slots, false)) {
        ++won;
        got[0] = std::move(*s);
      }
    });
    std::thread b([&] {
      if (auto s = server_queue_full_error(slots, false)) {
        ++won;
        got[1] = std::move(*s);
      }
    });
    a.join();
    b.join();
    EXPECT_EQ(won.load(), 1);
  }
}

}  // namespace
}  // namespace quorin::api
