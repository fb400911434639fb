// The one-shot ingest: streaming into the staging folder, byte-count checks, busy refusals and
// the clean-up of every failure.
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "recordings_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

void expect_released(RecordingStoreFixture& f, const Uuid& id) {
  EXPECT_FALSE(fs::exists(f.staging(id)));
  EXPECT_FALSE(f.budget->is_reserved(f.staging(id)));
  EXPECT_EQ(f.budget->upload_slots().available(), f.budget->limits().upload_concurrency);
  EXPECT_EQ(f.store->device_upload_slots->available(), f.budget->limits().device_upload_concurrency);
  std::unique_lock exclusive(f.store->maintenance_lock, std::try_to_lock);
  EXPECT_TRUE(exclusive.owns_lock());
}

TEST(RecordingIngestTest, SameFilesWhateverThePieceSizes) {
  auto audio = testing::random_bytes(131073);
  for (std::size_t piece : {1000, 65536, 65537, 200000}) {
    RecordingStoreFixture f;
    auto m = metadata_for(audio.size());
    StringSource body(audio, piece);
    auto r = ingest_recording(*f.store, m, body);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (Recording{m, RecordingStorage::self_hosted_server, AudioState::saved()}));
    auto dir = f.final_dir(m.id);
    EXPECT_EQ(read_bytes(dir / "audio"), audio);
    EXPECT_EQ(read_bytes(dir / "extents.json"), extents_json(audio.size()));
    EXPECT_EQ(read_bytes(dir / "recording.json"), to_json_text(*r));
    EXPECT_FALSE(fs::exists(dir / "upload.json"));
    expect_released(f, m.id);
  }
}

TEST(RecordingIngestTest, BodyFailuresAreAnsweredAndLeaveNoTrace) {
  struct Case {
    std::string body;
    StringSource::Ending ending;
    std::uint64_t declared;
    ApiError error;
  };
  const Case cases[] = {
      {std::string(11, 'a'), StringSource::Ending::end, 10,
       ApiError::permanent(ErrorCode::invalid_request,
                           "Audio exceeds the declared byte length; upload was not committed.")},
      {std::string(9, 'a'), StringSource::Ending::end, 10,
       ApiError::transient(ErrorCode::interrupted,
                           "Upload is incomplete; retry uploading the retained browser recording.")},
      {"", StringSource::Ending::end, 10,
       ApiError::transient(ErrorCode::interrupted,
                           "Upload is incomplete; retry uploading the retained browser recording.")},
      {std::string(5, 'a'), StringSource::Ending::timed_out, 10, upload_stalled_error()},
      {std::string(5, 'a'), StringSource::Ending::failed, 10,
       ApiError::transient(ErrorCode::interrupted,
                           "Upload was interrupted; retry uploading the retained browser recording.")},
  };
  for (const auto& c : cases) {
    RecordingStoreFixture f;
    auto m = metadata_for(c.declared);
    StringSource body(c.body, 4, c.ending);
    std::uint64_t largest_staged = 0;
    body.before_each_read = [&] {
      if (auto size = fs::exists(f.staging(m.id) / "audio") ? fs::file_size(f.staging(m.id) / "audio") : 0;
          size > largest_staged)
        largest_staged = size;
    };
    auto r = ingest_recording(*f.store, m, body);
    ASSERT_FALSE(r) << c.error.message;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_LE(largest_staged, c.declared);
    EXPECT_FALSE(fs::exists(f.final_dir(m.id)));
    expect_released(f, m.id);
  }
}

TEST(RecordingIngestTest, ExistingIdIsRefusedAndLeftoverStagingReplaced) {
  RecordingStoreFixture f;
  auto m = metadata_for(3);
  write_bytes(f.staging(m.id) / "audio", "stale leftover");
  StringSource first("abc");
  ASSERT_TRUE(ingest_recording(*f.store, m, first));
  EXPECT_EQ(read_bytes(f.final_dir(m.id) / "audio"), "abc");
  StringSource second("xyz");
  auto again = ingest_recording(*f.store, m, second);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            ApiError::permanent(ErrorCode::idempotency_conflict,
                                "This recording ID already exists; retained audio was not overwritten."));
  EXPECT_EQ(read_bytes(f.final_dir(m.id) / "audio"), "abc");
}

TEST(RecordingIngestTest, BusyConditionsAreRefusedAtOnceInOrder) {
  RecordingStoreFixture f;
  auto busy = [](std::string_view m) { return ApiError::transient(ErrorCode::rate_limited, std::string(m)); };
  {
    std::unique_lock maintenance(f.store->maintenance_lock);
    StringSource body("abc");
    EXPECT_EQ(ingest_recording(*f.store, metadata_for(3), body).error(),
              busy("History maintenance is active; retry upload."));
  }
  // Two uploads hold both device slots; a third is refused and does not wait.
  StringSource third("abc");
  int nested = 0;
  StringSource second("abc");
  second.before_each_read = [&] {
    if (nested++ == 0) {
      EXPECT_EQ(ingest_recording(*f.store, metadata_for(3), third).error(),
                busy("Device upload slots are full; retry upload."));
      // While an upload receives, imports and deletions are refused.
      EXPECT_EQ(delete_recording(*f.store, Uuid::generate_v4()).error().code, ErrorCode::rate_limited);
    }
  };
  StringSource first("abc");
  bool started = false;
  first.before_each_read = [&] {
    if (!started) {
      started = true;
      ASSERT_TRUE(ingest_recording(*f.store, metadata_for(3), second));
    }
  };
  ASSERT_TRUE(ingest_recording(*f.store, metadata_for(3), first));
  auto all_server = f.budget->upload_slots().try_acquire(4);
  ASSERT_TRUE(all_server);
  auto all_device = f.store->device_upload_slots->try_acquire(2);
  StringSource body("abc");
  EXPECT_EQ(ingest_recording(*f.store, metadata_for(3), body).error(),
            busy("Server upload slots are full; retry upload."));
}

TEST(RecordingIngestTest, TwoUploadsOfOneIdWhileTheFirstHoldsItsReservation) {
  RecordingStoreFixture f;
  auto m = metadata_for(3);
  StringSource second("abc");
  StringSource first("abc");
  bool tried = false;
  first.before_each_read = [&] {
    if (tried) return;
    tried = true;
    EXPECT_EQ(ingest_recording(*f.store, m, second).error().message, kAlreadyUploadingMessage);
  };
  ASSERT_TRUE(ingest_recording(*f.store, m, first));
}

}  // namespace
}  // namespace quorin::api
