// Saved captures across the two stores, capture and history deletion, and the quit hand-shake.
#include <gtest/gtest.h>

#include <fstream>
#include <shared_mutex>
#include <thread>

#include "history_fixture.h"
#include "jobs/runtime.h"
#include "latency/registry.h"
#include "lib/store.h"
#include "recordings/store.h"
#include "shell/capture/capture_import.h"
#include "shell/capture/history_commands.h"
#include "shell/delivery/delivery_area.h"
#include "shell/periphery/quit.h"
#include "startup/service_port.h"

namespace quorin::desktop::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kActiveJobs = "Could not delete audio; wait for active jobs to finish.";

using quorin::testing::eventually;

TEST(SavedCapturesTest, ListJoinsBothStoresNewestFirstWithOneRowPerRecording) {
  HistoryFixture f;
  auto both = f.record(true);
  auto desktop_only = f.record(false);
  auto service_only = f.record(true);
  ASSERT_TRUE(f.shell->recorder.delete_recording(service_only));

  auto rows = list_saved_captures(f.shell->recorder, *f.service);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  std::vector<Uuid> ids;
  for (const auto& row : *rows) ids.push_back(row.id);
  EXPECT_EQ(ids, (std::vector<Uuid>{service_only, desktop_only, both}));
  // The service's row: its metadata with one chunk and no rate or channel count.
  EXPECT_EQ((*rows)[0].chunk_count, 1u);
  EXPECT_FALSE((*rows)[0].sample_rate);
  EXPECT_FALSE((*rows)[0].channels);
  EXPECT_EQ((*rows)[2].sample_rate, 16000u);  // the desktop row wins for a recording in both
}

TEST(SavedCapturesTest, DeletionRemovesEveryCopyAndRefusesWhileAJobNeedsTheAudio) {
  HistoryFixture f;
  auto both = f.record(true);
  f.capture_mode_of(both);
  ASSERT_TRUE(delete_capture(f.shell->capture_context, both));
  EXPECT_FALSE(fs::exists(f.capture_dir(both)));
  EXPECT_EQ(api::load_stored_recording(*f.runtime->recordings(), both)->audio, api::AudioState::deleted());
  EXPECT_FALSE(fs::exists(f.captured_mode(both)));  // no job keeps the captured mode
  EXPECT_TRUE(list_saved_captures(f.shell->recorder, *f.service)->empty());

  // A job still waiting for the audio: nothing is removed.
  auto queued = f.record(true);
  f.job_of(queued, "queued");
  EXPECT_EQ(delete_capture(f.shell->capture_context, queued).error(), kActiveJobs);
  EXPECT_TRUE(fs::exists(f.capture_dir(queued)));
  EXPECT_TRUE(fs::exists(f.service_dir(queued) / "audio"));

  // An id neither store knows succeeds; a desktop-only capture goes without the service.
  EXPECT_TRUE(delete_capture(f.shell->capture_context, Uuid::generate_v4()));
  auto local = f.record(false);
  EXPECT_TRUE(delete_capture(f.shell->capture_context, local));
  EXPECT_FALSE(fs::exists(f.capture_dir(local)));
}

TEST(SavedCapturesTest, ACanceledDictationLosesItsCapturedModeEvenWhenAJobNamesIt) {
  HistoryFixture f;
  auto& targets = f.shell->delivery.targets;
  auto kept = f.record(true);
  auto canceled = f.record(true);
  for (auto id : {kept, canceled}) {
    f.capture_mode_of(id);
    f.job_of(id, "failed");
    targets.record_session_target(id.str(), std::nullopt);
  }
  targets.mark_session_canceled(canceled.str());
  ASSERT_TRUE(delete_capture(f.shell->capture_context, kept));
  EXPECT_TRUE(fs::exists(f.captured_mode(kept)));  // kept for the processing of its job
  ASSERT_TRUE(delete_capture(f.shell->capture_context, canceled));
  EXPECT_FALSE(fs::exists(f.captured_mode(canceled)));
}

