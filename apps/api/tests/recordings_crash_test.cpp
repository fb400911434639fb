// Stops a child process at every step of an import, an upload and a deletion, then opens the
// store as the next start would: no recording is ever torn, and every stopped upload can go on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <thread>

#include "lib/store.h"
#include "recordings/fault_points.h"
#include "recordings/resume.h"
#include "recordings_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

constexpr int kStopped = 42;
int g_stop_at = 0;
int g_seen = 0;

void stop_here(std::string_view) {
  if (++g_seen == g_stop_at) ::_exit(kStopped);
}

// Runs `operation` in a child that dies at the `step`-th point; answers its exit status.
int run_child(int step, const std::function<bool()>& operation) {
  pid_t pid = ::fork();
  if (pid == 0) {
    g_stop_at = step;
    g_seen = 0;
    fault::set_hook(stop_here);
    ::_exit(operation() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the next start finds: either no recording, one still being uploaded, or a whole one.
enum class Found { nothing, uploading, saved };

Found reopen_and_check(RecordingStoreFixture& f, const Uuid& id, const std::string& audio) {
  EXPECT_TRUE(recover_recording_folders(f.root()));
  for (const auto& e : fs::recursive_directory_iterator(f.root()))
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
  auto listed = list_stored_recordings(f.root());
  EXPECT_TRUE(listed);
  auto loaded = load_stored_recording(*f.store, id);
  if (!loaded) {
    EXPECT_EQ(loaded.error().code, ErrorCode::recording_not_found);
    EXPECT_TRUE(listed->empty());
    return Found::nothing;
  }
  if (loaded->audio.kind == AudioState::Kind::uploading) {
    EXPECT_TRUE(fs::exists(f.staging(id) / "upload.json"));  // only resumable uploads survive a restart
    return Found::uploading;
  }
  EXPECT_EQ(loaded->audio, AudioState::saved());
  EXPECT_EQ(read_bytes(f.final_dir(id) / "audio"), audio);
  EXPECT_EQ(read_bytes(f.final_dir(id) / "extents.json"), extents_json(audio.size()));
  EXPECT_EQ(listed->size(), 1u);
  return Found::saved;
}

TEST(RecordingCrashTest, ImportStoppedAtEveryStep) {
  auto audio = testing::random_bytes(70000);
  int step = 1;
  for (;; ++step) {
    RecordingStoreFixture f;
    RecordingAudioSource source{metadata_for(audio.size()), f.dir / "capture/audio.wav",
                                PreparedAudioSource{f.dir / "capture/prepared.pcm", 320}};
    write_bytes(source.audio_path, audio);
    write_bytes(source.prepared->pcm_path, std::string(320, 'p'));
    int status = run_child(step, [&] { return import_native_recording(*f.store, source).has_value(); });
    ASSERT_TRUE(status == kStopped || status == 0) << status;
    Found found = reopen_and_check(f, source.metadata.id, audio);
    EXPECT_NE(found, Found::uploading);
    EXPECT_EQ(read_bytes(source.audio_path), audio);  // the capture is untouched
    if (status == 0) {
      EXPECT_EQ(found, Found::saved);
      break;
    }
    // The shell imports again, and succeeds.
    ASSERT_TRUE(import_native_recording(*f.store, source)) << step;
    EXPECT_EQ(reopen_and_check(f, source.metadata.id, audio), Found::saved);
  }
  EXPECT_GE(step, 8);
}

TEST(RecordingCrashTest, OneShotUploadStoppedAtEveryStep) {
  auto audio = testing::random_bytes(150000);
  int step = 1;
  for (;; ++step) {
    RecordingStoreFixture f;
    auto m = metadata_for(audio.size());
    int status = run_child(step, [&] {
      testing::StringSource body(audio, 65536);
      return ingest_recording(*f.store, m, body).has_value();
    });
    ASSERT_TRUE(status == kStopped || status == 0) << status;
    Found found = reopen_and_check(f, m.id, audio);
    EXPECT_NE(found, Found::uploading);
    if (status == 0) {
      EXPECT_EQ(found, Found::saved);
      break;
    }
    EXPECT_FALSE(fs::exists(f.staging(m.id)));
  }
  EXPECT_GE(step, 7);
}

TEST(RecordingCrashTest, ResumableUploadStoppedAtEveryStepThenResumed) {
  auto audio = testing::random_bytes(100000);
  int step = 1;
  for (;; ++step) {
    RecordingStoreFixture f;
    Identity identity{metadata_for(audio.size()), sha256_hex(audio)};
    const Uuid id = identity.metadata.id;
    auto client = [&](RecordingStore& store) {
      auto s = open_upload_session(store, identity);
      if (!s) return false;
      for (std::uint64_t at = s->offset; at < audio.size(); at += 40000) {
        auto next = append_upload_chunk(store, id, s->session_id, at, std::string_view(audio).substr(at, 40000));
        if (!next) return false;
      }
      return finish_upload(store, id, s->session_id).has_value();
    };
    int status = run_child(step, [&] { return client(*f.store); });
    ASSERT_TRUE(status == kStopped || status == 0) << status;
    Found found = reopen_and_check(f, id, audio);
    if (status == 0) {
      EXPECT_EQ(found, Found::saved);
      break;
    }
    // The client reopens after the restart and carries on from what the service reports.
    ASSERT_TRUE(client(*f.store)) << "stopped at step " << step;
    EXPECT_EQ(reopen_and_check(f, id, audio), Found::saved);
  }
  EXPECT_GE(step, 12);
}

TEST(RecordingCrashTest, DeletionStoppedAtEveryStep) {
  int step = 1;
  for (;; ++step) {
    RecordingStoreFixture f;
    auto m = metadata_for(5);
    RecordingAudioSource source{m, f.dir / "a.wav", std::nullopt};
    write_bytes(source.audio_path, "12345");
    ASSERT_TRUE(import_native_recording(*f.store, source));
    write_bytes(f.final_dir(m.id) / "audio.gemini-upload.json", "{}");
    int status = run_child(step, [&] { return delete_recording(*f.store, m.id).has_value(); });
    ASSERT_TRUE(status == kStopped || status == 0) << status;
    ASSERT_TRUE(recover_recording_folders(f.root()));
    // The record says deleted before anything goes, and the next start finishes the deletion.
    EXPECT_EQ(load_stored_recording(*f.store, m.id)->audio, AudioState::deleted());
    EXPECT_TRUE(list_stored_recordings(f.root())->empty());
    for (auto name : {"audio", "audio.gemini-upload.json"})
      EXPECT_FALSE(fs::exists(f.final_dir(m.id) / name)) << name << " after a stop at step " << step;
    ASSERT_TRUE(delete_recording(*f.store, m.id));
    EXPECT_FALSE(fs::exists(f.final_dir(m.id) / "audio"));
    EXPECT_FALSE(fs::exists(f.final_dir(m.id) / "audio.gemini-upload.json"));
    EXPECT_EQ(read_bytes(source.audio_path), "12345");
    if (status == 0) break;
  }
  EXPECT_GE(step, 5);
}

// Starts a deletion in a child and kills it after `delay` (never, when absent); answers how long
// the child lived after it began.
std::chrono::microseconds delete_in_child(RecordingStoreFixture& f, const Uuid& id,
                                          std::optional<std::chrono::microseconds> delay) {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    ::_exit(delete_recording(*f.store, id) ? 0 : 1);
  }
  ::close(ready[1]);
  char byte;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  auto began = std::chrono::steady_clock::now();
  if (delay) {
    std::this_thread::sleep_for(*delay);
    ::kill(pid, SIGKILL);
  }
  ::waitpid(pid, nullptr, 0);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
}

// Kills a deleting child at random moments, as a user's kill or a power cut would, and starts
// again: a record that says "deleted" never has audio beside it.
TEST(RecordingCrashTest, DeletionKilledAtRandomMomentsLeavesNoAudioBesideADeletedRecord) {
  std::mt19937 random(std::random_device{}());
  auto saved = [](RecordingStoreFixture& f) {
    auto m = metadata_for(200000);
    RecordingAudioSource source{m, f.dir / "a.wav", PreparedAudioSource{f.dir / "a.pcm", 320}};
    write_bytes(source.audio_path, testing::random_bytes(200000));
    write_bytes(source.prepared->pcm_path, std::string(320, 'p'));
    EXPECT_TRUE(import_native_recording(*f.store, source));
    return m.id;
  };
  // The kills land within the time a whole deletion takes on this machine. A busy machine slows
  // deletions down after that was measured: until a kill comes after the record, the time is
  // measured again every 25 trials (the longest counts) and the trials go on.
  std::chrono::microseconds whole{};
  int deleted = 0;
  for (int trial = 0; trial < 100 || (deleted == 0 && trial < 400); ++trial) {
    if (deleted == 0 && trial % 25 == 0) {
      RecordingStoreFixture f;
      whole = std::max(whole, delete_in_child(f, saved(f), std::nullopt));
    }
    RecordingStoreFixture f;
    auto id = saved(f);
    auto delay = std::chrono::microseconds(std::uniform_int_distribution<std::int64_t>(0, whole.count())(random));
    delete_in_child(f, id, delay);
    ASSERT_TRUE(recover_recording_folders(f.root()));
    auto loaded = load_stored_recording(*f.store, id);
    ASSERT_TRUE(loaded);
    if (loaded->audio != AudioState::deleted()) continue;
    ++deleted;
    for (auto name : {"audio", "prepared.pcm", "prepared.json"})
      EXPECT_FALSE(fs::exists(f.final_dir(id) / name)) << name << " in trial " << trial;
  }
  EXPECT_GT(deleted, 0) << "no kill came after the record was written; a whole deletion took " << whole.count()
                        << " us";
}

}  // namespace
}  // namespace quorin::api
