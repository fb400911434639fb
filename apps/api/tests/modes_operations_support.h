#pragma once
// A mode store over a temporary job store with an in-process text engine that records what it was
// sent and answers from a script, a fake clock and a timer the test fires by hand, so fallback
// delays and time limits run without sleeping.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "jobs_support.h"
#include "test_support.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/operations.h"

namespace quorin::api::testing {

// One scripted answer of a model.
struct ModelReply {
  enum class Kind { text, error, block };
  Kind kind{Kind::text};
  std::string text;
  ApiError error;

  static ModelReply ok(std::string text) { return {Kind::text, std::move(text), {}}; }
  static ModelReply fail(ApiError e) { return {Kind::error, {}, std::move(e)}; }
  // Answers `text` once released, or fails when the caller stops waiting.
  static ModelReply blocked(std::string text = {}) { return {Kind::block, std::move(text), {}}; }
};

struct EngineCall {
  std::string model;
  std::string instructions;
  std::string input;
  bool fast{false};
};

class ScriptedTextEngine final : public TextEngine {
 public:
  void script(const std::string& model, ModelReply reply) {
    std::lock_guard held(m_);
    scripts_[model].push_back(std::move(reply));
  }
  // Lets every blocked call of the model answer.
  void release(const std::string& model) {
    std::lock_guard held(m_);
    released_[model] = true;
    cv_.notify_all();
  }
  // Waits until `n` calls were made in all.
  void await_calls(std::size_t n) {
    std::unique_lock held(m_);
    ASSERT_TRUE(cv_.wait_for(held, std::chrono::seconds(10), [&] { return calls_.size() >= n; }));
  }
  std::vector<EngineCall> calls() const {
    std::lock_guard held(m_);
    return calls_;
  }
  int stopped() const {
    std::lock_guard held(m_);
    return stopped_;
  }

  ApiResult<std::string> process_text(const ModelSelection& s, std::string_view instructions, std::string_view input,
                                      std::stop_token stop, TextUsage* usage) override {
    return process_text_with_speed(s, instructions, input, false, stop, usage);
  }
  ApiResult<std::string> process_text_with_speed(const ModelSelection& s, std::string_view instructions,
                                                 std::string_view input, bool fast, std::stop_token stop,
                                                 TextUsage*) override {
    std::unique_lock held(m_);
    calls_.push_back({s.model, std::string(instructions), std::string(input), fast});
    cv_.notify_all();
    ModelReply reply = ModelReply::fail(ApiError::transient(ErrorCode::provider_failed, "No reply was scripted."));
    if (auto& queue = scripts_[s.model]; !queue.empty()) {
      reply = std::move(queue.front());
      queue.pop_front();
    }
    if (reply.kind == ModelReply::Kind::block) {
      cv_.wait(held, stop, [&] { return released_[s.model]; });
      if (!released_[s.model]) {
        ++stopped_;
        return std::unexpected(ApiError::transient(ErrorCode::provider_failed, "stopped"));
      }
    }
    if (reply.kind == ModelReply::Kind::error) return std::unexpected(reply.error);
    return reply.text;
  }
  void warm_provider_connection(const ModelSelection&) override {}
  std::optional<Duration> cooldown_remaining(const ModelSelection&) override {
    std::lock_guard held(m_);
    return cooldown_;
  }
  // Every model reports this cool-down from now on (none: not cooling down).
  void set_cooldown(std::optional<Duration> left) {
    std::lock_guard held(m_);
    cooldown_ = left;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  std::map<std::string, std::deque<ModelReply>> scripts_;
  std::map<std::string, bool> released_;
  std::vector<EngineCall> calls_;
  int stopped_{0};
  std::optional<Duration> cooldown_;
};

// Waits end only when their condition holds, the caller stops, or the test fires their limit.
class ManualTimer final : public RecognitionTimer {
 public:
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& wake, std::stop_token stop,
            std::chrono::milliseconds limit, const std::function<bool()>& done) override {
    auto waiter = std::make_shared<Waiter>(Waiter{lock.mutex(), &wake, limit});
    {
      std::lock_guard held(m_);
      waiters_.push_back(waiter);
      cv_.notify_all();
    }
    wake.wait(lock, stop, [&] { return done() || waiter->fired; });
    std::lock_guard held(m_);
    std::erase(waiters_, waiter);
  }
  // Expires the waits of this limit, once `waiting` of them have begun: runs started together
  // reach their waits in any order, and a wait begun after the firing would never end.
  void fire(std::chrono::milliseconds limit, std::size_t waiting = 1) {
    std::vector<std::shared_ptr<Waiter>> due;
    {
      std::unique_lock held(m_);
      ASSERT_TRUE(cv_.wait_for(held, std::chrono::seconds(10),
                               [&] {
                                 return static_cast<std::size_t>(std::ranges::count_if(
                                            waiters_, [&](const auto& w) { return w->limit == limit; })) >= waiting;
                               }))
          << waiting << " waits of " << limit.count() << " ms have not begun";
      for (const auto& w : waiters_)
        if (w->limit == limit) due.push_back(w);
    }
    for (const auto& w : due) {
      {
        std::lock_guard held(*w->mutex);
        w->fired = true;
      }
      w->wake->notify_all();
    }
  }

