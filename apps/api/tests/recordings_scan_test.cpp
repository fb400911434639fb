// The storage usage walk.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <quorin/platform/file_io.h>

#include "limits/storage_scan.h"
#include "recordings_support.h"

namespace quorin::api {
namespace {

namespace fs = std::filesystem;

// Runs `work` in a child that has dropped root for the unprivileged user the desktop sessions run
// sway as (65534, "nobody"); its answer is the child's exit status (4: the user could not be
// changed, 5: the child did not exit).
template <class Work>
int as_ordinary_user(Work work) {
  constexpr unsigned kNobody = 65534;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(4);
    ::_exit(work());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 5;
  return WEXITSTATUS(status);
}

TEST(StorageScanTest, NestedRootsAreWalkedOnceAndCreditedBoth) {
  quorin::testing::TempDir d;
  write_bytes(d / "recordings/x/a", std::string(10, 'a'));
  fs::path nested = d.path() / "recordings" / "x";
  auto scan = scan_storage_tree({d.path(), nested, d.path() / "", nested / "."}, std::nullopt);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->usage.size(), 2u);
  EXPECT_EQ(scan->at(d.path()), (PathUsage{10, 3}));
  EXPECT_EQ(scan->at(nested), (PathUsage{10, 1}));
  EXPECT_EQ(scan->audio_bytes, 0u);
}

TEST(StorageScanTest, MissingRootsEmptyListAndPrefixesByComponent) {
  quorin::testing::TempDir d;
  write_bytes(d / "data/recordings/x/audio", "12345");
  fs::create_directories(d / "data/empty");
  auto scan = scan_storage_tree({d / "nowhere", d / "data/rec", d / "data"}, std::nullopt);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->at(d / "nowhere"), PathUsage{});
  EXPECT_EQ(scan->at(d / "data/rec"), PathUsage{});    // not a prefix of data/recordings
  EXPECT_EQ(scan->at(d / "data"), (PathUsage{5, 4}));  // recordings, x, audio, empty
  auto none = scan_storage_tree({}, d.path());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->usage.empty());
  EXPECT_EQ(none->audio_bytes, 0u);
}

TEST(StorageScanTest, HardLinksCountOnceAtTheirLargestAndLinksAreNotFollowed) {
  quorin::testing::TempDir d;
  write_bytes(d / "root/a", std::string(100, 'a'));
  ASSERT_TRUE(platform::link_file(d / "root/a", d / "root/b"));
  write_bytes(d / "big/f", std::string(1000, 'b'));
  fs::create_directory_symlink(d / "big", d / "root/link");
  auto scan = scan_storage_tree({d / "root"}, std::nullopt);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->at(d / "root"), (PathUsage{100, 3}));
  // The same file under two separate roots counts in each.
  ASSERT_TRUE(platform::link_file(d / "root/a", d / "big/c"));
  auto both = scan_storage_tree({d / "root", d / "big"}, std::nullopt);
  ASSERT_TRUE(both);
  EXPECT_EQ(both->at(d / "big"), (PathUsage{1100, 2}));
  EXPECT_EQ(both->at(d / "root").bytes, 100u);
}

TEST(StorageScanTest, AudioTotalTakesExactNamesAndCountsSharedFilesOnce) {
  quorin::testing::TempDir d;
  auto base = d.path();
  write_bytes(base / "recordings/id1/audio", std::string(7, 'a'));
  fs::create_directories(base / "native-recordings/id1");
  ASSERT_TRUE(platform::link_file(base / "recordings/id1/audio", base / "native-recordings/id1/audio.wav"));
  write_bytes(base / "native-recordings/id1/prepared.pcm", std::string(4, 'p'));
  write_bytes(base / "recordings/not-an-id/audio", std::string(2, 'n'));
  // None of these count.
  write_bytes(base / "recordings/id1/recording.json", std::string(1000, 'j'));
  write_bytes(base / "recordings/id1/sub/audio", std::string(1000, 's'));
  write_bytes(base / "recordings/audio", std::string(1000, 'r'));
  write_bytes(base / "other/id1/audio", std::string(1000, 'o'));
  write_bytes(base / "native-recordings/id1/Audio.wav", std::string(1000, 'u'));
  fs::create_directories(base / "recordings/id2/audio");
  auto scan = scan_storage_tree({base}, base);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->audio_bytes, 7u + 4u + 2u);
}

// Permissions do not bind the superuser, and the tests may run as root: there the walk runs in a
// child that has become an ordinary user, so the folder really cannot be listed.
TEST(StorageScanTest, UnlistableFolderFailsTheWholeScan) {
  quorin::testing::TempDir d;
  fs::create_directories(d / "root/locked");
  using enum fs::perms;
  for (const auto& folder : {d.path(), d / "root"})
    fs::permissions(folder, owner_all | group_read | group_exec | others_read | others_exec);
  fs::permissions(d / "root/locked", none);
  auto walk = [&] {
    std::error_code unreachable;
    fs::directory_iterator(d / "root", unreachable);
    if (unreachable) return 3;
    auto scan = scan_storage_tree({d / "root"}, std::nullopt);
    return scan ? 1 : scan.error().code == ErrorCode::storage_failed ? 0 : 2;
  };
  const int outcome = ::geteuid() == 0 ? as_ordinary_user(walk) : walk();
  fs::permissions(d / "root/locked", owner_all);
  const char* says[] = {"",
                        "the scan succeeded",
                        "the scan failed with another error",
                        "the ordinary user cannot reach the fixture",
                        "the user could not be changed",
                        "the child did not exit"};
  EXPECT_EQ(outcome, 0) << says[std::clamp(outcome, 0, 5)];
}

TEST(StorageScanTest, SumsSaturate) {
  EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
  EXPECT_EQ(saturating_mul(UINT64_MAX / 2, 4), UINT64_MAX);
}

}  // namespace
}  // namespace quorin::api
