// Resumable uploads: open, chunks, interruption, reopen, finish with the digest check, and the
// states that a stop at any step leaves behind.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "lib/store.h"
#include "recordings/resume.h"
#include "recordings_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

const ApiError kCheckpoint =
    ApiError::transient(ErrorCode::idempotency_conflict,
                        "Upload checkpoint changed or expired; reopen the saved-audio upload from byte zero.");

struct Upload {
  explicit Upload(std::string bytes) : audio(std::move(bytes)) {
    identity.metadata = metadata_for(audio.size());
    identity.sha256 = sha256_hex(audio);
  }
  const Uuid& id() const { return identity.metadata.id; }
  std::string audio;
  Identity identity;
};

ApiResult<UploadSession> send(RecordingStoreFixture& f, const Upload& u, const UploadSession& s, std::uint64_t from,
                              std::uint64_t to) {
  return append_upload_chunk(*f.store, u.id(), s.session_id, from, std::string_view(u.audio).substr(from, to - from));
}

TEST(ResumableUploadTest, OpenChunksInterruptReopenResumeFinish) {
  RecordingStoreFixture f;
  Upload u(testing::random_bytes(200000));
  auto opened = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->offset, 0u);
  EXPECT_FALSE(opened->saved);
  EXPECT_EQ(opened->sha256, u.identity.sha256);
  EXPECT_EQ(opened->expires_at_ms, f.clock.now_ms() + 604800000);
  EXPECT_EQ(load_stored_recording(*f.store, u.id())->audio, AudioState::uploading(0));

  auto first = send(f, u, *opened, 0, 70000);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 70000u);
  EXPECT_EQ(first->expires_at_ms, opened->expires_at_ms);
  EXPECT_EQ(load_stored_recording(*f.store, u.id())->audio, AudioState::uploading(70000));

  // The connection drops; after a restart the client reopens and continues where the journal says.
  f.clock.advance(std::chrono::hours(1));
  ASSERT_TRUE(recover_recording_folders(f.root()));
  auto reopened = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened, *first);
  EXPECT_EQ(send(f, u, *reopened, 0, 10).error(), kCheckpoint);  // not where the journal is
  ASSERT_TRUE(send(f, u, *reopened, 70000, 199999));
  EXPECT_EQ(finish_upload(*f.store, u.id(), reopened->session_id).error(), kCheckpoint);  // one byte short
  auto last = send(f, u, *reopened, 199999, 200000);
  ASSERT_TRUE(last);
  EXPECT_EQ(send(f, u, *last, 200000, 200000).error().code, ErrorCode::invalid_request);  // empty chunk

  auto finished = finish_upload(*f.store, u.id(), last->session_id);
  ASSERT_TRUE(finished) << finished.error().message;
  EXPECT_EQ(*finished, (UploadSession{opened->session_id, 200000, opened->expires_at_ms, true, u.identity.sha256}));
  auto dir = f.final_dir(u.id());
  EXPECT_EQ(read_bytes(dir / "audio"), u.audio);
  EXPECT_EQ(read_bytes(dir / "extents.json"), extents_json(200000));
  EXPECT_EQ(load_stored_recording(*f.store, u.id()),
            (Recording{u.identity.metadata, RecordingStorage::self_hosted_server, AudioState::saved()}));
  EXPECT_TRUE(fs::exists(dir / "upload.json"));
  EXPECT_FALSE(fs::exists(f.staging(u.id())));
  EXPECT_EQ(finish_upload(*f.store, u.id(), last->session_id), finished);
  EXPECT_EQ(send(f, u, *last, 200000, 200000).error().code, ErrorCode::invalid_request);
  EXPECT_EQ(append_upload_chunk(*f.store, u.id(), last->session_id, 200000, "x").error(), kCheckpoint);

  // Long after, reopening the finished recording still answers its stored session.
  f.clock.advance(std::chrono::hours(24 * 8));
  EXPECT_EQ(open_upload_session(*f.store, u.identity), finished);
  auto changed = u.identity;
  changed.sha256 = std::string(64, '0');
  EXPECT_EQ(open_upload_session(*f.store, changed).error(), kCheckpoint);
}

TEST(ResumableUploadTest, DigestMismatchResetsTheSessionToByteZero) {
  RecordingStoreFixture f;
  Upload u("the original audio");
  auto s = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(s);
  std::string wrong = u.audio;
  wrong[0] = 'T';
  ASSERT_TRUE(append_upload_chunk(*f.store, u.id(), s->session_id, 0, wrong));
  auto mismatch = finish_upload(*f.store, u.id(), s->session_id);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(),
            ApiError::permanent(ErrorCode::invalid_request,
                                "Uploaded audio digest differs from saved source; keep the original and "
                                "restart with its current identity."));
  EXPECT_FALSE(fs::exists(f.final_dir(u.id())));
  // Reopening with the same identity starts afresh instead of resuming the broken audio.
  auto reopened = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->offset, 0u);
  EXPECT_EQ(fs::file_size(f.staging(u.id()) / "audio"), 0u);
  ASSERT_TRUE(send(f, u, *reopened, 0, u.audio.size()));
  ASSERT_TRUE(finish_upload(*f.store, u.id(), reopened->session_id));
  EXPECT_EQ(read_bytes(f.final_dir(u.id()) / "audio"), u.audio);
}

