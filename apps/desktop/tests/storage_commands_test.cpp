// The storage controls: measuring, the review that fixes what a clearing may delete, and the
// clearing across the shell's captures and the service's stores.
#include <gtest/gtest.h>

#include <thread>

#include "history_fixture.h"
#include "latency/registry.h"
#include "recordings/store.h"
#include "shell/capture/storage_commands.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kNotIdle = "Finish recording and transcription before clearing storage.";
constexpr const char* kReviewAgain = "Review storage deletion again before confirming.";

struct StorageFixture : HistoryFixture {
  json::Value answer(const char* command, const json::Value& args) {
    auto reply = call("main", command, args.dump());
    EXPECT_TRUE(reply.ok) << command << ": " << reply.value;
    return reply.ok ? json::Value::parse(reply.value) : json::Value();
  }
  std::string refusal(const char* command, const json::Value& args, const char* label = "main") {
    auto reply = call(label, command, args.dump());
    EXPECT_FALSE(reply.ok) << command << " answered " << reply.value;
    return reply.value;
  }
  json::Value preview(std::optional<std::uint64_t> before, bool history) {
    return answer("storage_preview",
                  {{"beforeMs", before ? json::Value(*before) : json::Value()}, {"history", history}});
  }
  std::uint64_t created(const Uuid& id) { return shell->recorder.load_recording(id).value()->created_at_ms; }
  // A saved dictation whose creation time lies strictly after the one before.
  Uuid later_record(bool imported) {
    std::this_thread::sleep_for(3ms);
    return record(imported);
  }
  void resume() { ASSERT_TRUE(call("main", "history_resume").ok); }
};

std::uint64_t now_ms() { return Clock::system().now_ms(); }

TEST(StorageStatusTest, MeasuresTheThreeFoldersAndCountsLinkedAudioOnce) {
  StorageFixture f;
  auto id = f.record(true);  // the service's audio is a hard link to the capture's
  fs::create_directories(f.tmp / "State");
  std::ofstream(f.tmp / "State" / "preferences.json") << std::string(100, 'p');

  auto usage = f.answer("storage_status", json::Value::object());
  auto wav = f.capture_dir(id) / "audio.wav";
  ASSERT_EQ(fs::hard_link_count(wav), 2u);
  auto prepared = f.service_dir(id) / "prepared.pcm";
  EXPECT_EQ(usage["audio_bytes"], fs::file_size(wav) + (fs::exists(prepared) ? fs::file_size(prepared) : 0));
  EXPECT_GE(usage["data_bytes"].get<std::uint64_t>(), usage["audio_bytes"].get<std::uint64_t>());
  EXPECT_EQ(usage["models_bytes"], 0u);  // no "Models" folder yet
  EXPECT_GE(usage["state_bytes"].get<std::uint64_t>(), 100u);
  EXPECT_EQ(usage["data_limit_bytes"], 5368709120u);
  EXPECT_EQ(usage.size(), 5u);
  EXPECT_EQ(f.refusal("storage_status", json::Value::object(), "overlay"), "Untrusted document.");
}