TEST(SavedCapturesTest, AServiceCopyThatCannotBeReadKeepsTheDesktopCopy) {
  HistoryFixture f;
  auto id = f.record(true);
  // The record cannot be read (not "not found"): the deletion must not go on without the service.
  fs::remove(f.service_dir(id) / "recording.json");
  fs::create_directory(f.service_dir(id) / "recording.json");
  EXPECT_EQ(delete_capture(f.shell->capture_context, id).error(), kActiveJobs);
  EXPECT_TRUE(fs::exists(f.capture_dir(id) / "audio.wav"));
}

TEST(SavedCapturesTest, TheCaptureBeingRecordedAndABusyShellRefuse) {
  HistoryFixture f;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.call("main", "capture_start", R"({"id":")" + id.str() + R"(","language":"en"})").ok);
  auto busy = f.call("main", "capture_delete", R"({"id":")" + id.str() + R"("})");
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value, "Stop recording before deleting audio.");
  EXPECT_EQ(f.call("main", "history_delete").value,
            "Stop recording and wait for transcription to finish before deleting history.");
  ASSERT_TRUE(f.shell->recorder.stop());
  {
    auto permit = f.shell->maintenance.try_acquire();
    EXPECT_EQ(f.call("main", "capture_delete", R"({"id":")" + id.str() + R"("})").value, kMaintenanceRunning);
    EXPECT_EQ(f.call("main", "history_delete").value, kMaintenanceRunning);
    EXPECT_EQ(f.call("main", "history_resume").value, "History deletion is still running.");
  }
  f.shell->cleanup_reload = true;
  EXPECT_EQ(f.call("main", "history_resume").value, "null");
  EXPECT_FALSE(f.shell->cleanup_reload);
  EXPECT_EQ(f.call("overlay", "capture_list").value, "Untrusted document.");
}

TEST(SavedCapturesTest, GetReadsTheDesktopStoreThenTheServiceAndAnswersNullForTheUnknown) {
  HistoryFixture f;
  auto desktop_copy = f.record(false);
  auto service_only = f.record(true);
  ASSERT_TRUE(f.shell->recorder.delete_recording(service_only));
  auto unreadable = f.record(true);
  ASSERT_TRUE(f.shell->recorder.delete_recording(unreadable));
  fs::remove(f.service_dir(unreadable) / "recording.json");

  auto local = find_saved_capture(f.shell->recorder, f.service.get(), desktop_copy);
  ASSERT_TRUE(local && *local);
  EXPECT_EQ((*local)->sample_rate, 16000u);
  auto service = find_saved_capture(f.shell->recorder, f.service.get(), service_only);
  ASSERT_TRUE(service && *service);
  EXPECT_EQ((*service)->chunk_count, 1u);
  EXPECT_FALSE((*service)->sample_rate);
  EXPECT_FALSE((*service)->channels);
  for (const auto& id : {Uuid::generate_v4(), unreadable}) {
    auto none = find_saved_capture(f.shell->recorder, f.service.get(), id);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  // Without the service only the desktop store can answer.
  EXPECT_TRUE(find_saved_capture(f.shell->recorder, nullptr, desktop_copy));
  EXPECT_EQ(find_saved_capture(f.shell->recorder, nullptr, service_only).error(), "Saved audio unavailable.");
  EXPECT_EQ(f.call("overlay", "capture_get", R"({"id":")" + desktop_copy.str() + R"("})").value, "Untrusted document.");
}

TEST(SavedAttemptsTest, OneElementPerRecordingWithItsLatestJobAndEarlierOnesInCreationOrder) {
  HistoryFixture f;
  auto empty = saved_attempts(*f.service);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), "[]");

  auto a = Uuid::parse("00000000-0000-4000-8000-00000000000a").value();
  auto b = Uuid::parse("00000000-0000-4000-8000-00000000000b").value();
  auto tie_low = Uuid::parse("10000000-0000-4000-8000-000000000000").value();
  auto tie_high = Uuid::parse("20000000-0000-4000-8000-000000000000").value();
  auto at30 = f.job_of(b, "failed", 30);
  auto at10 = f.job_of(b, "failed", 10);
  auto at20_high = f.job_of(b, "queued", 20, tie_high);
  auto at20_low = f.job_of(b, "queued", 20, tie_low);
  auto only = f.job_of(a, "failed", 5);

  auto attempts = saved_attempts(*f.service);
  ASSERT_TRUE(attempts) << attempts.error();
  ASSERT_EQ(attempts->size(), 2u);
  const auto& first = (*attempts)[0];
  EXPECT_EQ(first["id"], a.str());
  EXPECT_EQ(first["job"]["id"], only.str());
  EXPECT_EQ(first["history"], json::Value::array());
  const auto& second = (*attempts)[1];
  EXPECT_EQ(second["job"]["id"], at30.str());
  EXPECT_EQ(second["request"], second["job"]["request"]);
  std::vector<std::string> history;
  for (const auto& job : second["history"]) history.push_back(job["id"]);
  EXPECT_EQ(history, (std::vector<std::string>{at10.str(), at20_low.str(), at20_high.str()}));
  // Keys in alphabetical order, as the page reads them.
  EXPECT_TRUE(first.dump().starts_with(R"({"history":[],"id":)"));

  // Jobs that cannot be listed: the page is told so, without the storage detail.
  fs::remove_all(f.data() / "jobs");
  std::ofstream(f.data() / "jobs") << "x";
  EXPECT_EQ(saved_attempts(*f.service).error(), "Could not restore saved attempts.");
}