 private:
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable_any* wake;
    std::chrono::milliseconds limit;
    bool fired{false};
  };
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

inline const ModelSelection kPrimary{ProviderId::openai, "gpt-4.1-mini"};
inline const ModelSelection kFallback{ProviderId::gemini, "gemini-3.8-flash"};

// A super profile on both models (fallback after 1000 ms, 3000 ms in all) and a command profile
// on the primary alone that keeps the selected text.
inline modes::ModeSettings operation_settings() {
  auto settings = modes::builtin_mode_profiles();
  auto& super = settings.profiles[1];
  super.text_model = kPrimary;
  super.fallback_model = kFallback;
  auto& command = settings.profiles[2];
  command.text_model = kPrimary;
  return settings;
}

struct ModeOperationsFixture : JobStoreFixture {
  std::shared_ptr<ScriptedTextEngine> engine = std::make_shared<ScriptedTextEngine>();
  ManualTimer timer;
  std::shared_ptr<JobStore> job_store = open();
  std::shared_ptr<modes::FileModeStore> store = reopen();
  modes::ModeSettings settings = store->save_mode_settings(operation_settings()).value();
  // Who holds the engine once set up; runs a test gave up still hold it until they wind down.
  long engine_holders = engine.use_count();

  // Runs left to wind down alone read the fixture's clock and timer until they end.
  ~ModeOperationsFixture() {
    quorin::testing::eventually([&] { return engine.use_count() <= engine_holders; });
  }

  std::filesystem::path modes_dir() const { return dir.path() / "state" / "modes"; }
  // A new opening over the same folders: what the next start of the program finds.
  std::shared_ptr<modes::FileModeStore> reopen() {
    return modes::open_mode_store({modes_dir(), job_store, &clock, &timer}, engine).value();
  }
  const modes::ModeProfile& profile(std::string_view id) const {
    return *std::ranges::find(settings.profiles, id, &modes::ModeProfile::id);
  }
  Job saved_job(std::string raw_text, Vocabulary vocabulary = {},
                JobStatus::State state = JobStatus::State::succeeded) {
    auto job = make_job(state == JobStatus::State::succeeded
                            ? JobStatus::succeeded({make_transcript(std::move(raw_text)), CleanupResult::off()})
                            : JobStatus::transcribing());
    job.request.options.vocabulary = std::move(vocabulary);
    write_job_file(jobs(), job);
    return job;
  }
  modes::ProcessRequest request(std::string_view profile_id, modes::ContextSnapshot context = {},
                                Uuid operation = Uuid::generate_v4()) const {
    const auto& p = profile(profile_id);
    return {operation, p.id, p.revision, std::move(context)};
  }
  ApiResult<modes::ProcessingAttempt> start(const Job& job, modes::ProcessRequest request) {
    return modes::process_with_mode(store, job.id, std::move(request));
  }
  // The record once its processing has ended.
  modes::ProcessingAttempt finished(const Job& job, const Uuid& id) {
    std::optional<modes::ProcessingAttempt> ended;
    bool listed_all = true;
    quorin::testing::eventually([&] {
      auto listed = modes::recover_mode_operations(*store, job.id);
      if (!listed) {
        listed_all = false;
        return true;
      }
      auto it = std::ranges::find(*listed, id, &modes::ProcessingAttempt::id);
      if (it != listed->end() && it->state.kind != modes::AttemptState::Kind::pending) ended = *it;
      return ended.has_value();
    });
    EXPECT_TRUE(listed_all);
    if (ended) return *ended;
    ADD_FAILURE() << "the operation did not end";
    return {};
  }
  bool running(const Uuid& id) {
    auto held = store->lock();
    return store->operations().running.contains(id);
  }
};

inline ApiError model_error() { return ApiError::transient(ErrorCode::provider_failed, "The model failed."); }

inline std::string spans_reply(std::initializer_list<std::string_view> spans) {
  json::Writer w;
  w.begin_object().key("spans").begin_array();
  for (auto s : spans) w.value(s);
  w.end_array().end_object();
  return w.take();
}

}  // namespace quorin::api::testing

namespace quorin::api::modes {

// What the mode tests name unqualified: the models with their scripted replies, and a dictation's
// words with the polish a model answers for them.
using testing::kFallback;
using testing::kPrimary;
using testing::ModelReply;
using testing::spans_reply;
inline constexpr std::string_view kRaw = "hello world this is a test";
inline constexpr std::string_view kPolished = "Hello world, this is a test.";

}  // namespace quorin::api::modes
