#pragma once
// A job runtime over a temporary folder with scripted speech providers, a fake clock and a
// recognition timer that follows it, so that retries and time-outs run without sleeping.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "config_support.h"
#include "jobs/admission.h"
#include "jobs/job_save.h"
#include "jobs/runtime.h"
#include "jobs/worker.h"
#include "jobs_support.h"
#include "providers/cloud/cloud_provider.h"
#include "recordings_support.h"
#include "writing/modes/records/document.h"

namespace quorin::api::testing {

// One scripted answer of a recognition.
struct Answer {
  enum class Kind { transcript, error, block, crash };
  Kind kind{Kind::transcript};
  std::string text{"shalom"};
  ApiError error;
  bool honours_stop{true};  // for block: ends when asked to stop, else only when released

  static Answer ok(std::string text = "shalom") { return {Kind::transcript, std::move(text), {}, true}; }
  static Answer fail(ApiError e) { return {Kind::error, {}, std::move(e), true}; }
  static Answer blocked(bool honours_stop = true) { return {Kind::block, {}, {}, honours_stop}; }
  static Answer crashing() { return {Kind::crash, {}, {}, true}; }
};

// A provider whose recognitions follow a script; it answers "shalom" once the script is empty.
class ScriptedProvider final : public SpeechProvider {
 public:
  explicit ScriptedProvider(ProviderId id = ProviderId::openai) : id_(id) {}

  ProviderId id() const override { return id_; }
  ProviderStatus status() const override {
    return {id_ == ProviderId::local ? ExecutionLocation::self_hosted_server : ExecutionLocation::cloud, true,
            ready.load(), id_};
  }
  // The cloud providers' rule.
  bool should_retry(const ApiError& e) const override { return cloud::retryable_cloud_failure(e); }
  bool ready_for_retry() const override { return retry_ready.load(); }
  void forget_recent_recognitions() override { ++forgotten; }
  ApiResult<Transcript> preview(const PreparedAudio&, const TranscriptionOptions&, std::stop_token) override {
    return std::unexpected(ApiError::permanent(ErrorCode::not_implemented, "Live preview has not been implemented."));
  }
  ApiResult<Transcript> transcribe(const PreparedAudio& audio, const TranscriptionOptions& options,
                                   std::stop_token stop) override {
    Answer answer;
    {
      std::unique_lock lock(m_);
      recognised.push_back(audio.metadata.id);
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
      ++started_;
      cv_.notify_all();
      if (answer.kind == Answer::Kind::block) {
        std::condition_variable_any& cv = cv_;
        if (answer.honours_stop)
          cv.wait(lock, stop, [&] { return released_; });
        else
          cv.wait(lock, [&] { return released_; });
        released_ = false;
        if (stop.stop_requested()) return std::unexpected(ApiError::transient(ErrorCode::provider_failed, "stopped"));
        answer = script_.empty() ? Answer::ok() : std::move(script_.front());
        if (!script_.empty()) script_.pop_front();
      }
    }
    if (answer.kind == Answer::Kind::crash) throw std::runtime_error("provider crashed");
    if (answer.kind == Answer::Kind::error) return std::unexpected(answer.error);
    return Transcript{answer.text, options.selection, status().execution_location, options.input_language,
                      options.output_language};
  }

  void script(std::initializer_list<Answer> answers) {
    std::lock_guard lock(m_);
    for (const auto& a : answers) script_.push_back(a);
  }
  // Waits (briefly, in real time) until `n` recognitions have started.
  bool wait_started(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_ >= n; });
  }
  // Ends a blocked recognition; it then answers with the next scripted answer (or "shalom").
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  int started() {
    std::lock_guard lock(m_);
    return started_;
  }

  std::atomic<bool> ready{false};
  std::atomic<bool> retry_ready{true};
  std::atomic<int> forgotten{0};
  std::vector<Uuid> recognised;  // under m_

 private:
  ProviderId id_;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<Answer> script_;
  int started_{0};
  bool released_{false};
};

// Lets a recognition's time limit pass when the fake clock has moved past it.
class FakeRecognitionTimer final : public RecognitionTimer {
 public:
  explicit FakeRecognitionTimer(const FakeClock& clock) : clock_(clock) {}
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable_any& wake, std::stop_token stop,
            std::chrono::milliseconds limit, const std::function<bool()>& done) override {
    auto deadline = clock_.monotonic() + limit;
    {
      std::lock_guard l(m_);
      limits_.push_back(limit);
    }
    entered_.notify_all();
    while (!done() && !stop.stop_requested() && clock_.monotonic() < deadline)
      wake.wait_for(lock, stop, std::chrono::milliseconds(1), done);
  }
  // The provider starts on its own thread before the worker's wait begins: a test that moves the
  // clock must first know that the deadline was taken.
  bool wait_entered(std::size_t n) {
    std::unique_lock l(m_);
    return entered_.wait_for(l, std::chrono::seconds(10), [&] { return limits_.size() >= n; });
  }
  std::vector<std::chrono::milliseconds> limits() {
    std::lock_guard l(m_);
    return limits_;
  }

 private:
  const FakeClock& clock_;
  std::mutex m_;
  std::condition_variable entered_;
  std::vector<std::chrono::milliseconds> limits_;
};

