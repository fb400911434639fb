// Reading captures: listing, the committed prepared copy, the preview and the streamed export.
#include "quorin/audio/wav.h"
#include "storage_test_support.h"

namespace quorin::desktop::storage::testing {
namespace {

std::string stream_all(CaptureAudioStream& stream, std::size_t piece) {
  std::string out, buffer(piece, '\0');
  for (;;) {
    auto n = stream.read(buffer);
    EXPECT_TRUE(n);
    if (!n || *n == 0) return out;
    out.append(buffer.data(), *n);
  }
}

TEST_F(CaptureStoreTest, ListingSkipsWhatIsNotACaptureAndSortsNewestFirst) {
  clock_.set_wall(300);
  create_finished(kFirst);
  clock_.set_wall(100);
  create_finished(kSecond, "he", true);
  clock_.set_wall(300);
  auto running = *create_recording(store(), kThird, "mixed", 16000, 1, clock_);

  Uuid cut = kFirst, unreadable = kFirst, empty_folder = kFirst;
  cut.bytes[0] = 1;
  unreadable.bytes[0] = 2;
  empty_folder.bytes[0] = 3;
  { auto files = *create_recording(store(), cut, "en", 16000, 1, clock_); }
  { auto files = *create_recording(store(), unreadable, "en", 16000, 1, clock_); }
  write_text(folder(unreadable) / "recording.json", "{\"id\":");
  fs::create_directory(folder(empty_folder));
  fs::create_directory(store().root / "not-a-capture");
  write_text(store().root / "microphone.json", "{}");
  // A folder named in another UUID form counts as an id but is not found under its canonical name.
  Uuid braced = kFirst;
  braced.bytes[0] = 4;
  fs::create_directory(store().root / ("{" + braced.str() + "}"));
  write_text(store().root / ("{" + braced.str() + "}") / "recording.json",
             read_text(folder(kFirst) / "recording.json"));

  std::vector<Uuid> asked;
  auto recorder = [&](const Uuid& id) -> StoreResult<std::optional<Recording>> {
    asked.push_back(id);
    if (id == kThird) return load_recording(store(), id, true);  // the running capture
    if (id == cut) return load_recording(store(), id, false);
    return std::unexpected(std::string("Recorder unavailable."));
  };
  auto listed = list_recordings(store(), recorder);
  ASSERT_TRUE(listed);
  std::vector<std::pair<Uuid, std::string>> got;
  for (const auto& r : *listed) got.emplace_back(r.id, r.capture_state);
  // Ties on created_at_ms keep the enumeration order, so compare as sets within a time.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(listed->back().id, kSecond);
  std::set<Uuid> newest;
  for (int i = 0; i < 3; ++i) newest.insert(got[std::size_t(i)].first);
  EXPECT_EQ(newest, (std::set<Uuid>{kFirst, kThird, cut}));
  EXPECT_EQ(record(cut).capture_state, "interrupted");
  EXPECT_EQ(record(kThird).capture_state, "capturing");
  // The capture with the damaged record is set aside whole, its audio with it, out of the way of
  // later listings; deleting every dictation reaches it.
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(store().root))
    if (e.path().filename().string().starts_with(unreadable.str() + ".damaged-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text(aside[0] / "recording.json"), "{\"id\":");
  EXPECT_FALSE(fs::exists(folder(unreadable)));
  EXPECT_EQ(std::set<Uuid>(asked.begin(), asked.end()), (std::set<Uuid>{kThird, cut}));

  // The ids come from folder names alone.
  auto ids = list_recording_ids(store());
  ASSERT_TRUE(ids);
  EXPECT_EQ(std::set<Uuid>(ids->begin(), ids->end()),
            (std::set<Uuid>{kFirst, kSecond, kThird, cut, empty_folder, braced}));
  EXPECT_EQ(ids->size(), 6u);

  // Only folders set aside go; a link of that name is left alone.
  fs::create_directory_symlink(folder(kFirst), store().root / (kSecond.str() + ".damaged-1"));
  ASSERT_TRUE(remove_set_aside_captures(store()));
  EXPECT_FALSE(fs::exists(aside[0]));
  EXPECT_TRUE(fs::is_symlink(store().root / (kSecond.str() + ".damaged-1")));
  EXPECT_TRUE(fs::exists(folder(kFirst) / "recording.json"));

  auto gone = list_recordings(CaptureStore{dir_.path() / "absent"}, recorder);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Recording storage failed; saved audio is retained.");
}

TEST_F(CaptureStoreTest, ListingOrderIsStableForEqualTimes) {
  for (std::uint8_t i = 0; i < 6; ++i) {
    Uuid id = kFirst;
    id.bytes[0] = i;
    create_finished(id);
  }
  auto ids = list_recording_ids(store());
  auto listed = list_recordings(store(), [](const Uuid&) { return StoreResult<std::optional<Recording>>(); });
  ASSERT_TRUE(ids && listed);
  ASSERT_EQ(listed->size(), ids->size());
  for (std::size_t i = 0; i < ids->size(); ++i) EXPECT_EQ((*listed)[i].id, (*ids)[i]);
}

TEST(PreparedCommitTest, StampMustMatchTheRecordAndTheFile) {
  Recording capturing;
  capturing.byte_length = 1080;
  Recording finished = capturing;
  finished.capture_state = "complete";
  struct Case {
    const char* name;
    PreparedStamp stamp;
    const Recording* record;
    std::uint64_t file_size;
    bool committed;
  };
  const Case cases[] = {
      {"while capturing", {1080, 300, false}, &capturing, 300, true},
      {"finished and complete", {1080, 300, true}, &finished, 400, true},
      {"another commit's stamp", {1000, 300, false}, &capturing, 300, false},
      {"no samples", {1080, 0, false}, &capturing, 300, false},
      {"odd bytes", {1080, 301, false}, &capturing, 301, false},
      {"finished but not complete", {1080, 300, false}, &finished, 300, false},
      {"file shorter than the stamp", {1080, 300, false}, &capturing, 298, false},
  };
  for (const auto& c : cases) EXPECT_EQ(prepared_is_committed(c.stamp, *c.record, c.file_size), c.committed) << c.name;
}

TEST_F(CaptureStoreTest, PreparedCopyForPreviewFollowsTheStamp) {
  auto files = create(kFirst);
  Recording empty = record(kFirst);
  EXPECT_FALSE(read_prepared_for_preview(store(), kFirst, empty));  // stamp 80 never matches 0
  ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2)));
  ASSERT_TRUE(write_recording_metadata(files));
  auto live = read_prepared_for_preview(store(), kFirst, record(kFirst));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->pcm_path, folder(kFirst) / "prepared.pcm");
  EXPECT_EQ(live->pcm_bytes, 2u * 1590);
  fs::resize_file(folder(kFirst) / "prepared.pcm", 100);
  EXPECT_FALSE(read_prepared_for_preview(store(), kFirst, record(kFirst)));
  write_text(folder(kFirst) / "prepared.json", "not json");
  EXPECT_FALSE(read_prepared_for_preview(store(), kFirst, record(kFirst)));
  EXPECT_FALSE(read_prepared_for_preview(store(), kSecond, record(kFirst)));
}

