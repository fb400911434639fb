// Writing captures: the folder each case leaves behind, byte for byte (golden files), and the
// failures of creation, appends and the prepared copy.
#include "storage_test_support.h"

namespace quorin::desktop::storage::testing {
namespace {

TEST_F(CaptureStoreTest, GoldenFolders) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t frames;
    enum { open, committed, finished, interrupted } end;
  };
  const Case cases[] = {
      {"new_48k_stereo", 48000, 2, 0, Case::open},
      {"one_second_48k_stereo", 48000, 2, 48000, Case::committed},
      {"finished_48k_stereo", 48000, 2, 48000, Case::finished},
      {"interrupted_44k1_mono", 44100, 1, 22050, Case::interrupted},
      {"empty_finished_16k_mono", 16000, 1, 0, Case::finished},
      {"no_prepared_copy_4k_mono", 4000, 1, 4000, Case::finished},
  };
  Uuid id = kFirst;
  for (const auto& c : cases) {
    id.bytes[15]++;
    auto files = create(id, c.rate, c.channels);
    // Appended in uneven blocks, a frame split between two of them.
    Samples audio = frames_of(c.frames, c.channels);
    for (std::size_t at = 0; at < audio.size();) {
      std::size_t len = std::min<std::size_t>(audio.size() - at, 1001);
      ASSERT_TRUE(append_capture_audio(files, std::span(audio).subspan(at, len)));
      at += len;
    }
    if (c.end == Case::committed) {
      ASSERT_TRUE(write_recording_metadata(files));
    } else if (c.end != Case::open) {
      ASSERT_TRUE(finish_prepared_audio(files, c.end == Case::interrupted));
    }
    expect_golden(c.name, describe_folder(folder(id)));
  }
}

TEST_F(CaptureStoreTest, CommitVouchesForWhatWasAppended) {
  auto files = create(kFirst);
  EXPECT_EQ(files.recording.chunk_count, 1u);
  ASSERT_TRUE(append_capture_audio(files, frames_of(48000, 2)));
  // Appends touch only the sample bytes: the documents still describe the empty capture.
  EXPECT_EQ(record(kFirst).byte_length, 0u);
  ASSERT_TRUE(write_recording_metadata(files));
  Recording r = record(kFirst);
  EXPECT_EQ(r.byte_length, 192080u);
  EXPECT_EQ(r.duration_ms, 1000u);
  EXPECT_EQ(r.chunk_count, 2u);
  EXPECT_EQ(fs::file_size(folder(kFirst) / "audio.wav"), 192080u);
  // 15990 samples: the converter lags 32 input frames behind.
  EXPECT_EQ(read_text(folder(kFirst) / "prepared.json"),
            R"({"source_bytes":192080,"pcm_bytes":31980,"complete":false})");
  ASSERT_TRUE(read_prepared_for_preview(store(), kFirst, r));
  EXPECT_EQ(read_prepared_for_preview(store(), kFirst, r)->pcm_bytes, 31980u);

  // The snapshot counts what was appended since, not what was committed.
  ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2, 48000)));
  auto snapshot = read_prepared_pcm(files);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->recording.byte_length, 80u + 4 * 52800);
  EXPECT_EQ(snapshot->recording.duration_ms, 1100u);
  EXPECT_EQ(snapshot->pcm_bytes, 2u * 17590);  // outputs whose filter span has arrived
  EXPECT_EQ(snapshot->pcm_path, folder(kFirst) / "prepared.pcm");
  EXPECT_EQ(record(kFirst).byte_length, 192080u);
}