TEST(StoragePreviewTest, RefusalsComeBeforeAnythingIsListed) {
  StorageFixture f;
  auto now = now_ms();
  const struct {
    const char* name;
    json::Value args;
    const char* message;
  } cases[] = {
      {"cutoff 0", {{"beforeMs", 0}, {"history", false}}, "Choose a date through yesterday."},
      {"cutoff in the future", {{"beforeMs", now + 60'000}, {"history", false}}, "Choose a date through yesterday."},
      {"history without cutoff",
       {{"beforeMs", nullptr}, {"history", true}},
       "Use Delete all audio and transcripts for all history."},
      {"history, cutoff absent", {{"history", true}}, "Use Delete all audio and transcripts for all history."},
  };
  for (const auto& c : cases) EXPECT_EQ(f.refusal("storage_preview", c.args), c.message) << c.name;

  // The date rules answer even while another deletion holds the maintenance lock.
  {
    auto held = f.shell->maintenance.try_acquire();
    EXPECT_EQ(f.refusal("storage_preview", {{"history", true}}),
              "Use Delete all audio and transcripts for all history.");
    EXPECT_EQ(f.refusal("storage_preview", {{"history", false}}), "Recording or history maintenance is in progress.");
  }
  // A dictation under way; "saved" is no longer one.
  f.shell->session.last_message = json::Value{{"state", "queued"}};
  EXPECT_EQ(f.refusal("storage_preview", {{"history", false}}), kNotIdle);
  f.shell->session.last_message = json::Value{{"state", "saved"}};
  EXPECT_EQ(f.preview(now_ms(), false)["recordings"], 0u);
  EXPECT_EQ(f.refusal("storage_preview", {{"history", false}}, "tray-menu"), "Untrusted document.");
}

TEST(StoragePreviewTest, CountsEachRecordingOnceStrictlyBeforeTheCutoff) {
  StorageFixture f;
  auto both = f.record(true);
  auto local = f.later_record(false);
  f.job_of(both, "failed");
  f.job_of(both, "failed");
  auto at_cutoff = f.later_record(true);
  auto cutoff = f.created(at_cutoff);

  auto p = f.preview(cutoff, false);
  EXPECT_EQ(p["recordings"], 2u);  // `both` is in the two stores; `at_cutoff` stays
  EXPECT_EQ(p["jobs"], 2u);        // counted in "Audio only" too
  EXPECT_EQ(p["history"], false);
  EXPECT_EQ(p["before_ms"], cutoff);
  EXPECT_TRUE(Uuid::parse(p["id"].get<std::string>()));
  EXPECT_EQ(f.preview(std::nullopt, false)["recordings"], 3u);
  EXPECT_EQ(f.preview(std::nullopt, false)["before_ms"], nullptr);
  (void)local;
}

TEST(StorageClearTest, AudioOnlyKeepsRecordsAndJobsAndRaisesTheMaintenanceFlag) {
  StorageFixture f;
  auto old = f.record(true);
  auto job = f.job_of(old, "failed");
  auto today = f.later_record(true);
  auto cutoff = f.created(today);
  auto kept_audio = api::read_file(f.service_dir(today) / "audio").value();

  // Two reviews in a row: only the last one can be confirmed.
  auto first = f.preview(cutoff, false);
  auto second = f.preview(cutoff, false);
  EXPECT_EQ(f.refusal("storage_clear", {{"previewId", first["id"]}}), kReviewAgain);
  auto cleared = f.answer("storage_clear", {{"previewId", second["id"]}});
  EXPECT_EQ(cleared, (json::Value{{"history", false}, {"recording_ids", {old.str()}}}));
  EXPECT_EQ(cleared.dump(), R"({"history":false,"recording_ids":[")" + old.str() + R"("]})");

  EXPECT_FALSE(fs::exists(f.capture_dir(old)));
  EXPECT_EQ(api::load_stored_recording(*f.runtime->recordings(), old)->audio, api::AudioState::deleted());
  EXPECT_TRUE(fs::exists(f.data() / "jobs" / (job.str() + ".json")));
  EXPECT_EQ(api::read_file(f.service_dir(today) / "audio").value(), kept_audio);
  EXPECT_TRUE(fs::exists(f.capture_dir(today)));

  // Until the page resumes capture, nothing else may start; then the same review runs again.
  EXPECT_EQ(f.refusal("storage_clear", {{"previewId", second["id"]}}), kNotIdle);
  f.resume();
  EXPECT_TRUE(f.call("main", "storage_clear", json::Value{{"previewId", second["id"]}}.dump()).ok);
  f.resume();

  // The audio is gone, but an "Audio and transcripts" review still finds the recording by its job.
  EXPECT_EQ(f.preview(cutoff, false)["recordings"], 0u);
  auto history = f.preview(cutoff, true);
  EXPECT_EQ(history["recordings"], 1u);
  EXPECT_EQ(history["jobs"], 1u);
}

TEST(StorageClearTest, AudioAndTranscriptsRemoveEveryTraceOfThoseRecordingsOnly) {
  StorageFixture f;
  auto old = f.record(true);
  auto old_job = f.job_of(old, "failed");
  f.capture_mode_of(old);
  fs::create_directories(f.tmp / "State" / "modes" / old_job.str());
  auto kept = f.later_record(true);
  auto kept_job = f.job_of(kept, "failed");
  auto cutoff = f.created(kept);
  api::LatencyRecord record;
  record.attempt_id = Uuid::generate_v4();
  record.model_sha256 = std::string(64, 'a');
  record.recording_id = old;
  auto other = record;
  other.recording_id = kept;
  ASSERT_TRUE(f.runtime->latency().write_file(f.data() / "latency.json", {record, other}));

  // A job of a newer recording still waiting refuses the whole clearing.
  auto waiting = f.job_of(kept, "queued");
  auto p = f.preview(cutoff, true);
  EXPECT_EQ(p["recordings"], 1u);
  EXPECT_EQ(f.refusal("storage_clear", {{"previewId", p["id"]}}),
            "Wait for transcription to finish before clearing storage.");
  EXPECT_TRUE(fs::exists(f.service_dir(old)));
  fs::remove(f.data() / "jobs" / (waiting.str() + ".json"));
  f.resume();

  auto& history = static_cast<FakeHistory&>(*f.shell->history);
  history.failing = true;
  EXPECT_EQ(f.refusal("storage_clear", {{"previewId", p["id"]}}),
            "Local transcript copies could not be cleared. Review and retry deletion.");
  f.resume();
  history.failing = false;
  auto cleared = f.answer("storage_clear", {{"previewId", p["id"]}});
  EXPECT_EQ(cleared["history"], true);
  EXPECT_EQ(history.cleared_before.back(), cutoff);
  EXPECT_FALSE(fs::exists(f.capture_dir(old)));
  EXPECT_FALSE(fs::exists(f.service_dir(old)));
  EXPECT_FALSE(fs::exists(f.data() / "jobs" / (old_job.str() + ".json")));
  EXPECT_FALSE(fs::exists(f.captured_mode(old)));
  EXPECT_FALSE(fs::exists(f.tmp / "State" / "modes" / old_job.str()));
  auto latency = f.runtime->latency().read_records(f.data() / "latency.json");
  ASSERT_EQ(latency.size(), 1u);
  EXPECT_EQ(latency[0].recording_id, kept);
  EXPECT_TRUE(fs::exists(f.capture_dir(kept)));
  EXPECT_TRUE(fs::exists(f.service_dir(kept) / "audio"));
  EXPECT_TRUE(fs::exists(f.data() / "jobs" / (kept_job.str() + ".json")));
}

}  // namespace
}  // namespace quorin::desktop::testing
