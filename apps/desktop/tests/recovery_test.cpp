#include <gtest/gtest.h>

#include <fstream>

#include "jobs/runtime.h"
#include "lib/store.h"
#include "recordings/record.h"
#include "service/service.h"
#include "startup/recovery.h"
#include "test_support.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/retention/retention.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKnown = "7f1e4b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kStale = "00000000-0000-4000-8000-000000000001";

TEST(RecoveryTest, OnlyCapturedModesOfUnknownRecordingsAreRemoved) {
  quorin::testing::TempDir tmp;
  auto store = api::modes::open_mode_store(tmp / "modes").value();
  EXPECT_TRUE(api::modes::remove_orphan_captured_modes(*store, {}));  // no captures folder yet
  auto dir = tmp / "modes" / "captures";
  fs::create_directories(dir);
  const std::string upper_known = "7F1E4B2A-1C3D-4E5F-8A9B-0C1D2E3F4A5B";
  for (const auto& name : {std::string(kKnown) + ".json", upper_known + ".json", std::string(kStale) + ".json",
                           std::string(kStale) + ".tmp", std::string(kStale) + ".JSON", std::string("notes.json")})
    std::ofstream(dir / name) << "{}";
  ASSERT_TRUE(api::modes::remove_orphan_captured_modes(*store, {*Uuid::parse(kKnown)}));
  EXPECT_FALSE(fs::exists(dir / (std::string(kStale) + ".json")));
  for (const auto& kept : {std::string(kKnown) + ".json", upper_known + ".json", std::string(kStale) + ".tmp",
                           std::string(kStale) + ".JSON", std::string("notes.json")})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

// The known set comes from the capture store, the service's saved recordings and its saved jobs;
// the contexts of every other recording go, under the mode store's lock.
TEST(RecoveryTest, StartUpRecoveryKeepsOnlyContextsOfRecordingsAStoreKnows) {
  quorin::testing::TempDir tmp;
  auto captures = open_capture_store(tmp / "native-recordings");
  ASSERT_TRUE(captures);
  fs::create_directories(tmp / "native-recordings" / kKnown);

  auto data = tmp / "Data";
  auto stored_recording = [&](api::AudioState audio) {
    api::Recording r;
    r.metadata.id = Uuid::generate_v4();
    r.metadata.created_at_ms = 1'700'000'000'000;
    r.metadata.mime_type = "audio/wav";
    r.metadata.byte_length = 10;
    r.audio = audio;
    fs::create_directories(data / "recordings" / r.metadata.id.str());
    EXPECT_TRUE(api::write_store_json(data / "recordings" / r.metadata.id.str() / "recording.json", r));
    return r.metadata.id.str();
  };
  const auto saved = stored_recording(api::AudioState::saved());
  const auto deleted = stored_recording(api::AudioState::deleted());  // not listed: its context goes
  // A saved job that still names a recording neither store holds.
  const std::string job_recording = "0b9a8c7d-6e5f-4a3b-9c2d-1e0f2a3b4c5d";
  fs::create_directories(data / "jobs");
  fs::copy_file(QUORIN_SOURCE_DIR "/apps/api/tests/golden/jobs/queued.json",
                data / "jobs" / "6f1c2b0a-3d4e-4f5a-8b6c-7d8e9f0a1b2c.json");

  auto contexts = tmp / "State" / "modes" / "captures";
  fs::create_directories(contexts);
  const struct {
    std::string id;
    bool kept;
  } cases[] = {{kKnown, true}, {saved, true}, {job_recording, true}, {deleted, false}, {kStale, false}};
  for (const auto& c : cases) std::ofstream(contexts / (c.id + ".json")) << "{}";

  api::RuntimeSetup setup;
  setup.data_dir = data;
  setup.modes_dir = tmp / "State" / "modes";
  setup.open_mode_store = api::default_mode_store_opener();
  setup.start_worker = false;
  auto runtime = api::JobRuntime::open(std::move(setup));
  ASSERT_TRUE(runtime) << runtime.error().message;
  auto recovered = recover_saved_work(**captures, **runtime);
  ASSERT_TRUE(recovered) << recovered.error();
  for (const auto& c : cases) EXPECT_EQ(fs::exists(contexts / (c.id + ".json")), c.kept) << c.id;
  auto ids = (*captures)->list_recording_ids();
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<Uuid>{*Uuid::parse(kKnown)});
}

}  // namespace
}  // namespace quorin::desktop
