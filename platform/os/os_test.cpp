#include "platform/os/os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/testing/testing.h"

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

class TempDir : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_;
  std::string dir_ = tmp_.path();
};

TEST_F(TempDir, MkdirAllAndAtomicWrite) {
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

// A read-only file in a writable directory could be replaced through the rename; it must keep its
// content, as it would against a write in place. Run as a user without privileges, since the
// superuser may write any file.
TEST_F(TempDir, AtomicWriteLeavesAReadOnlyFileAlone) {
  std::string file = dir_ + "/read-only";
  ASSERT_TRUE(WriteFileAtomic(file, "kept", 0444).ok());
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(54321) != 0 || setuid(54321) != 0)) _exit(2);
        platform::base::Status s = WriteFileAtomic(file, "replaced", 0600);
        fprintf(stderr, "%s\n", s.ok() ? "written" : s.error().message().c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^open " + file + ": permission denied\n$");
  EXPECT_EQ(*ReadFile(file), "kept");
  auto entries = std::distance(std::filesystem::directory_iterator(dir_),
                               std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";
}

TEST_F(TempDir, AtomicWriteKeepsSymbolicLinks) {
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
