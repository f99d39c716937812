#include "platform/os/os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/os/file_system.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/temp_dir.h"

namespace zeb::platform::os {
namespace {

TEST(PathTest, JoinCleanDirBase) {
  EXPECT_EQ(JoinPath({"/home/u", ".zeb", "cache"}), "/home/u/.zeb/cache");
  EXPECT_EQ(JoinPath({"", ".zeb", "cache"}), ".zeb/cache");
  EXPECT_EQ(JoinPath({"/home/u/", "./x/../.zeb"}), "/home/u/.zeb");
  EXPECT_EQ(CleanPath("a//b/./c/.."), "a/b");
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("../a"), "../a");
  EXPECT_EQ(Dir("/a/b/c"), "/a/b");
  EXPECT_EQ(Dir("c"), ".");
  EXPECT_EQ(Base("/usr/bin/zeb-iam-authenticator"), "zeb-iam-authenticator");
  EXPECT_EQ(Base("bin/tool//"), "tool");
  EXPECT_EQ(Base("tool"), "tool");
}

class FileTest : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_;
  std::string dir_ = tmp_.Path();
};

TEST_F(FileTest, MkdirAllAndAtomicWrite) {
  std::string sub = dir_ + "/a/b";
  ASSERT_TRUE(MkdirAll(sub, 0700).ok());
  ASSERT_TRUE(MkdirAll(sub, 0700).ok());
  struct stat st {};
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u & ~0022u);

  std::string file = sub + "/f";
  ASSERT_TRUE(WriteFileAtomic(file, "one", 0600).ok());
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  chmod(file.c_str(), 0640);
  ASSERT_TRUE(WriteFileAtomic(file, "two", 0600).ok());
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(*ReadFile(file), "two");

  ASSERT_FALSE(MkdirAll(file + "/x", 0700).ok());
  int err = 0;
  auto missing = ReadFile(dir_ + "/nope", &err);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(missing.error().message(), "open " + dir_ + "/nope: no such file or directory");
}

// Failures from outside the program (a file the process may not write, a full or read-only disk)
// leave the file as it was and no temporary file behind, whoever runs the test.
TEST_F(FileTest, AtomicWriteFailuresKeepTheFile) {
  using Op = FileSystem::Op;
  const std::string file = dir_ + "/config";
  struct Case {
    Op op;
    std::string path;
    int err;
    std::string want;
  } cases[] = {
      // A read-only file in a writable directory could be replaced through the rename; it keeps
      // its content, as it would against a write in place.
      {Op::kOpen, file, EACCES, "open " + file + ": permission denied"},
      {Op::kWrite, file, ENOSPC, "write " + file + ": no space left on device"},
      {Op::kRename, file, EROFS, "rename " + file + ": read-only file system"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(WriteFileAtomic(file, "kept", 0600).ok());
    platform::testing::FaultyFileSystem fs;
    fs.Fail(c.op, c.path, c.err);
    platform::base::Status s = fs.WriteFileAtomic(file, "replaced", 0600);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_EQ(s.error().message(), c.want);
    EXPECT_EQ(*ReadFile(file), "kept") << c.want;
    auto entries = std::distance(std::filesystem::directory_iterator(dir_),
                                 std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1) << c.want << ": a temporary file was left behind";
  }
}

TEST_F(FileTest, ReadAndMkdirFailuresNameTheCallAndPath) {
  using Op = FileSystem::Op;
  const std::string file = dir_ + "/secret";
  ASSERT_TRUE(WriteFileAtomic(file, "x", 0600).ok());
  platform::testing::FaultyFileSystem fs;
  fs.Fail(Op::kOpen, file, EACCES);
  fs.Fail(Op::kMkdir, dir_ + "/a", EROFS);
  int err = 0;
  auto read = fs.ReadFile(file, &err);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(err, EACCES);
  EXPECT_EQ(read.error().message(), "open " + file + ": permission denied");
  platform::base::Status made = fs.MkdirAll(dir_ + "/a/b", 0700);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "mkdir " + dir_ + "/a: read-only file system");
}

TEST_F(FileTest, AtomicWriteKeepsSymbolicLinks) {
  ASSERT_TRUE(MkdirAll(dir_ + "/real", 0755).ok());
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/real/config", "old", 0600).ok());
  ASSERT_EQ(symlink("real/config", (dir_ + "/link").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/link", "new", 0600).ok());
  struct stat st {};
  ASSERT_EQ(lstat((dir_ + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(*ReadFile(dir_ + "/real/config"), "new");

  // A dangling link gets its target created.
  ASSERT_EQ(symlink("real/fresh", (dir_ + "/dangling").c_str()), 0);
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/dangling", "made", 0600).ok());
  EXPECT_EQ(*ReadFile(dir_ + "/real/fresh"), "made");
}

}  // namespace
}  // namespace zeb::platform::os
