// History deletion: what goes, what stays, and the refusals that leave the whole history in place.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <shared_mutex>

#include "jobs/batch_store.h"
#include "jobs/job_loading.h"
#include "jobs/recording_deletion.h"
#include "jobs/routes.h"
#include "latency/registry.h"
#include "recordings/fault_points.h"
#include "recordings/store.h"
#include "runtime_support.h"
#include "service/service.h"
#include "writing/modes/records/document.h"

namespace quorin::api {
namespace {

using testing::RuntimeFixture;
namespace fs = std::filesystem;

struct HistoryFixture : RuntimeFixture {
  HistoryFixture() { open(); }
  Response delete_history() {
    Request req(http::verb::delete_, "/api/v1/history");
    return history_deletion_handler(source())(req);
  }
  // A finished job, a running batch's document and latency records to lose.
  Uuid finished_job() {
    auto job = admit(add_recording());
    EXPECT_TRUE(pass());
    EXPECT_FALSE(runtime->latency().read_records(data() / "latency.json").empty());
    return job.id;
  }
  void expect_history_kept(const Uuid& job) {
    EXPECT_EQ(stored(job).status.state, JobStatus::State::succeeded);
    EXPECT_FALSE(runtime->latency().read_records(data() / "latency.json").empty());
    EXPECT_FALSE(fs::is_empty(data() / "recordings"));
  }
};

// A whole batch document with one item per (recording, item state).
Batch make_batch(const Uuid& id, const char* state, std::uint64_t created = 1,
                 std::vector<std::pair<Uuid, const char*>> items = {}) {
  Batch b;
  b.id = id;
  b.created_at_ms = created;
  b.state = state;
  b.request.id = id;
  b.request.options = testing::make_request().options;
  b.execution_identity = {{"custom_models", json::Value::array()}, {"prompt_version", 4}};
  for (const auto& [recording, item_state] : items) {
    BatchSource source{recording, std::nullopt, std::nullopt};
    b.request.sources.push_back(source);
    BatchItem item;
    item.source = source;
    item.state = item_state;
    b.items.push_back(item);
  }
  b.provider_model = "openai / gpt-4o-transcribe";
  return b;
}
std::string batch_document(const Uuid& id, const char* state, std::uint64_t created = 1) {
  return make_batch(id, state, created).serialize();
}

TEST(HistoryDeletionTest, EmptyHistoryAnswersZeroAndRecreatesThePreviews) {
  HistoryFixture f;
  fs::remove_all(f.data() / "previews");
  fs::create_directories(f.data() / "previews");
  testing::write_bytes(f.data() / "previews" / "p.pcm", "x");
  auto r = f.delete_history();
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"deleted_jobs":0,"deleted_recordings":0})");
  EXPECT_TRUE(fs::is_directory(f.data() / "previews"));
  EXPECT_TRUE(fs::is_empty(f.data() / "previews"));
}

