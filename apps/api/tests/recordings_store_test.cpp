// Loading, listing, importing, opening for transcription and deleting recordings, and the
// recovery of the recordings root when the store opens.
#include <gtest/gtest.h>

#include <quorin/platform/file_io.h>

#include <mutex>
#include <shared_mutex>

#include "lib/store.h"
#include "recordings_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

void put_record(const fs::path& folder, const Recording& r) {
  fs::create_directories(folder);
  write_bytes(folder / "recording.json", to_json_text(r));
}

Recording saved_recording(std::uint64_t length, std::uint64_t created = 1) {
  auto m = metadata_for(length);
  m.created_at_ms = created;
  return Recording{m, RecordingStorage::self_hosted_server, AudioState::saved()};
}

TEST(RecordingLoadTest, StagedRecordingReportsTheLiveByteCount) {
  RecordingStoreFixture f;
  auto r = saved_recording(5000);
  r.audio = AudioState::uploading(0);
  auto id = r.metadata.id;
  put_record(f.staging(id), r);
  write_bytes(f.staging(id) / "audio", std::string(1000, 'a'));
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 1000},     {R"({"offset":600})", 600}, {R"({"offset":5000})", 1000}, {R"({"offset":-1})", 0},
      {R"({"offset":2.5})", 0}, {R"({"offset":"600"})", 0}, {R"({"other":1})", 0},        {"not json", 1000},
  };
  for (const auto& [journal, expected] : cases) {
    fs::remove(f.staging(id) / "upload.json");
    if (journal) write_bytes(f.staging(id) / "upload.json", *journal);
    auto loaded = load_stored_recording(f.root(), id);
    ASSERT_TRUE(loaded) << journal.value_or("none");
    EXPECT_EQ(loaded->audio, AudioState::uploading(expected)) << journal.value_or("none");
  }
  fs::remove(f.staging(id) / "audio");
  fs::remove(f.staging(id) / "upload.json");
  EXPECT_EQ(load_stored_recording(f.root(), id)->audio, AudioState::uploading(0));
}

TEST(RecordingLoadTest, OwnFolderWinsAndMissingOrDamagedRecordsAreErrors) {
  RecordingStoreFixture f;
  auto r = saved_recording(10);
  auto id = r.metadata.id;
  put_record(f.final_dir(id), r);
  auto staged = r;
  staged.audio = AudioState::uploading(0);
  put_record(f.staging(id), staged);
  EXPECT_EQ(load_stored_recording(f.root(), id), r);

  write_bytes(f.final_dir(id) / "recording.json", "{");
  auto damaged = load_stored_recording(f.root(), id);
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().code, ErrorCode::storage_failed);
  EXPECT_EQ(damaged.error().message, kStorageFailedMessage);

  auto unknown = load_stored_recording(f.root(), Uuid::generate_v4());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), ApiError::permanent(ErrorCode::recording_not_found, "Recording was not found."));
}

TEST(RecordingListTest, SavedOnlyNewestFirstAndDamagedRecordsSetAside) {
  RecordingStoreFixture f;
  auto old_one = saved_recording(1, 100), new_one = saved_recording(1, 300), same_a = saved_recording(1, 200);
  for (const auto& r : {old_one, new_one, same_a}) put_record(f.final_dir(r.metadata.id), r);
  auto deleted = saved_recording(1, 400);
  deleted.audio = AudioState::deleted();
  put_record(f.final_dir(deleted.metadata.id), deleted);
  auto staged = saved_recording(1, 500);
  staged.audio = AudioState::uploading(0);
  put_record(f.staging(staged.metadata.id), staged);
  write_bytes(f.root() / "notes.txt", "x");
  fs::create_directories(f.root() / "not-a-uuid");
  // Folders that break a listing for everyone: a damaged record and one without any record.
  auto damaged_id = Uuid::generate_v4();
  write_bytes(f.final_dir(damaged_id) / "recording.json", R"({"metadata":1})");
  fs::create_directories(f.final_dir(Uuid::generate_v4()));

  auto list = list_stored_recordings(f.root(), f.clock);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], new_one);
  EXPECT_EQ((*list)[1], same_a);
  EXPECT_EQ((*list)[2], old_one);
  EXPECT_FALSE(fs::exists(f.final_dir(damaged_id) / "recording.json"));
  EXPECT_EQ(read_bytes(f.final_dir(damaged_id) / ("recording.json.damaged-" + std::to_string(f.clock.now_ms()))),
            R"({"metadata":1})");

  auto missing = list_stored_recordings(f.root() / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::storage_failed);
}

