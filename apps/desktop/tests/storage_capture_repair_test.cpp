// A capture cut off at any step of a commit: the process is killed there for real (in a forked
// child), and the next load repairs the capture to whole frames without losing audio that the
// killed process had written.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "quorin/audio/wav.h"
#include "storage_test_support.h"

namespace quorin::desktop::storage::testing {
namespace {

// Runs `work` in a child that is killed when the commit reaches `step`; true if it was.
bool killed_at(CaptureFiles& files, std::optional<CommitStep> step, const std::function<void()>& work) {
  pid_t pid = ::fork();
  if (pid == 0) {
    files.on_commit_step = [step](CommitStep reached) {
      if (step && reached == *step) ::raise(SIGKILL);
    };
    work();
    ::raise(SIGKILL);  // the end of the work, before anything else happens
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

void expect_consistent_wav(const fs::path& audio_path, const Recording& r) {
  std::string wav = read_text(audio_path);
  ASSERT_EQ(wav.size(), std::max<std::uint64_t>(r.byte_length, 80));
  auto parsed = audio::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size()));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->data.size(), wav.size() - 80);
  EXPECT_EQ(parsed->channels, *r.channels);
}

TEST_F(CaptureStoreTest, KilledAtEachCommitStepRepairsToEverythingWritten) {
  const std::optional<CommitStep> steps[] = {std::nullopt,
                                             CommitStep::audio_sized,
                                             CommitStep::header_written,
                                             CommitStep::audio_flushed,
                                             CommitStep::record_written,
                                             CommitStep::stamp_written};
  Uuid id = kFirst;
  for (auto step : steps) {
    SCOPED_TRACE(step ? int(*step) : -1);
    id.bytes[15]++;
    {
      auto files = create(id);
      ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2)));
      ASSERT_TRUE(write_recording_metadata(files));
      // The child appends 1.5 frames more, and with a step, 100 whole frames and commits.
      ASSERT_TRUE(killed_at(files, step, [&] {
        if (step) (void)append_capture_audio(files, frames_of(100, 2, 4800));
        Samples odd = frames_of(2, 2, step ? 4900 : 4800);
        (void)append_capture_audio(files, std::span(odd).first(3));
        if (step) (void)write_recording_metadata(files);
      }));
    }  // the parent's handles close without a commit, as after the crash
    const std::uint64_t frames = step ? 4901 : 4801;

    auto untouched = load_recording(store(), id, true);
    ASSERT_TRUE(untouched && *untouched);
    EXPECT_EQ((*untouched)->capture_state, "capturing");

    auto repaired = load_recording(store(), id, false);
    ASSERT_TRUE(repaired && *repaired);
    const Recording& r = **repaired;
    EXPECT_EQ(r.capture_state, "interrupted");
    EXPECT_EQ(r.byte_length, 80 + 4 * frames);
    EXPECT_EQ(r.duration_ms, frames * 1000 / 48000);
    expect_consistent_wav(folder(id) / "audio.wav", r);
    EXPECT_TRUE(read_text(folder(id) / "audio.wav").substr(80) ==
                std::string(reinterpret_cast<const char*>(frames_of(frames, 2).data()), 4 * frames));
    // A repaired capture's copy never counts: whoever needs 16 kHz converts audio.wav again.
    EXPECT_FALSE(read_prepared_for_preview(store(), id, r));
    EXPECT_EQ(record(id), r);  // the repair is on disk
  }
}