TEST(HistoryDeletionTest, RemovesTheHistoryAndLeavesEverythingElse) {
  HistoryFixture f;
  auto job = f.finished_job();
  auto failed = f.admit(f.add_recording());
  ASSERT_TRUE(cancel_job_retries(*f.runtime->jobs(), failed.id));
  auto recordings = f.data() / "recordings";
  // An interrupted upload beside its recording counts once; an upper-case folder name is an id too.
  auto interrupted = Uuid::generate_v4();
  fs::create_directories(recordings / interrupted.str());
  fs::create_directories(recordings / (interrupted.str() + ".uploading"));
  auto upper = Uuid::generate_v4().str();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  fs::create_directories(recordings / upper);
  // Survivors: a file and a link named by ids, and a folder of another name.
  auto file_id = Uuid::generate_v4().str();
  testing::write_bytes(recordings / file_id, "x");
  auto link_id = Uuid::generate_v4().str();
  fs::create_directory_symlink(f.dir.path(), recordings / link_id);
  fs::create_directories(recordings / "notes");
  // A planned batch goes; the mode settings stay, the captures and per-job folders go.
  auto batch = Uuid::generate_v4();
  testing::write_bytes(f.data() / "batches" / (batch.str() + ".json"), batch_document(batch, "planned"));
  testing::write_bytes(f.modes() / "settings.json", "{}");
  testing::write_bytes(f.modes() / "captures" / "a.json", "{}");
  fs::create_directories(f.modes() / Uuid::generate_v4().str());

  auto r = f.delete_history();
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, R"({"deleted_jobs":2,"deleted_recordings":4})");
  EXPECT_EQ(r.headers.count("retry-after"), 0u);
  EXPECT_EQ(testing::folder_names(recordings), (std::set<std::string>{file_id, link_id, "notes"}));
  EXPECT_TRUE(fs::exists(f.dir.path()));  // the link was not followed
  EXPECT_TRUE(testing::folder_names(f.data() / "jobs").empty());
  EXPECT_TRUE(testing::folder_names(f.data() / "batches").empty());
  EXPECT_EQ(testing::folder_names(f.modes()), std::set<std::string>{"settings.json"});
  EXPECT_TRUE(f.runtime->latency().read_records(f.data() / "latency.json").empty());
  EXPECT_EQ(f.provider->forgotten.load(), 1);
  EXPECT_EQ(f.mode_store->drafts_discarded, 1);
  EXPECT_EQ(ensure_job_exists(*f.runtime->jobs(), job).error().code, ErrorCode::recording_not_found);
  // Followers of the change log reload; the job store reads the emptied folder again.
  EXPECT_FALSE(job_changes_since(*f.runtime->jobs(), job_change_cursor(*f.runtime->jobs()) - 1));
  EXPECT_TRUE(collect_jobs(*f.runtime->jobs()).value().empty());
}

TEST(HistoryDeletionTest, RefusalsLeaveTheWholeHistory) {
  HistoryFixture f;
  auto job = f.finished_job();
  struct Case {
    const char* name;
    std::function<std::function<void()>()> hold;  // takes the guard, answers its release
    unsigned status;
    ErrorCode code;
    const char* message;
  } cases[] = {
      {"running batch",
       [&] {
         auto store = f.runtime->batch_store().value();
         store->active_run = Uuid::generate_v4();
         return std::function<void()>([store] { store->active_run.reset(); });
       },
       429, ErrorCode::rate_limited, "Cancel or finish historical processing before deleting its sources."},
      {"mode operation",
       [&] {
         f.mode_store->operation_running = true;
         return std::function<void()>([&] { f.mode_store->operation_running = false; });
       },
       503, ErrorCode::provider_unavailable, "Wait for text processing to finish before deleting history."},
      {"live preview",
       [&] {
         auto permit = std::make_shared<TrySemaphore::Permit>(*f.local_speech.preview_gate.try_acquire());
         return std::function<void()>([permit] { permit->release(); });
       },
       409, ErrorCode::idempotency_conflict, "Wait for local preview inference to finish before deleting history."},
      {"queued job",
       [&] {
         auto queued = f.admit(f.add_recording());
         return std::function<void()>([&, id = queued.id] { ASSERT_TRUE(cancel_job_retries(*f.runtime->jobs(), id)); });
       },
       409, ErrorCode::idempotency_conflict, "Wait for transcription to finish before deleting history."},
      {"upload",
       [&] {
         auto lock = std::make_shared<std::shared_lock<RwLock>>(f.runtime->recordings()->maintenance_lock);
         return std::function<void()>([lock] { lock->unlock(); });
       },
       429, ErrorCode::rate_limited, "An upload is active; retry history deletion later."},
      {"recording store",
       [&] {
         f.runtime->recordings()->setup_lock.lock();
         return std::function<void()>([&] { f.runtime->recordings()->setup_lock.unlock(); });
       },
       409, ErrorCode::idempotency_conflict, "An audio upload is active; wait before deleting history."},
  };
  for (const auto& c : cases) {
    auto release = c.hold();
    auto r = f.delete_history();
    EXPECT_EQ(r.status, c.status) << c.name;
    auto doc = json::parse_strict(r.body).value();
    EXPECT_EQ(doc["api_version"], "1") << c.name;
    EXPECT_EQ(doc["error"]["code"], std::string(error_code_name(c.code))) << c.name;
    EXPECT_EQ(doc["error"]["message"], c.message) << c.name;
    EXPECT_EQ(r.header("retry-after"), "30") << c.name;
    // Nothing of the history is gone, the latency records included.
    f.expect_history_kept(job);
    EXPECT_EQ(f.mode_store->drafts_discarded, 0) << c.name;
    release();
  }
  EXPECT_EQ(f.delete_history().status, 200u);
}