TEST(ResumableUploadTest, OpenRefusalsAndReplacedSessions) {
  RecordingStoreFixture f;
  Upload u("0123456789");
  auto digest = u.identity;
  for (auto bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "A"}) {
    digest.sha256 = bad;
    EXPECT_EQ(open_upload_session(*f.store, digest).error().message,
              "Upload requires a lowercase SHA-256 source digest.");
  }
  digest.metadata.byte_length = 0;
  EXPECT_EQ(open_upload_session(*f.store, digest).error().message, kInvalidMetadataMessage);  // metadata first
  {
    std::shared_lock upload(f.store->maintenance_lock);
    EXPECT_EQ(open_upload_session(*f.store, u.identity).error(),
              ApiError::transient(ErrorCode::rate_limited, "An upload is active; retry shortly."));
  }
  EXPECT_FALSE(fs::exists(f.staging(u.id())));

  auto s = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(s);
  EXPECT_EQ(open_upload_session(*f.store, u.identity), s);  // same answer, nothing changed
  ASSERT_TRUE(send(f, u, *s, 0, 4));
  // A longer staged file resumes at the journal's offset and the next chunk cuts it back.
  write_bytes(f.staging(u.id()) / "audio", "0123garbage");
  auto longer = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->offset, 4u);
  ASSERT_TRUE(send(f, u, *longer, 4, 6));
  EXPECT_EQ(read_bytes(f.staging(u.id()) / "audio"), "012345");
  // A shorter one, a changed identity or an expired session start again from zero.
  write_bytes(f.staging(u.id()) / "audio", "01");
  auto shorter = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->offset, 0u);
  EXPECT_NE(shorter->session_id, s->session_id);
  ASSERT_TRUE(send(f, u, *shorter, 0, 3));
  auto other = u.identity;
  other.metadata.duration_ms += 1;
  auto replaced = open_upload_session(*f.store, other);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->offset, 0u);
  EXPECT_EQ(fs::file_size(f.staging(u.id()) / "audio"), 0u);
  ASSERT_TRUE(send(f, u, *replaced, 0, 3));
  f.clock.advance(std::chrono::milliseconds(604800000 - 1));
  EXPECT_TRUE(send(f, u, *replaced, 3, 4));
  f.clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(send(f, u, *replaced, 4, 5).error(), kCheckpoint);
  EXPECT_EQ(open_upload_session(*f.store, other)->offset, 0u);
}

TEST(ResumableUploadTest, ExpiredUploadRefusesFinishEvenWithAllBytes) {
  RecordingStoreFixture f;
  Upload u("abc");
  auto s = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(send(f, u, *s, 0, 3));
  f.clock.advance(std::chrono::milliseconds(604800000));
  EXPECT_EQ(finish_upload(*f.store, u.id(), s->session_id).error(), kCheckpoint);
  EXPECT_EQ(finish_upload(*f.store, u.id(), Uuid::generate_v4()).error(), kCheckpoint);
}

TEST(ResumableUploadTest, RecordingsFromOtherRoutes) {
  RecordingStoreFixture f;
  Upload u("one-shot audio");
  testing::StringSource body(u.audio);
  ASSERT_TRUE(ingest_recording(*f.store, u.identity.metadata, body));
  EXPECT_EQ(finish_upload(*f.store, u.id(), Uuid::generate_v4()).error(), kCheckpoint);  // no journal

  auto wrong = u.identity;
  wrong.sha256 = std::string(64, 'f');
  EXPECT_EQ(open_upload_session(*f.store, wrong).error(), kCheckpoint);
  EXPECT_FALSE(fs::exists(f.final_dir(u.id()) / "upload.json"));
  auto opened = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->saved);
  EXPECT_EQ(opened->offset, u.audio.size());
  EXPECT_EQ(open_upload_session(*f.store, u.identity), opened);
  // A damaged journal is set aside, not overwritten.
  write_bytes(f.final_dir(u.id()) / "upload.json", "{broken");
  auto rebuilt = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(read_bytes(f.final_dir(u.id()) / ("upload.json.damaged-" + std::to_string(f.clock.now_ms()))), "{broken");

  ASSERT_TRUE(delete_recording(*f.store, u.id()));
  EXPECT_EQ(open_upload_session(*f.store, u.identity).error(), kCheckpoint);
}