// Killed during the final commit: before the record says complete the capture is repaired like
// any cut-off one; after it, the capture is final and only the copy's stamp may be stale.
TEST_F(CaptureStoreTest, KilledDuringTheFinalCommit) {
  struct Case {
    CommitStep step;
    const char* state;
    bool copy_committed;
  };
  const Case cases[] = {
      {CommitStep::audio_flushed, "interrupted", false},
      {CommitStep::record_written, "complete", false},
      {CommitStep::prepared_flushed, "complete", false},
      {CommitStep::stamp_written, "complete", true},
  };
  Uuid id = kSecond;
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.step));
    id.bytes[15]++;
    {
      auto files = create(id);
      ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2)));
      ASSERT_TRUE(write_recording_metadata(files));
      ASSERT_TRUE(append_capture_audio(files, frames_of(4800, 2, 4800)));
      ASSERT_TRUE(killed_at(files, c.step, [&] { (void)finish_prepared_audio(files, false); }));
    }
    auto loaded = load_recording(store(), id, false);
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ((*loaded)->capture_state, c.state);
    EXPECT_EQ((*loaded)->byte_length, 80u + 4 * 9600);
    expect_consistent_wav(folder(id) / "audio.wav", **loaded);
    auto copy = read_prepared_for_preview(store(), id, **loaded);
    EXPECT_EQ(copy.has_value(), c.copy_committed);
    if (copy) {
      EXPECT_EQ(copy->pcm_bytes, 2u * 3200);
    }
  }
}

TEST_F(CaptureStoreTest, RepairKeepsWholeFramesOnly) {
  {
    auto files = create(kFirst);
    ASSERT_TRUE(append_capture_audio(files, frames_of(1000, 2)));
    ASSERT_TRUE(write_recording_metadata(files));
    Samples partial = frames_of(2, 2, 1000);
    ASSERT_TRUE(append_capture_audio(files, std::span(partial).first(3)));  // 6 bytes
  }
  const std::uint64_t committed = record(kFirst).byte_length;
  // Leftovers of an interrupted atomic write are never read.
  write_text(folder(kFirst) / "recording.3b241101-e2bb-4255-8caf-4136c566a962.tmp", "{\"torn");
  auto repaired = load_recording(store(), kFirst, false);
  ASSERT_TRUE(repaired && *repaired);
  EXPECT_EQ((*repaired)->byte_length, committed + 4);
  EXPECT_EQ((*repaired)->chunk_count, 2u);
  EXPECT_EQ(fs::file_size(folder(kFirst) / "audio.wav"), committed + 4);
  expect_consistent_wav(folder(kFirst) / "audio.wav", **repaired);
  expect_golden("repaired_after_cut", describe_folder(folder(kFirst)));
  // Loading again finds a settled capture.
  auto again = load_recording(store(), kFirst, false);
  EXPECT_EQ(**again, **repaired);
}

TEST_F(CaptureStoreTest, RepairOfAudioShorterThanItsHeader) {
  for (std::uint64_t length : {0u, 79u, 80u, 83u}) {
    SCOPED_TRACE(length);
    Uuid id = kFirst;
    id.bytes[15] = static_cast<std::uint8_t>(length);
    { auto files = create(id); }
    fs::resize_file(folder(id) / "audio.wav", length);
    auto repaired = load_recording(store(), id, false);
    ASSERT_TRUE(repaired && *repaired);
    EXPECT_EQ((*repaired)->byte_length, 0u);
    EXPECT_EQ((*repaired)->duration_ms, 0u);
    EXPECT_EQ((*repaired)->capture_state, "interrupted");
    EXPECT_EQ(hex(read_text(folder(id) / "audio.wav")), hex(header_text(0, 48000, 2)));
    if (length == 0) expect_golden("repaired_empty", describe_folder(folder(id)));
  }
}

TEST_F(CaptureStoreTest, RepairRefusesWhatItCannotMeasure) {
  const char* records[] = {
      R"({"id":"%s","created_at_ms":1,"input_language":"en","duration_ms":0,"byte_length":0,"mime_type":"audio/wav","capture_state":"capturing","chunk_count":1,"sample_rate":48000,"channels":0})",
      R"({"id":"%s","created_at_ms":1,"input_language":"en","duration_ms":0,"byte_length":0,"mime_type":"audio/wav","capture_state":"capturing","chunk_count":1,"sample_rate":0,"channels":2})",
      R"({"id":"%s","created_at_ms":1,"input_language":"en","duration_ms":0,"byte_length":0,"mime_type":"audio/wav","capture_state":"capturing","chunk_count":1})",
  };
  for (const char* text : records) {
    { auto files = create(kFirst); }
    std::string doc = text;
    doc.replace(doc.find("%s"), 2, kFirst.str());
    write_text(folder(kFirst) / "recording.json", doc);
    auto r = load_recording(store(), kFirst, false);
    ASSERT_FALSE(r) << doc;
    EXPECT_EQ(r.error(), "Recording storage failed; saved audio is retained.");
    fs::remove_all(folder(kFirst));
  }
  { auto files = create(kFirst); }
  fs::remove(folder(kFirst) / "audio.wav");
  EXPECT_FALSE(load_recording(store(), kFirst, false));
}