TEST(HistoryDeletionTest, AnActiveRecordingInTheRuntimesEngineRefuses) {
  HistoryFixture f;
  testing::ScopedConfig folders(testing::Variables{{"QUORIN_DATA_DIR", f.data().string()},
                                                   {"QUORIN_STATE_DIR", (f.dir.path() / "State").string()}});
  auto context = service_context().value();
  f.runtime.reset();
  f.model_engine = [context] { return context->managed; };
  f.open();
  auto job = f.finished_job();
  context->managed->recording_started();
  auto r = f.delete_history();
  EXPECT_EQ(r.status, 400u);
  EXPECT_NE(r.body.find("Finish recording before changing, importing or deleting models."), std::string::npos);
  f.expect_history_kept(job);
  context->managed->recording_ended();
  {
    auto inference = context->managed->model_change_read_guard();
    ASSERT_TRUE(inference);
    EXPECT_EQ(f.delete_history().status, 409u);
  }
  EXPECT_EQ(f.delete_history().body, R"({"deleted_jobs":1,"deleted_recordings":1})");
}

// Three finished dictations, a batch of each kind, mode data and latency records; the first two
// are the ones a clearing names.
struct ClearingFixture : HistoryFixture {
  ClearingFixture() {
    for (auto& id : recordings) {
      id = add_recording();
      jobs.push_back(admit(id).id);
    }
    EXPECT_TRUE(pass());
    auto put_batch = [&](const Uuid& id, std::vector<Uuid> sources) {
      std::vector<std::pair<Uuid, const char*>> items;
      for (const auto& source : sources) items.emplace_back(source, "succeeded");
      testing::write_bytes(data() / "batches" / (id.str() + ".json"), make_batch(id, "planned", 1, items).serialize());
    };
    put_batch(only_named, {recordings[0], recordings[1]});
    put_batch(mixed, {recordings[0], recordings[2]});
    put_batch(untouched, {recordings[2]});
    testing::write_bytes(modes() / "captures" / (recordings[0].str() + ".json"), "{}");
    testing::write_bytes(modes() / "captures" / (recordings[2].str() + ".json"), "{}");
    for (const auto& job : jobs) testing::write_bytes(modes() / job.str() / "result.json", "{}");
    fs::create_directories(data() / "recordings" / (recordings[0].str() + ".uploading"));
  }
  std::vector<Uuid> named() const { return {recordings[0], recordings[1]}; }
  ApiResult<void> clear(bool history) { return clear_service_storage(*runtime, named(), history); }

