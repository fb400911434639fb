#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "latency/registry.h"
#include "lib/crypto.h"
#include "test_support.h"

namespace quorin::api {
namespace {

using std::chrono::milliseconds;
using S = LatencyStage;
using Stages = std::map<LatencyStage, std::uint64_t>;

Stages as_map(const StageMap<std::uint64_t>& stages) {
  Stages out;
  for (std::size_t i = 0; i < kLatencyStageCount; ++i)
    if (stages[i]) out[static_cast<LatencyStage>(i)] = *stages[i];
  return out;
}

TEST(LatencyStageDerivation, Table) {
  struct Case {
    const char* name;
    std::vector<LatencyEvent> events;
    Stages expected;
    ProviderId provider = ProviderId::local;
    LatencyOutcome outcome = LatencyOutcome::pending;
    std::optional<std::uint64_t> silence_prepare_ms = std::nullopt;
  } cases[] = {
      {"end must not precede the start",
       {{"capture_requested", 100}, {"first_audio", 50}, {"first_audio", 400}},
       {{S::capture_readiness, 300}}},
      {"readiness falls back to start_requested",
       {{"start_requested", 20}, {"first_audio", 90}, {"capture_requested", 100}},
       {{S::capture_readiness, 70}}},
      {"then to shortcut_pressed", {{"shortcut_pressed", 0}, {"first_audio", 15}}, {{S::capture_readiness, 15}}},
      {"seven days is kept",
       {{"capture_requested", 0}, {"first_audio", 604'800'000}},
       {{S::capture_readiness, 604'800'000}}},
      {"over seven days tries the next start",
       {{"capture_requested", 0}, {"shortcut_pressed", 10}, {"first_audio", 604'800'001}},
       {{S::capture_readiness, 604'799'991}}},
      {"only the first start is tried",
       {{"job_durable", 10}, {"job_durable", 20}, {"recognition_started", 25}},
       {{S::queue, 15}}},
      {"a missing end yields nothing", {{"capture_requested", 5}, {"audio_durable", 9}, {"delivery_started", 30}}, {}},
      {"every plain pair",
       {{"stop_accepted", 0},
        {"audio_durable", 10},
        {"audio_import_requested", 15},
        {"audio_import_lock_acquired", 17},
        {"import_budget_requested", 18},
        {"import_budget_acquired", 21},
        {"audio_imported", 30},
        {"job_durable", 31},
        {"recognition_started", 35},
        {"upload_started", 36},
        {"upload_finished", 40},
        {"preparation_started", 41},
        {"preparation_finished", 45},
        {"cloud_request_started", 46},
        {"cloud_request_finished", 90},
        {"raw_result_durable", 95},
        {"delivery_started", 100},
        {"paste_sent", 120}},
       {{S::capture_handoff, 5},
        {S::native_import, 15},
        {S::import_maintenance_wait, 2},
        {S::import_budget_wait, 3},
        {S::queue, 4},
        {S::upload, 4},
        {S::preparation, 4},
        {S::cloud_request, 44},
        {S::insertion, 20},
        {S::stop_to_insertion, 120}},
       ProviderId::openai,
       LatencyOutcome::pending,
       999},
      {"raw availability once succeeded",
       {{"stop_accepted", 10}, {"raw_result_durable", 60}},
       {{S::raw_availability, 50}},
       ProviderId::openai,
       LatencyOutcome::succeeded},
      {"no raw availability while pending", {{"stop_accepted", 10}, {"raw_result_durable", 60}}, {}},
      {"preparation from the silence detail",
       {},
       {{S::preparation, 1234}},
       ProviderId::local,
       LatencyOutcome::pending,
       1234},
      {"silence detail over seven days", {}, {}, ProviderId::local, LatencyOutcome::pending, 604'800'001},
      {"asr sums closed intervals",
       {{"final_inference_start", 10},
        {"final_inference_done", 30},
        {"final_inference_start", 50},
        {"final_inference_done", 80}},
       {{S::asr, 50}}},
      {"a second start replaces an open one",
       {{"final_inference_start", 10}, {"final_inference_start", 20}, {"final_inference_done", 30}},
       {{S::asr, 10}}},
      {"a done without a start is ignored",
       {{"final_inference_done", 5}, {"final_inference_start", 10}, {"final_inference_done", 30}},
       {{S::asr, 20}}},
      {"an interval left open voids asr",
       {{"final_inference_start", 10}, {"final_inference_done", 30}, {"final_inference_start", 40}},
       {}},
      {"a done before its start voids asr",
       {{"final_inference_start", 10},
        {"final_inference_done", 20},
        {"final_inference_start", 40},
        {"final_inference_done", 30}},
       {}},
      {"asr over seven days", {{"final_inference_start", 0}, {"final_inference_done", 604'800'001}}, {}},
      {"asr only for local recognition",
       {{"final_inference_start", 10}, {"final_inference_done", 30}},
       {},
       ProviderId::openai},
  };
  for (const auto& c : cases) {
    LatencyEvents events;
    for (const auto& e : c.events) events.append(e);
    EXPECT_EQ(as_map(derive_latency_stages(events, c.silence_prepare_ms, c.provider, c.outcome)), c.expected) << c.name;
  }
}

class LatencyFinishingTest : public ::testing::Test {
 protected:
  LatencyJob new_job(const Uuid& recording, ProviderId provider = ProviderId::local,
                     std::string model = "whisper-tiny") {
    LatencyJob job;
    job.id = Uuid::generate_v4();
    job.recording_id = recording;
    job.selection = {provider, std::move(model)};
    return job;
  }
  void mark_after(int ms, LatencyName name) {
    clock.advance(milliseconds(ms));
    latency.mark(recording, name);
  }
  std::vector<LatencyRecord> records() { return latency.read_records(path); }
  static std::optional<std::uint64_t> stage(const LatencyRecord& r, LatencyStage s) {
    return r.stages_ms[static_cast<std::size_t>(s)];
  }
  bool pending(const Uuid& id) {
    bool found = false;
    latency.pending_records().with([&](PendingLatencyTable& t) { found = t.contains(id); });
    return found;
  }