TEST_F(CaptureStoreTest, PreviewIsTheCommittedAudioWithItsOwnHeader) {
  auto none = read_preview_audio(store(), kFirst);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Recording not found.");

  auto files = create(kFirst);
  auto empty = read_preview_audio(store(), kFirst);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No committed preview audio, or preview exceeds 64 MiB.");

  Samples committed = frames_of(4800, 2);
  ASSERT_TRUE(append_capture_audio(files, committed));
  ASSERT_TRUE(write_recording_metadata(files));
  ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2, 4800)));  // not yet committed
  auto wav = read_preview_audio(store(), kFirst);
  ASSERT_TRUE(wav);
  auto parsed = audio::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(wav->data()), wav->size()));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->sample_rate, 48000u);
  ASSERT_EQ(parsed->data.size(), 4u * 4800);
  EXPECT_EQ(std::memcmp(parsed->data.data(), committed.data(), parsed->data.size()), 0);
}

TEST_F(CaptureStoreTest, PreviewRefusesRecordsItCannotFrame) {
  struct Case {
    const char* extra;
    std::uint64_t byte_length;
    const char* error;
  };
  const Case cases[] = {
      {R"(,"channels":2)", 1080, "Missing sample rate."},
      {R"(,"sample_rate":48000)", 1080, "Missing channels."},
      {R"(,"sample_rate":48000,"channels":0)", 1080, "Missing channels."},
      {R"(,"sample_rate":0,"channels":2)", 1080, "Incomplete PCM frame."},
      {R"(,"sample_rate":48000,"channels":2)", 1082, "Incomplete PCM frame."},
      {R"(,"sample_rate":48000,"channels":2)", 80, "No committed preview audio, or preview exceeds 64 MiB."},
      {R"(,"sample_rate":48000,"channels":2)", 67108865, "No committed preview audio, or preview exceeds 64 MiB."},
      {R"(,"sample_rate":48000,"channels":2)", 2080, "Recording storage failed; saved audio is retained."},
  };
  { auto files = create(kFirst); }
  fs::resize_file(folder(kFirst) / "audio.wav", 1080);
  for (const auto& c : cases) {
    write_text(folder(kFirst) / "recording.json",
               R"({"id":")" + kFirst.str() +
                   R"(","created_at_ms":1,"input_language":"en","duration_ms":0,"byte_length":)" +
                   std::to_string(c.byte_length) +
                   R"(,"mime_type":"audio/wav","capture_state":"complete","chunk_count":2)" + c.extra + "}");
    auto r = read_preview_audio(store(), kFirst);
    ASSERT_FALSE(r) << c.extra;
    EXPECT_EQ(r.error(), c.error) << c.extra << " " << c.byte_length;
  }
  // Exactly 64 MiB is still served.
  fs::resize_file(folder(kFirst) / "audio.wav", 67108864);
  write_text(
      folder(kFirst) / "recording.json",
      R"({"id":")" + kFirst.str() +
          R"(","created_at_ms":1,"input_language":"en","duration_ms":0,"byte_length":67108864,"mime_type":"audio/wav","capture_state":"complete","chunk_count":2,"sample_rate":48000,"channels":2})");
  auto largest = read_preview_audio(store(), kFirst);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), 67108864u);
}