// Past 4 GiB on a sparse file: the commit switches the header to RF64 in place, the repair and
// the readers follow, and nothing reads the whole file.
TEST_F(CaptureStoreTest, CapturePastFourGibibytes) {
  const std::uint64_t rate = 48000;
  auto files = create(kFirst, rate, 2);
  ASSERT_TRUE(append_capture_audio(files, frames_of(100, 2)));
  ASSERT_TRUE(write_recording_metadata(files));
  // Hours of audio later: the file grown sparse to just below the switch, in whole frames.
  const std::uint64_t below = (audio::kRf64DataThreshold - 1) / 4 * 4;
  ASSERT_TRUE(set_file_size(files.audio.get(), 80 + below));
  files.samples_written = below / 2;
  ASSERT_TRUE(write_recording_metadata(files));
  auto head = [&] { return read_prefix(folder(kFirst) / "audio.wav", 80); };
  EXPECT_EQ(head().substr(0, 4), "RIFF");
  EXPECT_EQ(record(kFirst).byte_length, 80 + below);

  ASSERT_TRUE(append_capture_audio(files, frames_of(10, 2)));
  ASSERT_TRUE(write_recording_metadata(files));
  const std::uint64_t data = below + 40;
  EXPECT_EQ(head(), header_text(data, 48000, 2));
  EXPECT_EQ(head().substr(0, 4), "RF64");
  Recording r = record(kFirst);
  EXPECT_EQ(r.byte_length, 80 + data);
  EXPECT_EQ(r.duration_ms, data / 4 * 1000 / rate);

  // Cut off with half a frame more: the repair keeps the RF64 form and whole frames.
  Samples half = frames_of(1, 2);
  ASSERT_TRUE(append_capture_audio(files, std::span(half).first(1)));
  files = CaptureFiles{};
  auto repaired = load_recording(store(), kFirst, false);
  ASSERT_TRUE(repaired && *repaired);
  EXPECT_EQ((*repaired)->byte_length, 80 + data);
  EXPECT_EQ(fs::file_size(folder(kFirst) / "audio.wav"), 80 + data);
  EXPECT_EQ(head(), header_text(data, 48000, 2));

  // Export streams it; the preview refuses anything over 64 MiB.
  auto stream = read_recording_audio(store(), kFirst);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->size(), 80 + data);
  std::string first(65536, '\0');
  auto n = stream->read(first);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, first.size());
  EXPECT_EQ(first.substr(0, 80), head());
  auto preview = read_preview_audio(store(), kFirst);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "No committed preview audio, or preview exceeds 64 MiB.");
}

// The repair's header at the RIFF/RF64 boundary, for mono files cut off there.
TEST_F(CaptureStoreTest, RepairAtTheRf64Boundary) {
  struct Case {
    std::uint64_t on_disk;
    std::uint64_t kept;
    const char* magic;
  };
  const Case cases[] = {{4294967223, 4294967222, "RIFF"}, {4294967224, 4294967224, "RF64"}};
  Uuid id = kFirst;
  for (const auto& c : cases) {
    id.bytes[15]++;
    { auto files = create(id, 16000, 1); }
    fs::resize_file(folder(id) / "audio.wav", 80 + c.on_disk);
    auto repaired = load_recording(store(), id, false);
    ASSERT_TRUE(repaired && *repaired);
    EXPECT_EQ((*repaired)->byte_length, 80 + c.kept);
    std::string head = read_prefix(folder(id) / "audio.wav", 80);
    EXPECT_EQ(head, header_text(c.kept, 16000, 1));
    EXPECT_EQ(head.substr(0, 4), c.magic);
    fs::remove_all(folder(id));
  }
}

}  // namespace
}  // namespace quorin::desktop::storage::testing