  // Every file of the data and state folders with its bytes.
  std::map<fs::path, std::string> snapshot() const {
    runtime->latency().drain_writes();  // a finished job's latency record is still on its way
    std::map<fs::path, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) files[e.path()] = testing::read_bytes(e.path());
    return files;
  }
  // What the third dictation owns, which no clearing of the first two may change.
  void expect_third_intact(const std::map<fs::path, std::string>& before) const {
    auto now = snapshot();
    for (const auto& [path, bytes] : before) {
      if (path.string().find(recordings[2].str()) == std::string::npos &&
          path.string().find(jobs[2].str()) == std::string::npos)
        continue;
      ASSERT_TRUE(now.contains(path)) << path;
      EXPECT_EQ(now.at(path), bytes) << path;
    }
  }
  void expect_cleared_with_history() const {
    for (int i : {0, 1}) {
      EXPECT_FALSE(fs::exists(data() / "recordings" / recordings[i].str()));
      EXPECT_FALSE(fs::exists(data() / "jobs" / (jobs[i].str() + ".json")));
      EXPECT_FALSE(fs::exists(modes() / jobs[i].str()));
      EXPECT_FALSE(fs::exists(modes() / "captures" / (recordings[i].str() + ".json")));
    }
    EXPECT_FALSE(fs::exists(data() / "recordings" / (recordings[0].str() + ".uploading")));
    for (const auto& record : runtime->latency().read_records(data() / "latency.json"))
      EXPECT_EQ(record.recording_id, recordings[2]);
    EXPECT_FALSE(fs::exists(data() / "batches" / (only_named.str() + ".json")));
    auto mixed_doc = json::parse_strict(testing::read_bytes(data() / "batches" / (mixed.str() + ".json"))).value();
    EXPECT_EQ(mixed_doc["items"].size(), 1u);
    EXPECT_EQ(mixed_doc["items"][0]["source"]["recording_id"], recordings[2].str());
    EXPECT_EQ(mixed_doc["request"]["sources"].size(), 1u);
    EXPECT_EQ(mixed_doc["state"], "planned");
  }

  std::array<Uuid, 3> recordings;
  std::vector<Uuid> jobs;
  Uuid only_named = Uuid::generate_v4(), mixed = Uuid::generate_v4(), untouched = Uuid::generate_v4();
};

TEST(StorageClearingTest, AudioAndTranscriptsRemoveExactlyTheNamedRecordings) {
  ClearingFixture f;
  auto before = f.snapshot();
  auto untouched_doc = testing::read_bytes(f.data() / "batches" / (f.untouched.str() + ".json"));
  auto cursor = job_change_cursor(*f.runtime->jobs());
  ASSERT_TRUE(f.clear(true));
  f.expect_cleared_with_history();
  f.expect_third_intact(before);
  EXPECT_EQ(f.mode_store->drafts_discarded, 1);
  EXPECT_EQ(testing::read_bytes(f.data() / "batches" / (f.untouched.str() + ".json")), untouched_doc);
  EXPECT_GT(job_change_cursor(*f.runtime->jobs()), cursor);  // followers reread
  EXPECT_EQ(f.provider->forgotten.load(), 1);
  EXPECT_TRUE(ensure_job_exists(*f.runtime->jobs(), f.jobs[2]));
  EXPECT_FALSE(ensure_job_exists(*f.runtime->jobs(), f.jobs[0]));
  // Running it again passes over what is gone; an empty list touches nothing.
  EXPECT_TRUE(f.clear(true));
  EXPECT_TRUE(clear_service_storage(*f.runtime, {}, true));
  f.expect_third_intact(before);
}

TEST(StorageClearingTest, AudioOnlyKeepsRecordsJobsAndModeData) {
  ClearingFixture f;
  auto before = f.snapshot();
  std::vector<Uuid> ids{f.recordings[0], Uuid::generate_v4()};  // one the store does not know
  ASSERT_TRUE(clear_service_storage(*f.runtime, ids, false));
  EXPECT_EQ(f.mode_store->drafts_discarded, 1);
  auto cleared = load_stored_recording(*f.runtime->recordings(), f.recordings[0]).value();
  EXPECT_EQ(cleared.audio, AudioState::deleted());
  EXPECT_TRUE(fs::exists(f.data() / "jobs" / (f.jobs[0].str() + ".json")));
  EXPECT_TRUE(fs::exists(f.modes() / f.jobs[0].str()));
  EXPECT_TRUE(fs::exists(f.modes() / "captures" / (f.recordings[0].str() + ".json")));
  EXPECT_EQ(load_batch_records(f.data() / "batches", modes::read_profile_text).value().size(), 3u);
  EXPECT_EQ(load_stored_recording(*f.runtime->recordings(), f.recordings[1]).value().audio.kind,
            AudioState::Kind::saved);
  f.expect_third_intact(before);
}

