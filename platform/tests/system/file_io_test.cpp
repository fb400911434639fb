#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>

#include "quorin/platform/file_io.h"
#include "test_support.h"

namespace quorin::platform {
namespace {

namespace fs = std::filesystem;

void write_text_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

TEST(FileIoTest, NewFilesArePrivateAndExclusiveCreationRefusesAnExistingName) {
  quorin::testing::TempDir tmp;
  auto path = tmp.path() / "a";
  namespace open = open_flags;
  int fd = open_file(path, open::write | open::create | open::exclusive);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write_some_at(fd, "hello", 5, 2), 5);
  EXPECT_TRUE(sync_file(fd));
  EXPECT_TRUE(close_file(fd));
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(path_info(path)->size, 7u);

  EXPECT_EQ(open_file(path, open::write | open::create | open::exclusive), -1);
  EXPECT_EQ(errno, EEXIST);

  fs::create_symlink(path, tmp.path() / "link");
  EXPECT_EQ(open_file(tmp.path() / "link", open::read | open::no_follow), -1);
  EXPECT_EQ(errno, ELOOP);
  int linked = open_file(tmp.path() / "link", open::read);
  ASSERT_GE(linked, 0);
  char buffer[8]{};
  EXPECT_EQ(read_some_at(linked, buffer, sizeof buffer, 2), 5);
  EXPECT_EQ(std::string(buffer), "hello");
  close_file(linked);
}

// A pipe opened without waiting is open at once, with no writer, and shows what it is.
TEST(FileIoTest, APipeOpenedWithoutWaitingIsOpenAtOnce) {
  quorin::testing::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
  int fd = open_file(tmp / "pipe", open_flags::read | open_flags::non_blocking);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(file_info(fd)->kind, FileKind::other);
  close_file(fd);
}

TEST(FileIoTest, RenameWithoutReplaceKeepsTheExistingTarget) {
  quorin::testing::TempDir tmp;
  write_text_file(tmp / "from", "new");
  write_text_file(tmp / "to", "old");
  EXPECT_FALSE(rename_no_replace(tmp / "from", tmp / "to"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(fs::exists(tmp / "from"));
  EXPECT_TRUE(rename_no_replace(tmp / "from", tmp / "moved"));
  EXPECT_FALSE(fs::exists(tmp / "from"));
  EXPECT_TRUE(rename_path(tmp / "moved", tmp / "to"));  // a plain rename replaces
  EXPECT_EQ(path_info(tmp / "to")->size, 3u);
}

TEST(FileIoTest, LinksAreDescribedAndListedAsLinksUnlessFollowed) {
  quorin::testing::TempDir tmp;
  ASSERT_TRUE(make_folder(tmp / "dir"));
  write_text_file(tmp / "file", "12345");
  fs::create_directory_symlink(tmp / "dir", tmp / "dir_link");
  fs::create_symlink(tmp / "file", tmp / "file_link");

  EXPECT_EQ(path_info(tmp / "dir_link")->kind, FileKind::folder);
  EXPECT_EQ(path_info(tmp / "dir_link", false)->kind, FileKind::link);
  EXPECT_FALSE(FolderReader::open(tmp / "dir_link", false));
  EXPECT_TRUE(errno == ENOTDIR || errno == ELOOP) << errno;
  EXPECT_TRUE(FolderReader::open(tmp / "dir_link"));

  auto reader = FolderReader::open(tmp.path());
  ASSERT_TRUE(reader);
  std::map<std::string, FileKind> kinds;
  while (auto entry = reader->next()) kinds[entry->name] = reader->info(entry->name)->kind;
  EXPECT_EQ(errno, 0);  // the end, not a failure
  EXPECT_EQ(kinds, (std::map<std::string, FileKind>{{"dir", FileKind::folder},
                                                    {"dir_link", FileKind::link},
                                                    {"file", FileKind::file},
                                                    {"file_link", FileKind::link}}));

  // A second name of a link names the link itself unless asked to follow it.
  ASSERT_TRUE(link_file(tmp / "file_link", tmp / "same_link"));
  EXPECT_EQ(path_info(tmp / "same_link", false)->kind, FileKind::link);
  ASSERT_TRUE(link_file(tmp / "file_link", tmp / "same_file", true));
  auto file = path_info(tmp / "same_file", false);
  EXPECT_EQ(file->kind, FileKind::file);
  EXPECT_EQ(file->links, 2u);
  EXPECT_EQ(file->inode, path_info(tmp / "file")->inode);
}

}  // namespace
}  // namespace quorin::platform