TEST(RecordingRecoveryTest, StagingWithoutJournalGoesAndTemporaryFilesAreSwept) {
  RecordingStoreFixture f;
  auto one_shot = Uuid::generate_v4(), resumable = Uuid::generate_v4(), saved = Uuid::generate_v4();
  write_bytes(f.staging(one_shot) / "audio", "partial");
  write_bytes(f.staging(resumable) / "upload.json", "{}");
  write_bytes(f.staging(resumable) / ("upload." + Uuid::generate_v4().str() + ".tmp"), "");
  write_bytes(f.final_dir(saved) / "recording.json", "{}");
  std::string tmp = "recording." + Uuid::generate_v4().str() + ".tmp";
  write_bytes(f.final_dir(saved) / tmp, "{");
  write_bytes(f.final_dir(saved) / "notes.tmp", "kept");
  std::string working = ".cloud-" + Uuid::generate_v4().str() + ".pcm";  // a killed provider call's copy
  write_bytes(f.final_dir(saved) / working, "pcm");
  write_bytes(f.final_dir(saved) / ".cloud-notes.pcm", "kept");
  ASSERT_TRUE(recover_recording_folders(f.root()));
  EXPECT_FALSE(fs::exists(f.staging(one_shot)));
  EXPECT_TRUE(fs::exists(f.staging(resumable) / "upload.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(f.staging(resumable)), {}), 1);
  EXPECT_FALSE(fs::exists(f.final_dir(saved) / tmp));
  EXPECT_TRUE(fs::exists(f.final_dir(saved) / "notes.tmp"));
  EXPECT_FALSE(fs::exists(f.final_dir(saved) / working));
  EXPECT_TRUE(fs::exists(f.final_dir(saved) / ".cloud-notes.pcm"));
}

struct Capture {
  fs::path audio, pcm;
  RecordingAudioSource source;
};

Capture make_capture(const fs::path& dir, std::uint64_t audio_bytes, std::optional<std::uint64_t> pcm_bytes,
                     std::uint64_t pcm_file_bytes = 0) {
  Capture c;
  c.audio = dir / "audio.wav";
  c.pcm = dir / "prepared.pcm";
  write_bytes(c.audio, testing::random_bytes(audio_bytes));
  write_bytes(c.pcm, std::string(pcm_file_bytes, 'p'));
  c.source.metadata = metadata_for(audio_bytes);
  c.source.audio_path = c.audio;
  if (pcm_bytes) c.source.prepared = PreparedAudioSource{c.pcm, *pcm_bytes};
  return c;
}

TEST(RecordingImportTest, PlacesAudioExtentsAndRecordByOneRename) {
  RecordingStoreFixture f;
  std::vector<std::string> marks;
  f.store->latency_mark = [&](const Uuid&, std::string_view m) { marks.emplace_back(m); };
  auto c = make_capture(f.dir / "capture", 65537, std::nullopt);
  auto r = import_native_recording(*f.store, c.source);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (Recording{c.source.metadata, RecordingStorage::self_hosted_server, AudioState::saved()}));
  auto dir = f.final_dir(c.source.metadata.id);
  EXPECT_EQ(read_bytes(dir / "audio"), read_bytes(c.audio));
  EXPECT_EQ(fs::hard_link_count(c.audio), 2u);  // linked, not copied
  EXPECT_EQ(read_bytes(dir / "extents.json"), extents_json(65537));
  EXPECT_EQ(read_bytes(dir / "recording.json"), to_json_text(*r));
  EXPECT_FALSE(fs::exists(dir / "prepared.pcm"));
  EXPECT_FALSE(fs::exists(f.staging(c.source.metadata.id)));
  EXPECT_EQ(marks, (std::vector<std::string>{"import_budget_requested", "import_budget_acquired"}));
  EXPECT_FALSE(f.budget->is_reserved(f.staging(c.source.metadata.id)));

  // The same capture again: the stored record, nothing written, no marks.
  marks.clear();
  auto again = import_native_recording(*f.store, c.source);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
  EXPECT_TRUE(marks.empty());
  auto other = c.source;
  other.metadata.duration_ms += 1;
  auto conflict = import_native_recording(*f.store, other);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), ApiError::permanent(ErrorCode::idempotency_conflict,
                                                  "Saved recording ID already exists with different metadata."));
}