  FakeClock clock;
  quorin::testing::TempDir dir;
  std::filesystem::path path = dir / "latency.json";
  Uuid recording = Uuid::generate_v4();
  LatencyRegistry latency{clock};
};

TEST_F(LatencyFinishingTest, OneDictationBecomesOneRecordThatGrowsWithEachFinishing) {
  latency.mark(recording, "capture_requested");
  latency.set_text_detail(recording, "mode", "super");
  mark_after(120, "first_audio");
  mark_after(2000, "stop_accepted");
  mark_after(30, "audio_durable");
  mark_after(5, "audio_import_requested");
  mark_after(40, "audio_imported");

  // Admission: the pending record opens, then the job is durable.
  auto job = new_job(recording);
  latency.update_entry(job, path);
  mark_after(10, "job_durable");
  // The worker starts recognition attempt 1.
  latency.append_record(job, path);
  latency.begin_provider_attempt(job, 1);
  mark_after(25, "recognition_started");
  latency.finish_record(recording);
  auto first = records();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].outcome, LatencyOutcome::pending);
  EXPECT_EQ(first[0].provider_attempt, 1u);
  EXPECT_EQ(first[0].mode, ModeKind::super);
  EXPECT_EQ(first[0].model_sha256, sha256_hex("whisper-tiny"));
  EXPECT_EQ(as_map(first[0].stages_ms),
            (Stages{{S::capture_readiness, 120}, {S::capture_handoff, 5}, {S::native_import, 40}, {S::queue, 25}}));

  latency.set_warm(recording, WarmState::warm);
  mark_after(5, "final_inference_start");
  mark_after(300, "final_inference_done");
  mark_after(5, "raw_result_durable");
  job.status = LatencyJob::Status::succeeded;
  latency.job_durable(job, path);
  latency.record_stage(path, job.id, ModeKind::super, LatencyStage::cleanup, 700, LatencyOutcome::succeeded);
  mark_after(900, "delivery_started");
  mark_after(60, "paste_sent");
  latency.finish_record(recording);

  auto last = records();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].outcome, LatencyOutcome::succeeded);
  EXPECT_EQ(last[0].warm, WarmState::warm);
  EXPECT_EQ(stage(last[0], S::asr), 300u);
  EXPECT_EQ(stage(last[0], S::raw_availability), 420u);
  EXPECT_EQ(stage(last[0], S::cleanup), 700u);
  EXPECT_EQ(last[0].stage_outcomes[static_cast<std::size_t>(S::cleanup)], LatencyOutcome::succeeded);
  EXPECT_EQ(stage(last[0], S::insertion), 60u);
  EXPECT_EQ(stage(last[0], S::stop_to_insertion), 420u + 900 + 60);
  EXPECT_EQ(stage(last[0], S::capture_readiness), 120u);
}