TEST(HistoryDeletionTest, CountsEachRecordingOnceAndRemovesBothStores) {
  HistoryFixture f;
  auto both = f.record(true);
  auto local = f.record(false);
  f.job_of(both, "failed");
  f.capture_mode_of(both);
  auto& targets = f.shell->delivery.targets;
  targets.record_session_target(both.str(), std::nullopt);
  targets.mark_session_captured(both.str());
  // A capture set aside for its damaged record keeps its audio until the whole history goes.
  auto aside = f.data() / "native-recordings" / (Uuid::generate_v4().str() + ".damaged-5");
  fs::create_directories(aside);
  std::ofstream(aside / "audio.wav") << "RIFF";
  auto deleted = delete_history(f.shell->capture_context);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->recordings, 2u);
  EXPECT_EQ(deleted->jobs, 1u);
  EXPECT_FALSE(fs::exists(f.capture_dir(both)));
  EXPECT_FALSE(fs::exists(f.capture_dir(local)));
  EXPECT_FALSE(fs::exists(f.service_dir(both)));
  EXPECT_FALSE(fs::exists(f.captured_mode(both)));
  EXPECT_FALSE(targets.has_entry(both.str()));  // no paste target of a deleted dictation stays
  EXPECT_FALSE(fs::exists(aside));
  auto again = delete_history(f.shell->capture_context);
  EXPECT_EQ(again->recordings + again->jobs, 0u);
}

TEST(HistoryDeletionTest, AnUploadOrABusySessionRefusesWithTheLatencyRecordsIntact) {
  HistoryFixture f;
  auto id = f.record(true);
  api::LatencyRecord record;
  record.recording_id = id;
  record.attempt_id = Uuid::generate_v4();
  record.model_sha256 = std::string(64, 'a');
  auto latency = f.data() / "latency.json";
  auto& registry = f.runtime->latency();
  ASSERT_TRUE(registry.write_file(latency, {record}));
  ASSERT_EQ(registry.read_records(latency).size(), 1u);
  {
    std::shared_lock upload(f.runtime->recordings()->maintenance_lock);
    EXPECT_EQ(delete_history(f.shell->capture_context).error(), "An upload is active; retry history deletion later.");
  }
  EXPECT_EQ(registry.read_records(latency).size(), 1u);
  EXPECT_TRUE(fs::exists(f.capture_dir(id)));
  EXPECT_TRUE(fs::exists(f.service_dir(id) / "audio"));

  f.shell->session.last_message = json::Value{{"state", "transcribing"}};
  EXPECT_EQ(delete_history(f.shell->capture_context).error(),
            "Stop recording and wait for transcription to finish before deleting history.");
  EXPECT_EQ(registry.read_records(latency).size(), 1u);
}