TEST(RecordingImportTest, PreparedCopyOnlyWhenUsable) {
  struct Case {
    std::optional<std::uint64_t> pcm_bytes;
    std::uint64_t file_bytes;
    bool placed;
  };
  const Case cases[] = {{320, 320, true}, {321, 321, false}, {0, 0, false}, {320, 322, false}, {320, 318, false}};
  for (const auto& c : cases) {
    RecordingStoreFixture f;
    auto capture = make_capture(f.dir / "capture", 100, c.pcm_bytes, c.file_bytes);
    ASSERT_TRUE(import_native_recording(*f.store, capture.source));
    auto dir = f.final_dir(capture.source.metadata.id);
    EXPECT_EQ(fs::exists(dir / "prepared.pcm"), c.placed) << *c.pcm_bytes << "/" << c.file_bytes;
    if (c.placed) {
      EXPECT_EQ(read_bytes(dir / "prepared.json"), "320");
    }
    auto prepared = load_prepared_audio(*f.store, capture.source.metadata.id);
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->prepared.has_value(), c.placed);
  }
}

TEST(RecordingImportTest, RefusalsLeaveNothingBehind) {
  RecordingStoreFixture f;
  auto c = make_capture(f.dir / "capture", 100, std::nullopt);
  auto source = c.source;
  source.metadata.byte_length = 101;
  auto short_audio = import_native_recording(*f.store, source);
  ASSERT_FALSE(short_audio);
  EXPECT_EQ(short_audio.error(),
            ApiError::transient(ErrorCode::audio_not_saved, "Native audio is incomplete; the source is retained."));
  EXPECT_FALSE(fs::exists(f.staging(source.metadata.id)));
  EXPECT_FALSE(f.budget->is_reserved(f.staging(source.metadata.id)));

  source = c.source;
  source.audio_path = f.dir / "missing.wav";
  EXPECT_EQ(import_native_recording(*f.store, source).error().code, ErrorCode::storage_failed);

  source = c.source;
  source.metadata.capture_state = CaptureState::capturing;
  EXPECT_EQ(import_native_recording(*f.store, source).error().message, kInvalidMetadataMessage);

  {
    std::shared_lock upload(f.store->maintenance_lock);
    auto busy = import_native_recording(*f.store, c.source);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(), ApiError::transient(ErrorCode::rate_limited,
                                                "An upload is active; retry importing retained native audio."));
  }
  // A staging folder left by a stop is replaced, and the capture's files are untouched throughout.
  write_bytes(f.staging(c.source.metadata.id) / "audio", "old");
  ASSERT_TRUE(import_native_recording(*f.store, c.source));
  EXPECT_EQ(read_bytes(c.audio).size(), 100u);
}

TEST(RecordingImportTest, CopiesWhenTheCaptureIsOnAnotherVolume) {
  fs::path shm = "/dev/shm";
  RecordingStoreFixture f;
  auto a = platform::path_info(shm), b = platform::path_info(f.dir.path());
  if (!a || !b || a->device == b->device) GTEST_SKIP() << "no second volume";
  fs::path capture_dir = shm / ("quorin-capture-" + Uuid::generate_v4().str());
  auto c = make_capture(capture_dir, 5000, std::nullopt);
  auto r = import_native_recording(*f.store, c.source);
  std::error_code ec;
  auto original = read_bytes(c.audio);
  fs::remove_all(capture_dir, ec);
  ASSERT_TRUE(r);
  auto placed = f.final_dir(c.source.metadata.id) / "audio";
  EXPECT_EQ(read_bytes(placed), original);
  EXPECT_EQ(fs::hard_link_count(placed), 1u);
}