// A mode store that records what the runtime asks of it.
class FakeModeStore final : public ModeStore {
 public:
  explicit FakeModeStore(std::filesystem::path dir) : dir_(std::move(dir)) {}
  const std::filesystem::path& dir() const override { return dir_; }
  Lock lock() override { return Lock(lock_); }
  ApiResult<Lock> ensure_mode_processing_idle() override {
    Lock held(lock_);
    if (operation_running)
      return std::unexpected(ApiError::transient(ErrorCode::provider_unavailable,
                                                 "Wait for text processing to finish before deleting history."));
    return held;
  }
  void discard_speculative_drafts(const Lock&) override { ++drafts_discarded; }
  void history_removed(const Lock&) override {}
  ApiResult<std::optional<CapturedMode>> read_captured_mode(const Uuid& recording) override {
    std::lock_guard lock(m_);
    if (auto it = captured.find(recording); it != captured.end()) return std::optional<CapturedMode>(it->second);
    return std::optional<CapturedMode>{};
  }
  ApiResult<void> process_captured_recording(const Job& job) override {
    std::lock_guard lock(m_);
    processed.push_back(job.id);
    if (fail_processing) return std::unexpected(mode_store_unavailable_error());
    return {};
  }
  bool live_mode_settled(const Job& job) const override {
    std::lock_guard lock(m_);
    return settled.contains(job.id);
  }
  // The runtime never reads the writing modes themselves.
  ApiResult<ModeSettings> fetch_settings() override { return std::unexpected(mode_store_unavailable_error()); }
  ApiResult<ModeSettings> save_settings(const json::Value&) override {
    return std::unexpected(mode_store_unavailable_error());
  }
  ChangeSignal& settings_saved() override { return saved_; }
  std::vector<Uuid> processed_jobs() {
    std::lock_guard lock(m_);
    return processed;
  }

  mutable std::mutex m_;
  std::map<Uuid, CapturedMode> captured;
  std::set<Uuid> settled;
  std::vector<Uuid> processed;
  bool fail_processing{false};
  bool operation_running{false};
  int drafts_discarded{0};

 private:
  std::filesystem::path dir_;
  FifoMutex lock_;
  ChangeSignal saved_;
};

struct RuntimeFixture {
  // `settings`: the service's configuration while the fixture lives.
  explicit RuntimeFixture(SpeechProviders list = {}, const Variables& settings = {})
      : service_settings(settings), limits(config_of(settings).limits) {
    providers = list.empty() ? SpeechProviders{provider} : std::move(list);
  }
  ~RuntimeFixture() {
    if (runtime) runtime->stop_worker();
    runtime.reset();
  }

  std::filesystem::path data() const { return dir.path() / "Data"; }
  std::filesystem::path modes() const { return dir.path() / "State" / "modes"; }

  RuntimeSetup setup() {
    RuntimeSetup s;
    s.data_dir = data();
    s.modes_dir = modes();
    s.limits = limits;
    s.providers = providers;
    s.clock = &clock;
    s.timer = &timer;
    s.open_mode_store = [this](const ModeStoreSetup&) -> ApiResult<OpenedModeStore> {
      return OpenedModeStore{mode_store, nullptr};
    };
    s.read_plan_profile = modes::read_profile_text;
    s.start_worker = false;
    s.local_speech = &local_speech;
    s.model_engine = model_engine;
    return s;
  }
  // This fixture's runtime, as routes find theirs.
  RuntimeSource source() {
    return [this]() -> ApiResult<std::shared_ptr<JobRuntime>> { return runtime; };
  }
  JobRuntime& open() {
    auto opened = JobRuntime::open(setup());
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    runtime = opened.value_or(nullptr);
    return *runtime;
  }

  // A saved recording of `bytes` bytes in the runtime's store.
  Uuid add_recording(std::size_t bytes = 64) {
    auto m = metadata_for(bytes);
    StringSource audio(std::string(bytes, 'a'));
    auto stored = ingest_recording(*runtime->recordings(), m, audio);
    EXPECT_TRUE(stored.has_value());
    return m.id;
  }
  Job admit(Uuid recording, ProviderId provider = ProviderId::openai, bool cleanup = false) {
    auto request = make_request(recording);
    request.options.selection.provider = provider;
    if (cleanup) request.options.cleanup = CleanupPolicy::enabled({ProviderId::openai, "gpt-4o-mini"});
    auto job = admit_transcription_request(*runtime->jobs(), request);
    EXPECT_TRUE(job.has_value()) << (job ? "" : job.error().message);
    return job.value_or(Job{});
  }
  Job stored(const Uuid& id) {
    auto job = ensure_job_exists(*runtime->jobs(), id);
    EXPECT_TRUE(job.has_value());
    return job.value_or(Job{});
  }
  ApiResult<void> pass() { return run_transcription_worker(*runtime); }
  // A pass on its own thread, for recognitions that block.
  std::jthread pass_in_background() {
    return std::jthread([this] { background_result = run_transcription_worker(*runtime); });
  }
  void advance(std::chrono::milliseconds d) { clock.advance(d); }

  quorin::testing::TempDir dir;
  ScopedConfig service_settings;
  ApiResult<Limits> limits;  // the runtime's, from `settings`
  FakeClock clock{1'700'000'000'000};
  FakeRecognitionTimer timer{clock};
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  SpeechProviders providers;
  std::shared_ptr<FakeModeStore> mode_store = std::make_shared<FakeModeStore>(modes());
  LocalSpeechPart local_speech;                                   // the preview gate that history deletion takes
  std::function<std::shared_ptr<ManagedRuntime>()> model_engine;  // none when empty
  std::shared_ptr<JobRuntime> runtime;
  ApiResult<void> background_result;
};

inline ApiError retryable_failure(std::optional<std::uint64_t> retry_after_ms = std::nullopt) {
  auto e = ApiError::transient(ErrorCode::provider_failed, "The provider could not finish.");
  e.retry_after_ms = retry_after_ms;
  return e;
}

}  // namespace quorin::api::testing