TEST_F(CaptureStoreTest, ExportStreamsTheFileAsOpened) {
  auto files = create(kFirst);
  ASSERT_TRUE(append_capture_audio(files, frames_of(48000, 2)));
  ASSERT_TRUE(finish_prepared_audio(files, false));
  auto stream = read_recording_audio(store(), kFirst);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->size(), 192080u);
  EXPECT_EQ(stream_all(*stream, 7001), read_text(folder(kFirst) / "audio.wav"));

  // A file that shrinks under the reader fails the stream instead of ending it short.
  auto shrinking = read_recording_audio(store(), kFirst);
  ASSERT_TRUE(shrinking);
  fs::resize_file(folder(kFirst) / "audio.wav", 1000);
  std::string buffer(4096, '\0');
  ASSERT_TRUE(shrinking->read(std::span(buffer).first(1000)));
  auto cut = shrinking->read(buffer);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "Recording storage failed; saved audio is retained.");

  auto missing = read_recording_audio(store(), kSecond);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Recording storage failed; saved audio is retained.");
}

TEST_F(CaptureStoreTest, DeletingRemovesTheWholeFolder) {
  { auto files = create(kFirst); }
  fs::create_symlink(dir_.path(), folder(kFirst) / "link");  // removed as a link, never followed
  ASSERT_TRUE(delete_recording_files(store(), kFirst));
  EXPECT_FALSE(fs::exists(folder(kFirst)));
  EXPECT_TRUE(fs::exists(store().root));
  auto again = delete_recording_files(store(), kFirst);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Recording storage failed; saved audio is retained.");
}

TEST_F(CaptureStoreTest, StoreRootIsCreatedPrivately) {
  const fs::path root = dir_.path() / "Data" / "native-recordings";
  auto opened = open_recording_store(root);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->root, root);
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir_.path() / "Data").permissions() & fs::perms::all, fs::perms::owner_all);
  write_text(dir_.path() / "file", "x");
  EXPECT_FALSE(open_recording_store(dir_.path() / "file" / "below"));
}

}  // namespace
}  // namespace quorin::desktop::storage::testing
