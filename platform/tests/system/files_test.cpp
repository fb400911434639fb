#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "quorin/platform/files.h"
#include "test_support.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(PrivateFolderTest, CreatesMissingLevelsAndRestrictsTheLast) {
  quorin::testing::TempDir tmp;
  auto dir = tmp.path() / "a" / "b";
  ASSERT_TRUE(check_private_dir(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  ::chmod(dir.c_str(), 0755);
  ASSERT_TRUE(check_private_dir(dir));  // every call repeats the restriction
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(PrivateFolderTest, RefusesLinksFilesRelativeAndParentComponents) {
  quorin::testing::TempDir tmp;
  fs::create_directory(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  { std::ofstream(tmp / "file") << "x"; }
  const fs::path refused[] = {tmp / "link", tmp / "link" / "below", tmp / "file", "relative/dir",
                              tmp.path() / "real" / ".." / "real"};
  for (const auto& p : refused) {
    auto r = check_private_dir(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text, kPrivateStorageRefusal) << p;
  }
  EXPECT_FALSE(fs::exists(tmp / "real" / "below"));
}

TEST(FileLockTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
  quorin::testing::TempDir tmp;
  auto path = tmp / "desktop.lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first);
  auto second = FileLock::try_acquire(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, FileLock::Failure::busy);
  *first = FileLock();
  EXPECT_TRUE(FileLock::try_acquire(path));
}

TEST(FileLockTest, LockBelongsToTheFileAtThePath) {
  quorin::testing::TempDir tmp;
  auto path = tmp / "quorin.lock";
  auto first = FileLock::try_acquire(path);
  ASSERT_TRUE(first);
  fs::remove(path);  // a new file at the path is a different inode; the first lock still stands
  auto second = FileLock::try_acquire(path);
  EXPECT_TRUE(second);  // the path is new and unlocked: this is the one case flock alone allows
  EXPECT_EQ(FileLock::try_acquire(path).error().kind, FileLock::Failure::busy);
}

}  // namespace
}  // namespace quorin::platform
