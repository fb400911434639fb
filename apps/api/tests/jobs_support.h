#pragma once
// Fakes and builders shared by the job store tests.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jobs/job.h"
#include "jobs/job_store.h"
#include "jobs/store_ports.h"
#include "lib/store.h"
#include "test_support.h"

namespace quorin::api::testing {

// Recordings that exist with saved audio, unless listed with another answer.
class FakeRecordings final : public RecordingAccess {
 public:
  ApiResult<void> load_prepared_audio(const Uuid& id) override {
    std::lock_guard lock(m);
    ++opened;
    if (auto refused = refusals.find(id); refused != refusals.end()) return std::unexpected(refused->second);
    return {};
  }
  std::mutex m;
  std::map<Uuid, ApiError> refusals;
  int opened{0};
};

// Records the entry updates, marks and closed attempts. Background runs (a mode operation's) mark
// from their own threads, several at once; a test reads `calls` once they are over.
class RecordingLatency final : public JobLatencyRecorder {
 public:
  void update_entry(const Job& job, const std::filesystem::path&) override {
    record("update_latency_entry " + job.id.str());
  }
  void mark(const Uuid& recording, std::string_view mark) override {
    record("mark " + recording.str() + " " + std::string(mark));
  }
  void close_attempt(const std::filesystem::path& file, const Uuid& job) override {
    record("close " + file.filename().string() + " " + job.str());
  }
  void job_durable(const Job& job, const std::filesystem::path&) override {
    if (on_job_durable) on_job_durable(job);
  }
  void append_record(const Job&, const std::filesystem::path&) override {}
  void begin_provider_attempt(const Job&, std::uint64_t) override {}
  void finish_record(const Uuid&) override {}
  std::vector<std::string> calls;
  std::function<void(const Job&)> on_job_durable;

 private:
  void record(std::string call) {
    std::lock_guard lock(m_);
    calls.push_back(std::move(call));
  }
  std::mutex m_;
};

// Hands out the audio preparation summaries it was given.
class FakePreparations final : public AudioPreparationTable {
 public:
  std::optional<AudioPreparation> take(const Uuid& recording) override {
    auto it = summaries.find(recording);
    if (it == summaries.end()) return std::nullopt;
    auto summary = it->second;
    summaries.erase(it);
    return summary;
  }
  std::map<Uuid, AudioPreparation> summaries;
};

// A budget that grants everything unless told to refuse, and remembers what it granted.
class FakeBudget final : public StorageBudgetAccess {
 public:
  struct Grant {
    std::filesystem::path key, scope;
    std::uint64_t bytes;
  };
  class Guard final : public StorageReservationGuard {
   public:
    explicit Guard(FakeBudget& b) : budget(b) { ++budget.held; }
    ~Guard() override { --budget.held; }
    FakeBudget& budget;
  };
  ApiResult<StorageReservation> reserve_storage(const std::filesystem::path& key, const std::filesystem::path& scope,
                                                std::uint64_t bytes) override {
    if (refusal) return std::unexpected(*refusal);
    grants.push_back({key, scope, bytes});
    return std::make_unique<Guard>(*this);
  }
  void note_path(const std::filesystem::path& path) override { noted.push_back(path); }
  Limits limits() const override { return configured; }

  std::optional<ApiError> refusal;
  std::vector<Grant> grants;
  std::vector<std::filesystem::path> noted;
  std::atomic<int> held{0};  // given back by background runs too
  Limits configured;
};

inline TranscriptionRequest make_request(Uuid recording = Uuid::generate_v4(), Uuid key = Uuid::generate_v4(),
                                         std::string model = "gpt-4o-transcribe") {
  TranscriptionRequest r;
  r.recording_id = recording;
  r.idempotency_key = key;
  r.options.selection = ModelSelection{ProviderId::openai, std::move(model)};
  r.options.input_language = InputLanguage::he;
  r.options.output_language = OutputLanguage::preserve();
  r.options.cleanup = CleanupPolicy::off();
  return r;
}

inline Job make_job(JobStatus status = JobStatus::queued(), std::uint64_t created = 1'700'000'000'000,
                    std::optional<RecognitionRecovery> recovery = RecognitionRecovery{}) {
  Job job;
  job.id = Uuid::generate_v4();
  job.request = make_request();
  job.created_at_ms = created;
  job.updated_at_ms = created;
  job.status = std::move(status);
  job.recovery = std::move(recovery);
  return job;
}

inline Transcript make_transcript(std::string text = "shalom") {
  return Transcript{std::move(text), ModelSelection{ProviderId::openai, "gpt-4o-transcribe"}, ExecutionLocation::cloud,
                    InputLanguage::he, OutputLanguage::preserve()};
}

inline RecognitionRecovery recovery_with(std::uint64_t attempts, bool canceled = false) {
  RecognitionRecovery r;
  r.attempts_started = attempts;
  r.canceled = canceled;
  return r;
}

inline void write_job_file(const std::filesystem::path& jobs_dir, const Job& job) {
  std::filesystem::create_directories(jobs_dir);
  ASSERT_TRUE(write_store_json(jobs_dir / (job.id.str() + ".json"), job).has_value());
}

inline Job read_job_file(const std::filesystem::path& jobs_dir, const Uuid& id) {
  auto job = read_store_record<Job>(jobs_dir / (id.str() + ".json"));
  EXPECT_TRUE(job.has_value());
  return job.value_or(Job{});
}

inline std::set<std::string> folder_names(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// A job store over `data/jobs` with the given fakes.
struct JobStoreFixture {
  quorin::testing::TempDir dir;
  FakeClock clock{1'700'000'000'000};
  std::shared_ptr<FakeRecordings> recordings = std::make_shared<FakeRecordings>();
  std::shared_ptr<RecordingLatency> latency = std::make_shared<RecordingLatency>();
  std::shared_ptr<FakeBudget> budget = std::make_shared<FakeBudget>();
  std::shared_ptr<WorkSlots> work_slots;
  Limits limits;
  ChangeSignal changes;

  std::filesystem::path data() const { return dir.path() / "data"; }
  std::filesystem::path jobs() const { return data() / "jobs"; }

  std::shared_ptr<JobStore> open(bool with_budget = true) {
    std::filesystem::create_directories(jobs());
    return std::make_shared<JobStore>(JobStoreConfig{
        jobs(), limits, recordings, work_slots, with_budget ? budget : nullptr, latency, nullptr, &clock, &changes});
  }
};

}  // namespace quorin::api::testing
