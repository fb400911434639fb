#include <gtest/gtest.h>

#include <fstream>

#include "startup/recovery.h"
#include "test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKnown = "7f1e4b2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b";
constexpr const char* kStale = "00000000-0000-4000-8000-000000000001";

TEST(RecoveryTest, SweepRemovesOnlyContextsOfUnknownRecordings) {
  quorin::testing::TempDir tmp;
  auto dir = tmp / "captures";
  fs::create_directories(dir);
  const std::string upper_known = "7F1E4B2A-1C3D-4E5F-8A9B-0C1D2E3F4A5B";
  for (const auto& name : {std::string(kKnown) + ".json", upper_known + ".json", std::string(kStale) + ".json",
                           std::string(kStale) + ".tmp", std::string(kStale) + ".JSON", std::string("notes.json")})
    std::ofstream(dir / name) << "{}";
  auto removed = sweep_captured_contexts(dir, {*Uuid::parse(kKnown)});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, 1u);
  EXPECT_FALSE(fs::exists(dir / (std::string(kStale) + ".json")));
  for (const auto& kept : {std::string(kKnown) + ".json", upper_known + ".json", std::string(kStale) + ".tmp",
                           std::string(kStale) + ".JSON", std::string("notes.json")})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
}

TEST(RecoveryTest, MissingFolderIsNothingAndAFolderEntryFails) {
  quorin::testing::TempDir tmp;
  EXPECT_EQ(sweep_captured_contexts(tmp / "absent", {}).value_or(99), 0u);
  fs::create_directories(tmp / "captures" / (std::string(kStale) + ".json"));
  auto r = sweep_captured_contexts(tmp / "captures", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Storage operation failed; check free space and data-directory permissions. Retained audio is not removed.");
}

TEST(RecoveryTest, StartUpRecoveryRemovesNothingWhileAStoreCannotBeAsked) {
  quorin::testing::TempDir tmp;
  auto store = open_capture_store(tmp / "native-recordings");
  ASSERT_TRUE(store);
  fs::create_directories(tmp / "native-recordings" / kKnown);
  EXPECT_TRUE(recover_saved_work(**store));
  auto ids = (*store)->list_recording_ids();
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, std::vector<Uuid>{*Uuid::parse(kKnown)});
}

}  // namespace
}  // namespace quorin::desktop