TEST(RecordingPreparedTest, PreparedJsonForms) {
  const std::pair<std::string, bool> cases[] = {
      {"320000", true},   {" 320000\r\n", true}, {"320001", false},     {"0", false},
      {"-320000", false}, {"320000.0", false},   {"\"320000\"", false}, {"", false},
  };
  for (const auto& [text, usable] : cases) {
    RecordingStoreFixture f;
    auto r = saved_recording(10);
    auto dir = f.final_dir(r.metadata.id);
    put_record(dir, r);
    write_bytes(dir / "audio", std::string(10, 'a'));
    write_bytes(dir / "prepared.json", text);
    write_bytes(dir / "prepared.pcm", std::string(320000, 'p'));
    auto loaded = load_prepared_audio(*f.store, r.metadata.id);
    ASSERT_TRUE(loaded) << text;
    EXPECT_EQ(loaded->prepared.has_value(), usable) << text;
    if (usable) {
      EXPECT_EQ(*loaded->prepared, (PreparedAudioSource{dir / "prepared.pcm", 320000}));
    }
    EXPECT_EQ(loaded->audio_path, dir / "audio");
  }
}

TEST(RecordingDeleteTest, KeepsTheRecordSayingDeletedAndRemovesAudio) {
  RecordingStoreFixture f;
  auto r = saved_recording(10);
  auto id = r.metadata.id;
  auto dir = f.final_dir(id);
  put_record(dir, r);
  for (auto name :
       {"audio", "prepared.pcm", "prepared.json", "audio.gemini-upload.json", "extents.json", "upload.json"})
    write_bytes(dir / name, "x");
  for (auto purpose : {"cloud", "trim"}) write_bytes(working_file_path(dir, purpose), "pcm");
  ASSERT_TRUE(delete_recording(*f.store, id));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"recording.json", "extents.json", "upload.json"}));
  EXPECT_EQ(load_stored_recording(*f.store, id)->audio, AudioState::deleted());
  ASSERT_TRUE(delete_recording(*f.store, id));  // twice is fine
  auto not_saved = load_prepared_audio(*f.store, id);
  ASSERT_FALSE(not_saved);
  EXPECT_EQ(not_saved.error(), ApiError::permanent(ErrorCode::audio_not_saved, std::string(kAudioNotSavedMessage)));
  EXPECT_FALSE(list_stored_recordings(f.root())->size());
  // The id stays taken.
  RecordingAudioSource source{r.metadata, f.dir / "x.wav", std::nullopt};
  write_bytes(source.audio_path, std::string(10, 'a'));
  EXPECT_EQ(import_native_recording(*f.store, source).error().code, ErrorCode::idempotency_conflict);
}

TEST(RecordingDeleteTest, StagedRecordingUnknownIdAndBusyStore) {
  RecordingStoreFixture f;
  auto r = saved_recording(10);
  r.audio = AudioState::uploading(0);
  auto id = r.metadata.id;
  put_record(f.staging(id), r);
  write_bytes(f.staging(id) / "audio", "abc");
  EXPECT_EQ(load_prepared_audio(*f.store, id).error().code, ErrorCode::audio_not_saved);
  ASSERT_TRUE(delete_recording(*f.store, id));
  EXPECT_FALSE(fs::exists(f.staging(id)));
  EXPECT_EQ(read_bytes(f.final_dir(id) / "recording.json"),
            to_json_text(Recording{r.metadata, r.storage, AudioState::deleted()}));

  auto unknown = Uuid::generate_v4();
  EXPECT_EQ(delete_recording(*f.store, unknown).error().code, ErrorCode::recording_not_found);
  EXPECT_FALSE(fs::exists(f.final_dir(unknown)));

  std::shared_lock upload(f.store->maintenance_lock);
  EXPECT_EQ(delete_recording(*f.store, id).error(),
            ApiError::transient(ErrorCode::rate_limited, "An upload is active; retry deletion later."));
}

TEST(RecordingPreparedTest, SavedRecordWithoutAudioIsNotSaved) {
  RecordingStoreFixture f;
  auto r = saved_recording(10);
  put_record(f.final_dir(r.metadata.id), r);
  auto e = load_prepared_audio(*f.store, r.metadata.id);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().code, ErrorCode::audio_not_saved);
  EXPECT_FALSE(e.error().retryable);
}

}  // namespace
}  // namespace quorin::api