TEST_F(LatencyFinishingTest, AJobQueuedAgainStartsANewRecordAndKeepsWhatOnlyTheFirstCouldDerive) {
  latency.mark(recording, "audio_durable");
  mark_after(8, "audio_import_requested");
  auto job = new_job(recording, ProviderId::openai, "gpt-4o-transcribe");
  job.retry_of = Uuid::generate_v4();
  latency.update_entry(job, path);
  mark_after(1, "job_durable");
  latency.begin_provider_attempt(job, 1);
  mark_after(4, "recognition_started");
  latency.count(recording, "inference_calls");
  latency.finish_record(recording);

  // Saved as queued: attempt 1 is failed, the attempt keeps its capture marks and gets a new
  // "job_durable", so attempt 2 measures its own queue.
  job.status = LatencyJob::Status::queued;
  latency.job_durable(job, path);
  auto report = latency.delivery_report(recording);
  EXPECT_EQ(report["details"], json::Value::object());
  ASSERT_EQ(report["events"].size(), 3u);
  EXPECT_EQ(report["events"][2]["stage"], "job_durable");

  // A repeated finishing of attempt 1 (its queue marks now gone) keeps its queue stage.
  latency.begin_provider_attempt(job, 1);
  latency.finish_record(recording);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(stage(records()[0], S::queue), 4u);
  EXPECT_EQ(stage(records()[0], S::capture_handoff), 8u);

  latency.begin_provider_attempt(job, 2);
  mark_after(50, "recognition_started");
  latency.finish_record(recording);
  auto list = records();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].provider_attempt, 1u);
  EXPECT_EQ(list[1].provider_attempt, 2u);
  EXPECT_EQ(list[1].outcome, LatencyOutcome::pending);
  EXPECT_EQ(list[1].retry_of, job.retry_of);
  EXPECT_EQ(stage(list[1], S::queue), 50u);
  EXPECT_EQ(list[1].mode, ModeKind::regular);
}

TEST_F(LatencyFinishingTest, ModeComesFromTheRegistryThenTheFileThenRegular) {
  auto job = new_job(recording);
  latency.update_entry(job, path);
  latency.finish_record(recording);
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].mode, ModeKind::regular);
  latency.record_stage(path, job.id, ModeKind::command, LatencyStage::cleanup, 5, LatencyOutcome::failed);

  // A later entry for the same job finds no "mode" detail and takes the file's.
  latency.update_entry(job, path);
  latency.pending_records().with(
      [&](PendingLatencyTable& t) { EXPECT_EQ(t.at(recording).record.mode, ModeKind::command); });
  latency.set_text_detail(recording, "mode", json::Value("super"));
  latency.update_entry(job, path);
  latency.pending_records().with(
      [&](PendingLatencyTable& t) { EXPECT_EQ(t.at(recording).record.mode, ModeKind::super); });

  // The digest is of the model name alone.
  auto a = new_job(Uuid::generate_v4(), ProviderId::openai, "same-model");
  auto b = new_job(Uuid::generate_v4(), ProviderId::openrouter, "same-model");
  latency.update_entry(a, path);
  latency.update_entry(b, path);
  latency.pending_records().with([&](PendingLatencyTable& t) {
    EXPECT_EQ(t.at(a.recording_id).record.model_sha256, t.at(b.recording_id).record.model_sha256);
    EXPECT_EQ(t.at(a.recording_id).record.model_sha256, sha256_hex("same-model"));
  });
}

TEST_F(LatencyFinishingTest, AReplacedOrRemovedPendingRecordIsNeverWritten) {
  latency.pending_records().with([](PendingLatencyTable& t) { t.clear(); });
  std::vector<Uuid> recordings;
  for (int i = 0; i < 64; ++i) {
    recordings.push_back(Uuid::generate_v4());
    latency.update_entry(new_job(recordings.back()), path);
  }
  latency.update_entry(new_job(recording), path);
  std::vector<Uuid> gone;
  for (const auto& r : recordings)
    if (!pending(r)) gone.push_back(r);
  ASSERT_EQ(gone.size(), 1u);
  latency.finish_record(gone[0]);
  EXPECT_FALSE(std::filesystem::exists(path));

  std::vector<Uuid> just{recording};
  latency.remove_records(path, just);
  latency.finish_record(recording);
  EXPECT_TRUE(records().empty());
  latency.finish_record(recordings[gone[0] == recordings[0] ? 1 : 0]);
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(LatencyFinishingTest, TheTwoHundredFiftySeventhRecordDropsTheOldest) {
  std::vector<LatencyRecord> full;
  for (int i = 0; i < 256; ++i) {
    LatencyRecord r;
    r.recording_id = Uuid::generate_v4();
    r.attempt_id = Uuid::generate_v4();
    r.model_sha256 = sha256_hex("m");
    full.push_back(r);
  }
  ASSERT_TRUE(latency.write_file(path, full));
  auto job = new_job(recording);
  latency.update_entry(job, path);
  latency.finish_record(recording);
  auto list = records();
  ASSERT_EQ(list.size(), 256u);
  EXPECT_EQ(list.front().attempt_id, full[1].attempt_id);
  EXPECT_EQ(list.back().attempt_id, job.id);
}

}  // namespace
}  // namespace quorin::api