TEST(ResumableUploadTest, StepLocksAndSlots) {
  RecordingStoreFixture f;
  Upload u("abcdef");
  auto s = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(s);
  auto busy = [](std::string_view m) { return ApiError::transient(ErrorCode::rate_limited, std::string(m)); };
  {
    std::unique_lock finishing(f.store->maintenance_lock);
    EXPECT_EQ(send(f, u, *s, 0, 1).error(), busy("History maintenance is active."));
  }
  {
    std::shared_lock appending(f.store->maintenance_lock);
    EXPECT_EQ(finish_upload(*f.store, u.id(), s->session_id).error(), busy("An upload is active."));
  }
  {
    auto all = f.budget->upload_slots().try_acquire(4);
    EXPECT_EQ(send(f, u, *s, 0, 1).error(), busy("Upload slots are full."));
  }
  {
    auto all = f.store->device_upload_slots->try_acquire(2);
    EXPECT_EQ(send(f, u, *s, 0, 1).error(), busy("Device upload slots are full."));
  }
  std::string chunk(kMaxChunkBytes + 1, 'x');
  EXPECT_EQ(append_upload_chunk(*f.store, u.id(), s->session_id, 0, chunk).error().message,
            "Upload chunks must contain 1 byte to 1 MiB.");
  EXPECT_EQ(send(f, u, *s, 0, 6)->offset, 6u);
  EXPECT_FALSE(f.budget->is_reserved(f.staging(u.id())));
}

TEST(ResumableUploadTest, OneMebibyteChunkIsAcceptedAndOverlongRefused) {
  RecordingStoreFixture f;
  Upload u(testing::random_bytes(kMaxChunkBytes));
  auto s = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(s);
  EXPECT_EQ(append_upload_chunk(*f.store, u.id(), s->session_id, 0, u.audio + "x").error().code,
            ErrorCode::invalid_request);
  EXPECT_TRUE(send(f, u, *s, 0, kMaxChunkBytes));
}

TEST(ResumableUploadTest, HeaderRules) {
  const std::pair<std::string, std::optional<std::uint64_t>> offsets[] = {
      {"0", 0},
      {"+0", 0},
      {"+17", 17},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"-0", std::nullopt},
      {"0x10", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1\x01", std::nullopt},
  };
  for (const auto& [text, value] : offsets) EXPECT_EQ(parse_upload_offset_header(text), value) << text;
  EXPECT_TRUE(parse_upload_session_header("0f8fad5b-d9cb-469f-a165-70867728950e"));
  EXPECT_FALSE(parse_upload_session_header("0f8fad5b-d9cb-469f-a165-70867728950\xe9"));
  EXPECT_FALSE(parse_upload_session_header(""));
}

// What a stop at each step of an append or a finish leaves, and the same request again.
TEST(ResumableUploadTest, RecoveryFromStopsAtEachStep) {
  RecordingStoreFixture f;
  Upload u(testing::random_bytes(100));
  auto s = open_upload_session(*f.store, u.identity);
  ASSERT_TRUE(send(f, u, *s, 0, 40));
  auto staged = f.staging(u.id());

  // Stopped while writing: part of the chunk (or junk) beyond the checkpoint, journal unchanged.
  write_bytes(staged / "audio", u.audio.substr(0, 40) + "partial junk");
  auto again = send(f, u, *s, 40, 70);
  ASSERT_TRUE(again);
  EXPECT_EQ(read_bytes(staged / "audio"), u.audio.substr(0, 70));
  // Stopped after the journal was written but before the reply: the retry is refused, a reopen
  // answers where to continue.
  EXPECT_EQ(send(f, u, *s, 40, 70).error(), kCheckpoint);
  EXPECT_EQ(open_upload_session(*f.store, u.identity)->offset, 70u);
  ASSERT_TRUE(send(f, u, *s, 70, 100));

  // Finish stopped after extents.json, and after recording.json (saved) but before the move.
  write_bytes(staged / "extents.json", extents_json(100));
  write_bytes(staged / "recording.json",
              to_json_text(Recording{u.identity.metadata, RecordingStorage::self_hosted_server, AudioState::saved()}));
  ASSERT_TRUE(recover_recording_folders(f.root()));  // a restart keeps a resumable staging folder
  auto finished = finish_upload(*f.store, u.id(), s->session_id);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(finished->saved);
  EXPECT_EQ(read_bytes(f.final_dir(u.id()) / "audio"), u.audio);
  // Stopped after the move: the retry answers saved.
  EXPECT_EQ(finish_upload(*f.store, u.id(), s->session_id), finished);
}

}  // namespace
}  // namespace quorin::api