TEST(HistoryDeletionTest, SessionInProgressOnlyForTheBusyStates) {
  const struct {
    std::optional<json::Value> message;
    bool busy;
  } cases[] = {
      {std::nullopt, false},
      {json::Value{{"state", "saving"}}, true},
      {json::Value{{"state", "queued"}}, true},
      {json::Value{{"state", "capturing"}}, true},
      {json::Value{{"state", "requesting"}}, true},
      {json::Value{{"state", "transcribing"}}, true},
      {json::Value{{"state", "Capturing"}}, false},
      {json::Value{{"state", "idle"}}, false},
      {json::Value{{"state", "success"}}, false},
      {json::Value{{"state", 3}}, false},
      {json::Value{{"phase", "capturing"}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_in_progress(c.message), c.busy) << (c.message ? c.message->dump() : "none");
}

std::vector<std::string> quit_events(ShellFixture& f) {
  std::vector<std::string> out;
  for (const auto& e : f.window("main")->emitted())
    if (e.event == "quorin-quit") out.push_back(e.payload);
  return out;
}

TEST(QuitTest, ThePageAnswerFinishesTheCaptureAndEndsTheProgramOnce) {
  ShellFixture f;
  f.shell->quit.page_timeout = 10s;
  auto id = Uuid::generate_v4();
  ASSERT_TRUE(f.call("main", "capture_start", R"({"id":")" + id.str() + R"(","language":"en"})").ok);
  f.desktop.sim_audio().feed_samples(std::vector<std::int16_t>(1600, 900));
  request_quit(f.shell->quit_context);
  request_quit(f.shell->quit_context);
  EXPECT_EQ(quit_events(f), std::vector<std::string>{"null"});
  EXPECT_EQ(f.call("main", "capture_start", R"({"id":")" + Uuid::generate_v4().str() + R"(","language":"en"})").value,
            "Capture is disabled during a probe or shutdown.");
  EXPECT_EQ(f.call("main", "quit_ready").value, "null");
  EXPECT_EQ(f.desktop.exit_code(), 0);
  // The capture is closed on disk, whole, and no longer marked as being recorded.
  auto saved = storage::load_recording(f.shell->recorder.store(), id, false);
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ((*saved)->capture_state, storage::kComplete);
  EXPECT_EQ(fs::file_size(f.shell->recorder.store().root / id.str() / "audio.wav"), (*saved)->byte_length);
}

TEST(QuitTest, WithoutAnAnswerTheFallbackEndsTheProgram) {
  ShellFixture f;
  f.shell->quit.page_timeout = 20ms;
  EXPECT_EQ(f.call("main", "request_quit_command").value, "null");
  EXPECT_TRUE(eventually([&] { return f.desktop.exit_code().has_value(); }));
  EXPECT_EQ(f.desktop.exit_code(), 0);
  EXPECT_EQ(f.call("overlay", "quit_ready").value, "Untrusted document.");
}

TEST(QuitTest, ARecorderThatCannotConfirmAbandonsTheQuitAndShowsTheWindow) {
  ShellFixture f;
  f.shell->quit.page_timeout = 100ms;  // the fallback abandons as well
  (void)f.shell->recorder.stop();
  f.shell->recorder = RecorderHandle();  // gone: "Native recorder is unavailable."
  f.window("main")->hide();
  request_quit(f.shell->quit_context);
  EXPECT_EQ(f.call("main", "quit_ready").value, "null");
  EXPECT_FALSE(f.desktop.exit_code());
  EXPECT_FALSE(f.shell->quitting->load());
  EXPECT_TRUE(f.window("main")->visible());
  // Nothing in progress: the answer does nothing; a new request starts a new hand-shake.
  EXPECT_EQ(f.call("main", "quit_ready").value, "null");
  request_quit(f.shell->quit_context);
  EXPECT_EQ(quit_events(f).size(), 2u);
}

}  // namespace
}  // namespace quorin::desktop::testing