TEST_F(CaptureStoreTest, CreationRefusesBadConfigurationAndReusedIds) {
  struct Case {
    const char* language;
    std::uint32_t rate;
    std::uint16_t channels;
  };
  for (auto c : {Case{"fr", 48000, 2}, Case{"EN", 48000, 2}, Case{"en", 0, 2}, Case{"en", 48000, 0}}) {
    auto files = create_recording(store(), kFirst, c.language, c.rate, c.channels, clock_);
    ASSERT_FALSE(files);
    EXPECT_EQ(files.error(), "Invalid recording configuration.");
    EXPECT_FALSE(fs::exists(folder(kFirst)));
  }
  for (const char* language : {"en", "he", "mixed"}) {
    Uuid id = kFirst;
    id.bytes[0] = static_cast<std::uint8_t>(language[0]);
    EXPECT_TRUE(create_recording(store(), id, language, 16000, 1, clock_)) << language;
  }
  auto first = create(kSecond);
  auto again = create_recording(store(), kSecond, "en", 48000, 2, clock_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Recording storage failed; saved audio is retained.");
  auto missing_root = create_recording(CaptureStore{dir_.path() / "absent"}, kThird, "en", 48000, 2, clock_);
  ASSERT_FALSE(missing_root);
  EXPECT_EQ(missing_root.error(), "Recording storage failed; saved audio is retained.");
}

TEST_F(CaptureStoreTest, FailedRawAppendIsReportedAndLeavesNoTrace) {
  auto files = create(kFirst, 16000, 1);
  ASSERT_TRUE(append_capture_audio(files, frames_of(100, 1)));
  files.audio = *open_existing(folder(kFirst) / "audio.wav", platform::open_flags::read);  // writes now fail
  auto failed = append_capture_audio(files, frames_of(10, 1));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Recording storage failed; saved audio is retained.");
  EXPECT_EQ(files.samples_written, 100u);
}

// Bytes a failed append left past the counted samples are overwritten by the next append and
// cut by the next commit, so the samples stay in frame.
TEST_F(CaptureStoreTest, LeftoverBytesOfAFailedAppendDoNotShiftLaterSamples) {
  auto files = create(kFirst);
  Samples first = frames_of(10, 2);
  ASSERT_TRUE(append_capture_audio(files, first));
  {
    std::ofstream tail(folder(kFirst) / "audio.wav", std::ios::binary | std::ios::app);
    tail.write("\x7f\x7f\x7f", 3);
  }
  Samples second = frames_of(5, 2, 10);
  ASSERT_TRUE(append_capture_audio(files, second));
  ASSERT_TRUE(write_recording_metadata(files));
  Samples all = first;
  all.insert(all.end(), second.begin(), second.end());
  std::string wav = read_text(folder(kFirst) / "audio.wav");
  ASSERT_EQ(wav.size(), 80 + 2 * all.size());
  EXPECT_TRUE(wav.substr(80) == std::string(reinterpret_cast<const char*>(all.data()), 2 * all.size()));
}

// The 16 kHz copy is a convenience: when it fails it disappears with its stamp, silently, and
// the raw capture carries on.
TEST_F(CaptureStoreTest, PreparedCopyFailureDropsOnlyTheCopy) {
  auto files = create(kFirst);
  ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2)));
  ASSERT_TRUE(write_recording_metadata(files));
  ASSERT_TRUE(fs::exists(folder(kFirst) / "prepared.json"));
  files.prepared->pcm = *open_existing(folder(kFirst) / "prepared.pcm", platform::open_flags::read);
  ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2, 4800)));
  EXPECT_FALSE(files.prepared);
  EXPECT_FALSE(fs::exists(folder(kFirst) / "prepared.json"));
  EXPECT_TRUE(fs::exists(folder(kFirst) / "prepared.pcm"));
  EXPECT_FALSE(read_prepared_pcm(files));
  ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2, 9600)));
  ASSERT_TRUE(finish_prepared_audio(files, false));
  Recording r = record(kFirst);
  EXPECT_EQ(r.byte_length, 80u + 4 * 14400);
  EXPECT_EQ(r.capture_state, "complete");
  EXPECT_FALSE(fs::exists(folder(kFirst) / "prepared.json"));
  EXPECT_FALSE(read_prepared_for_preview(store(), kFirst, r));
}

TEST_F(CaptureStoreTest, StampFailureDropsTheCopyButTheCommitSucceeds) {
  auto files = create(kFirst);
  ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2)));
  fs::remove(folder(kFirst) / "prepared.json");
  fs::create_directory(folder(kFirst) / "prepared.json");  // a folder cannot be renamed over
  fs::create_directory(folder(kFirst) / "prepared.json" / "x");
  ASSERT_TRUE(write_recording_metadata(files));
  EXPECT_FALSE(files.prepared);
  EXPECT_EQ(record(kFirst).byte_length, 80u + 4 * 4800);
}

}  // namespace
}  // namespace quorin::desktop::storage::testing