TEST(StorageClearingTest, RefusalsAndForeignEntries) {
  ClearingFixture f;
  auto before = f.snapshot();
  // A batch run holds its sources.
  auto batches = f.runtime->batch_store().value();
  batches->active_run = Uuid::generate_v4();
  EXPECT_EQ(f.clear(true).error().message, "Cancel or finish historical processing before deleting its sources.");
  EXPECT_EQ(f.snapshot(), before);
  batches->active_run.reset();
  // A queued job of an unrelated recording refuses before anything goes.
  auto queued = f.admit(f.recordings[2]);
  auto refused = f.clear(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Wait for transcription to finish before clearing storage.");
  EXPECT_EQ(f.snapshot().size(), before.size() + 1);  // only the new job's file
  EXPECT_EQ(f.mode_store->drafts_discarded, 0);
  ASSERT_TRUE(cancel_job_retries(*f.runtime->jobs(), queued.id));

  // A recording folder replaced by a link is left alone, and so is what it points to.
  auto folder = f.data() / "recordings" / f.recordings[1].str();
  auto elsewhere = f.dir.path() / "elsewhere";
  fs::rename(folder, elsewhere);
  fs::create_directory_symlink(elsewhere, folder);
  refused = f.clear(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unexpected recording storage entry; retained history was not followed.");
  EXPECT_FALSE(refused.error().retryable);
  EXPECT_TRUE(fs::exists(elsewhere / "recording.json"));
  EXPECT_TRUE(fs::exists(f.data() / "jobs" / (f.jobs[1].str() + ".json")));
  fs::remove(folder);

  // A job's mode entry that is a plain file is refused after the recordings went.
  fs::remove_all(f.modes() / f.jobs[1].str());
  testing::write_bytes(f.modes() / f.jobs[1].str(), "x");
  refused = f.clear(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Mode storage is unavailable. Existing recordings and transcripts are retained.");
  EXPECT_TRUE(fs::exists(f.modes() / f.jobs[1].str()));
  fs::remove(f.modes() / f.jobs[1].str());
  ASSERT_TRUE(f.clear(true));
  f.expect_cleared_with_history();
}

constexpr int kStoppedChild = 42;
int g_clear_stop_at = 0;
int g_clear_seen = 0;

// A clearing stopped at each step in turn, as a kill would stop it: the next start reads every
// store, the third dictation is untouched, and clearing again finishes the work.
TEST(StorageClearingTest, StoppedAtEveryStepItLeavesReadableStoresAndFinishesWhenRunAgain) {
  for (bool history : {true, false}) {
    for (int step = 1;; ++step) {
      ClearingFixture f;
      auto before = f.snapshot();
      pid_t pid = ::fork();
      if (pid == 0) {
        g_clear_stop_at = step;
        fault::set_hook([](std::string_view) {
          if (++g_clear_seen == g_clear_stop_at) ::_exit(kStoppedChild);
        });
        ::_exit(f.clear(history) ? 0 : 1);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      int code = WEXITSTATUS(status);
      ASSERT_TRUE(code == 0 || code == kStoppedChild) << "step " << step << " exit " << code;

      auto trace = ::testing::Message() << (history ? "history" : "audio") << " step " << step;
      SCOPED_TRACE(trace);
      EXPECT_TRUE(recover_recording_folders(f.data() / "recordings"));
      EXPECT_TRUE(list_stored_recordings(f.data() / "recordings", f.clock));
      EXPECT_TRUE(load_job_records(f.data() / "jobs", f.clock));
      EXPECT_TRUE(load_batch_records(f.data() / "batches", modes::read_profile_text, f.clock));
      for (const auto& e : fs::recursive_directory_iterator(f.dir.path()))
        EXPECT_EQ(e.path().string().find(".damaged-"), std::string::npos) << e.path();
      f.expect_third_intact(before);

      f.runtime->jobs()->indexes.reset();  // the next start reads the job files afresh
      ASSERT_TRUE(f.clear(history));
      if (history) f.expect_cleared_with_history();
      f.expect_third_intact(before);
      if (code == 0) break;
    }
  }
}

TEST(BatchStoreTest, OpeningPausesInterruptedBatchesOnce) {
  RuntimeFixture f;
  f.open();
  auto batches = f.data() / "batches";
  EXPECT_FALSE(fs::exists(batches));
  auto running = Uuid::generate_v4();
  auto paused = Uuid::generate_v4();
  auto capitals = Uuid::generate_v4();
  std::array<Uuid, 3> sources{Uuid::generate_v4(), Uuid::generate_v4(), Uuid::generate_v4()};
  auto running_batch =
      make_batch(running, "running", 5, {{sources[0], "running"}, {sources[1], "succeeded"}, {sources[2], "running"}});
  running_batch.items[2].error = "old";
  testing::write_bytes(batches / (running.str() + ".json"), running_batch.serialize());
  testing::write_bytes(batches / (paused.str() + ".json"), batch_document(paused, "paused", 9));
  testing::write_bytes(batches / (capitals.str() + ".json"), batch_document(capitals, "Running", 7));
  testing::write_bytes(batches / "notes.txt", "not a batch");
  testing::write_bytes(batches / "other.JSON", "not a batch either");

  auto loaded = load_batch_records(batches, modes::read_profile_text).value();
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].id, paused);  // newest first
  EXPECT_EQ(loaded[2].id, running);

  auto store = f.runtime->batch_store();
  ASSERT_TRUE(store) << store.error().message;
  auto saved = testing::read_bytes(batches / (running.str() + ".json"));
  std::string message(kBatchInterruptedMessage);
  auto expected = running_batch;
  expected.state = "paused";
  for (auto i : {0, 2}) {
    expected.items[i].state = "interrupted";
    expected.items[i].error = message;
  }
  EXPECT_EQ(saved, expected.serialize());
  EXPECT_EQ(testing::read_bytes(batches / (paused.str() + ".json")), batch_document(paused, "paused", 9));
  EXPECT_EQ(testing::read_bytes(batches / (capitals.str() + ".json")), batch_document(capitals, "Running", 7));

  // Later uses answer the same store without touching the folder.
  fs::remove_all(batches);
  EXPECT_EQ(f.runtime->batch_store().value(), *store);
  EXPECT_FALSE(fs::exists(batches));
}

TEST(BatchStoreTest, ADamagedBatchIsSetAsideAndTheOthersLoad) {
  RuntimeFixture f;
  f.open();
  auto good = Uuid::generate_v4();
  testing::write_bytes(f.data() / "batches" / "broken.json", R"({"id":"nope"})");
  testing::write_bytes(f.data() / "batches" / (good.str() + ".json"), batch_document(good, "running"));
  auto store = f.runtime->batch_store();
  ASSERT_TRUE(store) << store.error().message;
  EXPECT_EQ(testing::folder_names(f.data() / "batches"),
            (std::set<std::string>{"broken.json.damaged-1700000000000", good.str() + ".json"}));
  EXPECT_NE(testing::read_bytes(f.data() / "batches" / (good.str() + ".json")).find(R"("state":"paused")"),
            std::string::npos);
}

}  // namespace
}  // namespace quorin::api
