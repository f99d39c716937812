#include "platform/os/os.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/shared_library.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/testing.h"

namespace zeb::platform::os {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Op = FileSystem::Op;
using Code = platform::base::Error::Code;

TEST(PathTest, GoRulesOverTheStandardLibrary) {
  struct Case {
    std::string in, clean, dir, base;
  } cases[] = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"//", "/", "/", "/"},
      {"a", "a", ".", "a"},
      {"a/", "a", "a", "a"},
      {"a/b/", "a/b", "a/b", "b"},
      {"a//b", "a/b", "a", "b"},
      {"a/./b/..", "a", "a/b", ".."},
      {"a/..", ".", "a", ".."},
      {"a/../..", "..", "a/..", ".."},
      {"/../a", "/a", "/..", "a"},
      {"../a", "../a", "..", "a"},
      {"../../a/..", "../..", "../../a", ".."},
      {"///a//b/", "/a/b", "/a/b", "b"},
      {"/usr/bin/zeb-iam-authenticator", "/usr/bin/zeb-iam-authenticator", "/usr/bin",
       "zeb-iam-authenticator"},
      {"bin/tool//", "bin/tool", "bin/tool", "tool"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << c.in;
    // Dir takes what comes before the last slash, so a trailing slash keeps the last element.
    EXPECT_EQ(Dir(c.in), CleanPath(c.dir)) << c.in;
    EXPECT_EQ(Base(c.in), c.base) << c.in;
  }
  // The cache root and the identity directory under it.
  EXPECT_EQ(JoinPath({"/home/u", ".zeb", "cache"}), "/home/u/.zeb/cache");
  EXPECT_EQ(JoinPath({"/home/u/", ".zeb", "cache"}), "/home/u/.zeb/cache");
  EXPECT_EQ(JoinPath({"", ".zeb", "cache"}), ".zeb/cache");
  EXPECT_EQ(JoinPath({"/", ".zeb", "cache"}), "/.zeb/cache");
  EXPECT_EQ(JoinPath({"//", ".zeb"}), "/.zeb");
  EXPECT_EQ(JoinPath({"/home/u/", "./x/../.zeb"}), "/home/u/.zeb");
  EXPECT_EQ(JoinPath({"a", "/b"}), "a/b");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

void Write(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Replaces the file as the kubeconfig writer does: an existing file keeps its mode and owner,
// links are followed.
platform::base::Status Replace(const std::string& path, std::string_view text) {
  return RealFileSystem().ReplaceFile(path, text, ReplaceOptions{});
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class FileTest : public ::testing::Test {
 protected:
  platform::testing::TempDir tmp_;
  std::string dir_ = tmp_.Path();
};

// A pipe takes a large write in parts; every byte arrives, in order. A full disk is an error.
// Found as the shell found it: the directories of PATH in order, only executable regular files,
// links kept as named; a name with a slash is made absolute from the working directory.
TEST(PathTest, ProgramPath) {
  platform::testing::TempDir dir;
  for (const char* sub : {"bin", "other", "empty", "other/prog"}) {
    std::filesystem::create_directories(dir.Join(sub));
  }
  auto make = [&](const std::string& name, std::filesystem::perms perms) {
    std::ofstream(dir.Join(name)) << "#!/bin/sh\n";
    std::filesystem::permissions(dir.Join(name), perms);
  };
  make("bin/prog", std::filesystem::perms::owner_all);
  make("bin/plain", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  make("other/plain", std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(dir.Join("bin/prog"), dir.Join("other/link"));
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  const std::string path = "/nonexistent:" + dir.Join("empty") + ":other:" + dir.Join("bin");
  struct Case {
    const char* argv0;
    std::string search_path;
    std::string want;  // empty: not found
  } cases[] = {
      {"prog", path, dir.Join("bin/prog")},  // "other/prog" is a directory
      {"plain", path, dir.Join("other/plain")},
      {"link", path, dir.Join("other/link")},
      {"prog", "", ""},
      {"prog", "empty::bin", dir.Join("bin/prog")},
      {"plain", "bin", ""},  // not executable
      {"missing", path, ""},
      {"./bin//prog", "", dir.Join("bin/prog")},
      {"bin/../bin/prog", "", dir.Join("bin/prog")},
      {"/nonexistent/prog", path, ""},
  };
  for (const Case& c : cases) {
    auto got = ProgramPath(c.argv0, c.search_path);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.argv0 << ": " << *got;
      EXPECT_THAT(got.error().message(), ::testing::StartsWith("cannot find the program's "
                                                               "absolute path: "));
    } else {
      ASSERT_TRUE(got.ok()) << c.argv0 << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.argv0 << " in " << c.search_path;
    }
  }
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(WriteAllTest, ShortWritesAndFailures) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  std::string got;
  std::thread reader([&] {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_FALSE(WriteAll(fds[1], data));
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived";

  Fd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.Valid());
  EXPECT_EQ(KindOf(WriteAll(full, "x")), FileError::kNoSpace);
  EXPECT_FALSE(WriteAll(full, ""));
}

TEST_F(FileTest, BoundedRead) {
  const std::string file = dir_ + "/f";
  Write(file, "12345");
  ASSERT_EQ(symlink("f", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir_ + "/dir").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string path;
    ReadOptions options;
    std::string want;          // the content, or the error
    std::optional<Code> code;  // the error's code; nothing: read
  } cases[] = {
      {"within the limit", file, {5}, "12345"},
      {"one byte over", file, {4}, "read " + file + ": larger than 4 bytes", Code::kRefused},
      {"empty limit", file, {0}, "read " + file + ": larger than 0 bytes", Code::kRefused},
      {"a link, followed", dir_ + "/link", {5}, "12345"},
      {"a link, refused",
       dir_ + "/link",
       {5, false},
       "open " + dir_ + "/link: too many levels of symbolic links",
       Code::kRefused},
      // Opened without waiting for a writer, then refused.
      {"a FIFO", dir_ + "/fifo", {5}, "read " + dir_ + "/fifo: not a regular file", Code::kRefused},
      {"a directory",
       dir_ + "/dir",
       {5},
       "read " + dir_ + "/dir: not a regular file",
       Code::kRefused},
      {"missing",
       dir_ + "/none",
       {5},
       "open " + dir_ + "/none: no such file or directory",
       Code::kNotFound},
      {"a path through a file",
       file + "/x",
       {5},
       "open " + file + "/x: not a directory",
       Code::kUnknown},
  };
  for (const Case& c : cases) {
    auto got = RealFileSystem().ReadFile(c.path, c.options);
    if (!c.code) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
    EXPECT_TRUE(got.error().Is(*c.code)) << c.name;
  }

  // A stream without a size is cut at the limit all the same.
  ReadOptions any{4};
  any.regular_only = false;
  auto urandom = RealFileSystem().ReadFile("/dev/urandom", any);
  ASSERT_FALSE(urandom.ok());
  EXPECT_EQ(urandom.error().message(), "read /dev/urandom: larger than 4 bytes");
}

// A small record read and rewritten through one handle ends as exactly the new record, whatever
// the old one was: a longer one is cut, also one longer than what was read of it.
TEST_F(FileTest, ARecordIsRewrittenInPlace) {
  const std::string file = dir_ + "/note";
  struct Case {
    const char* name;
    std::optional<std::string> old;  // nothing: no file yet
    std::string record;
    std::string read;  // what a read of one byte more than the record gives
  } cases[] = {
      {"a new file", std::nullopt, "100 1\nabc", ""},
      {"a shorter record", "1 1\nab", "100 1\nabc", "1 1\nab"},
      {"as long", "200 5\nxyz", "100 1\nabc", "200 5\nxyz"},
      {"a longer record", "12345 67\nabc", "100 1\nabc", "12345 67\na"},
      {"far longer than the read", std::string(500, 'x'), "100 1\nabc", std::string(10, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)RealFileSystem().Remove(file);
    if (c.old) Write(file, *c.old);
    OpenOptions open;
    open.access = OpenOptions::Access::kReadWrite;
    open.create = OpenOptions::Create::kIfMissing;
    auto fd = RealFileSystem().Open(file, open);
    ASSERT_TRUE(fd.ok()) << fd.error().message();
    std::string read;
    ASSERT_FALSE(ReadOnce(*fd, c.record.size() + 1, &read));
    EXPECT_EQ(read, c.read);
    ASSERT_FALSE(WriteFromStart(*fd, c.record, read.size()));
    EXPECT_EQ(platform::testing::ReadFileText(file), c.record);
  }
}

TEST_F(FileTest, MkdirAllAndReplace) {
  std::string sub = dir_ + "/a/b";
  ASSERT_TRUE(RealFileSystem().MkdirAll(sub, 0700).ok());
  ASSERT_TRUE(RealFileSystem().MkdirAll(sub, 0700).ok());
  EXPECT_EQ(Mode(sub), 0700u & ~0022u);

  std::string file = sub + "/f";
  ASSERT_TRUE(Replace(file, "one").ok());
  EXPECT_EQ(Mode(file), 0600u);
  chmod(file.c_str(), 0640);
  ASSERT_TRUE(Replace(file, "two").ok());
  EXPECT_EQ(Mode(file), 0640u);
  EXPECT_EQ(platform::testing::ReadFileText(file), "two");
  EXPECT_THAT(Listing(sub), ElementsAre("f")) << "a temporary file was left behind";

  auto into_file = RealFileSystem().MkdirAll(file + "/x", 0700);
  ASSERT_FALSE(into_file.ok());
  EXPECT_EQ(into_file.error().message(), "mkdir " + file + ": not a directory");
}

// Without keeping the existing file, a replace gives every file the same mode and replaces a link
// itself, as the token cache wants.
TEST_F(FileTest, ReplaceWithoutKeepingTheExistingFile) {
  const std::string outside = dir_ + "/outside";
  Write(outside, "outside");
  const std::string file = dir_ + "/token.json";
  ASSERT_EQ(symlink(outside.c_str(), file.c_str()), 0);
  ReplaceOptions fresh;
  fresh.keep_existing = false;
  fresh.follow_links = false;
  fresh.durable = false;
  ASSERT_TRUE(RealFileSystem().ReplaceFile(file, "new", fresh).ok());
  EXPECT_EQ(platform::testing::ReadFileText(outside), "outside");
  EXPECT_EQ(platform::testing::ReadFileText(file), "new");
  EXPECT_EQ(Mode(file), 0600u);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(RealFileSystem().ReplaceFile(file, "newer", fresh).ok());
  EXPECT_EQ(Mode(file), 0600u);
}

// Failures from outside the program (a file the process may not write, a full or read-only disk,
// an input/output error) leave the file as it was and no temporary file behind, whoever runs the
// test.
TEST_F(FileTest, ReplaceFailuresKeepTheFile) {
  const std::string file = dir_ + "/config";
  struct Case {
    Op op;
    FileError err;
    std::string want;
  } cases[] = {
      // A read-only file in a writable directory could be replaced through the rename; it keeps
      // its content, as it would against a write in place.
      {Op::kOpen, FileError::kPermission, "open " + file + ": permission denied"},
      {Op::kWrite, FileError::kNoSpace, "write " + file + ": no space left on device"},
      {Op::kWrite, FileError::kIo, "write " + file + ": input/output error"},
      {Op::kSync, FileError::kIo, "sync " + file + ": input/output error"},
      {Op::kRename, FileError::kReadOnly, "rename " + file + ": read-only file system"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Replace(file, "kept").ok());
    platform::testing::FaultyFileSystem fs;
    fs.Fail(c.op, file, c.err);
    platform::base::Status s = fs.ReplaceFile(file, "replaced", ReplaceOptions{});
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_EQ(s.error().message(), c.want);
    EXPECT_EQ(platform::testing::ReadFileText(file), "kept") << c.want;
    EXPECT_THAT(Listing(dir_), ElementsAre("config")) << c.want << ": a temporary file was left";
  }
}

TEST_F(FileTest, ReadAndMkdirFailuresNameTheCallAndPath) {
  const std::string file = dir_ + "/secret";
  Write(file, "x");
  platform::testing::FaultyFileSystem fs;
  fs.Fail(Op::kOpen, file, FileError::kPermission);
  fs.Fail(Op::kRead, dir_ + "/broken", FileError::kIo);
  fs.Fail(Op::kMkdir, dir_ + "/a", FileError::kReadOnly);
  Write(dir_ + "/broken", "x");
  struct Case {
    std::string path;
    Code code;
    std::string want;
  } reads[] = {
      {file, Code::kUnknown, "open " + file + ": permission denied"},
      {dir_ + "/broken", Code::kUnknown, "read " + dir_ + "/broken: input/output error"},
      // A path that would drive the terminal is shown escaped.
      {dir_ + "/se\x1b]0;x\x07"
              "cret",
       Code::kNotFound, "open " + dir_ + "/se\\x1b]0;x\\acret: no such file or directory"},
      {dir_, Code::kRefused, "read " + dir_ + ": not a regular file"},
  };
  for (const Case& c : reads) {
    auto read = fs.ReadFile(c.path, ReadOptions{64});
    ASSERT_FALSE(read.ok()) << c.want;
    EXPECT_TRUE(read.error().Is(c.code)) << c.want;
    EXPECT_EQ(read.error().message(), c.want);
  }
  platform::base::Status made = fs.MkdirAll(dir_ + "/a/b", 0700);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message(), "mkdir " + dir_ + "/a: read-only file system");
}

TEST_F(FileTest, ReplaceKeepsSymbolicLinksAndBreaksHardLinks) {
  ASSERT_TRUE(RealFileSystem().MkdirAll(dir_ + "/real", 0755).ok());
  Write(dir_ + "/real/config", "old");
  ASSERT_EQ(symlink("real/config", (dir_ + "/link").c_str()), 0);
  ASSERT_EQ(link((dir_ + "/real/config").c_str(), (dir_ + "/hard").c_str()), 0);
  ASSERT_TRUE(Replace(dir_ + "/link", "new").ok());
  struct stat st {};
  ASSERT_EQ(lstat((dir_ + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(platform::testing::ReadFileText(dir_ + "/real/config"), "new");
  // The path gets a new file; another name of the old one keeps the old content.
  EXPECT_EQ(platform::testing::ReadFileText(dir_ + "/hard"), "old");

  // A dangling link gets its target created.
  ASSERT_EQ(symlink("real/fresh", (dir_ + "/dangling").c_str()), 0);
  ASSERT_TRUE(Replace(dir_ + "/dangling", "made").ok());
  EXPECT_EQ(platform::testing::ReadFileText(dir_ + "/real/fresh"), "made");
}

// A link in a sticky directory that everyone may write (/tmp) is followed only when this user or
// the directory's owner owns it, as the kernel's protected_symlinks rule has it: another user's
// link there must not send a replace, and the secret in it, where that user chose.
TEST_F(FileTest, LinksOfOthersInSharedStickyDirectoriesAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make links of other users";
  const uid_t dir_owner = 4242;
  const uid_t stranger = 4343;
  struct Case {
    const char* name;
    mode_t dir_mode;
    uid_t link_owner;
    bool followed;
  } cases[] = {
      {"sticky, everyone writes, link of another user", 01777, stranger, false},
      {"sticky, everyone writes, link of ours", 01777, 0, true},
      {"sticky, everyone writes, link of the directory's owner", 01777, dir_owner, true},
      {"not sticky", 0777, stranger, true},
      {"sticky, only the group writes", 01775, stranger, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shared = dir_ + "/shared" + std::to_string(n++);
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chown(shared.c_str(), dir_owner, dir_owner), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.dir_mode), 0);
    const std::string target = dir_ + "/chosen" + std::to_string(n);
    Write(target, "theirs");
    const std::string link = shared + "/config";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);

    platform::base::Status s = Replace(link, "secret");
    if (c.followed) {
      ASSERT_TRUE(s.ok()) << s.error().message();
      EXPECT_EQ(platform::testing::ReadFileText(target), "secret");
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), "refusing to follow symbolic link " + link +
                                         ": it belongs to user 4343, in " + shared +
                                         ", a sticky directory that everyone may write");
      EXPECT_EQ(platform::testing::ReadFileText(target), "theirs");
      EXPECT_THAT(Listing(shared), ElementsAre("config"));
    }
  }
}

// Root editing another user's file leaves it that user's, with its mode.
TEST_F(FileTest, ReplaceKeepsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const std::string file = dir_ + "/config";
  Write(file, "theirs");
  ASSERT_EQ(chown(file.c_str(), 4242, 4343), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(Replace(file, "edited").ok());
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(platform::testing::ReadFileText(file), "edited");
}

// Watches the temporary file at the moment its first byte is written.
class WatchedFileSystem : public FileSystem {
 public:
  std::function<void()> on_write;

 protected:
  FileError Fault(Op op, const std::string&) const override {
    if (op == Op::kWrite && on_write) on_write();
    return FileError::kNone;
  }
};

// The temporary file is created exclusively under a name no one can guess, private before its
// first byte, and never through a link planted at a name.
TEST_F(FileTest, TemporaryFilesArePrivateAndUnpredictable) {
  const std::string file = dir_ + "/config";
  const std::regex ours(R"(\.config\.zeb-tmp\.[a-z0-9]{12})");
  std::set<std::string> names;
  WatchedFileSystem fs;
  fs.on_write = [&] {
    for (const std::string& name : Listing(dir_)) {
      if (name == "config") continue;
      EXPECT_TRUE(std::regex_match(name, ours)) << name;
      EXPECT_EQ(Mode(dir_ + "/" + name), 0600u) << "readable by others before the content";
      names.insert(name);
    }
  };
  const mode_t mask = ::umask(0);  // the file's own mode, not the mask, keeps it private
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(fs.ReplaceFile(file, "secret", ReplaceOptions{0644}).ok());
  }
  ::umask(mask);
  EXPECT_EQ(names.size(), 3u) << "a name came back";
  EXPECT_EQ(Mode(file), 0644u);
  EXPECT_THAT(Listing(dir_), ElementsAre("config"));
}

// The program ends without exit handlers; what a library loaded at run time (libcurl's verbose
// lines, say) left in the C library's buffers still reaches its stream.
TEST(ExitNowTest, WritesWhatALoadedLibraryLeftInTheStreams) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    std::setvbuf(stdout, nullptr, _IOFBF, 4096);
    const bool loaded = SharedLibrary::Open("libc.so.6", "").ok();
    std::fputs("left in the buffer", stdout);
    ExitNow(loaded ? 0 : 1);
  }
  close(fds[1]);
  std::string out;
  char buf[64];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "left in the buffer");
}

// What a writer that was killed leaves behind, beside `target`: a temporary file of ours that no
// one holds.
void LeaveTempFile(const std::string& target) {
  pid_t pid = fork();
  if (pid == 0) {
    auto tmp = TempFile::Create(RealFileSystem(), target);
    if (tmp.ok()) (void)tmp->Write("secret");
    _exit(tmp.ok() ? 0 : 1);  // no destructors: as after kill -9
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_EQ(status, 0);
}

TEST_F(FileTest, StaleTemporaryFilesOfOursAreRemoved) {
  const std::string file = dir_ + "/config";
  LeaveTempFile(file);
  ASSERT_EQ(Listing(dir_).size(), 1u);
  ASSERT_TRUE(Replace(file, "new").ok());
  EXPECT_THAT(Listing(dir_), ElementsAre("config"));

  // What stays: a live writer's file, another target's, and what only looks like ours.
  auto live = TempFile::Create(RealFileSystem(), file);
  ASSERT_TRUE(live.ok());
  LeaveTempFile(dir_ + "/other");
  Write(dir_ + "/config.tmp.12345", "not ours");
  Write(dir_ + "/.config.zeb-tmp.short", "not ours");
  ASSERT_EQ(symlink("config", (dir_ + "/.config.zeb-tmp.abcdefghijkl").c_str()), 0);
  const std::vector<std::string> before = Listing(dir_);
  ASSERT_EQ(before.size(), 6u);
  ASSERT_TRUE(Replace(file, "newer").ok());
  EXPECT_EQ(Listing(dir_), before);
  EXPECT_EQ(platform::testing::ReadFileText(file), "newer");
}

// A tree is removed through the descriptors of its directories: a link in it is removed, never
// entered, and so is a link given as the tree itself. A tree deeper than the bound is refused.
TEST_F(FileTest, RemoveAllRemovesLinksWithoutFollowingThem) {
  const FileSystem& fs = RealFileSystem();
  ASSERT_TRUE(fs.MkdirAll(dir_ + "/kept/sub", 0700).ok());
  Write(dir_ + "/kept/sub/file", "kept");
  ASSERT_TRUE(fs.MkdirAll(dir_ + "/tree/a/b", 0700).ok());
  Write(dir_ + "/tree/a/b/file", "x");
  ASSERT_EQ(symlink((dir_ + "/kept").c_str(), (dir_ + "/tree/a/to-dir").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/kept/sub/file").c_str(), (dir_ + "/tree/to-file").c_str()), 0);
  ASSERT_EQ(symlink("missing", (dir_ + "/tree/dangling").c_str()), 0);
  ASSERT_EQ(symlink((dir_ + "/kept").c_str(), (dir_ + "/link").c_str()), 0);
  for (const char* path : {"/tree", "/link", "/missing", "/kept/sub/file/below-a-file"}) {
    platform::base::Status removed = fs.RemoveAll(dir_ + path);
    EXPECT_TRUE(removed.ok()) << path << ": " << removed.error().message();
  }
  EXPECT_THAT(Listing(dir_), ElementsAre("kept"));
  EXPECT_EQ(platform::testing::ReadFileText(dir_ + "/kept/sub/file"), "kept");

  std::string deep = dir_ + "/deep";
  for (int depth = 0; depth < 64; ++depth) deep += "/d";
  ASSERT_TRUE(fs.MkdirAll(deep, 0700).ok());
  platform::base::Status refused = fs.RemoveAll(dir_ + "/deep");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "remove " + dir_ + "/deep: file name too long");
  ASSERT_TRUE(fs.RemoveAll(dir_ + "/deep/d").ok()) << "within the bound";
  EXPECT_THAT(Listing(dir_ + "/deep"), IsEmpty());
}

// A directory that may be entered and written but not read can be neither listed nor emptied;
// the error names the call and the path given. Run without privileges, since the superuser may
// read any directory.
TEST_F(FileTest, UnreadableDirectoryIsNeitherListedNorRemoved) {
  constexpr uid_t kNobody = 54321;
  const std::string locked = dir_ + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  Write(locked + "/file", "x");
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(locked.c_str(), 0300), 0);
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        auto listed = RealFileSystem().List(locked);
        platform::base::Status removed = RealFileSystem().RemoveAll(locked);
        fprintf(stderr, "%s\n%s\n", listed.ok() ? "listed" : listed.error().message().c_str(),
                removed.ok() ? "removed" : removed.error().message().c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^list " + locked + ": permission denied\nremove " + locked + ": permission denied\n$");
  ASSERT_EQ(chmod(locked.c_str(), 0700), 0);
  EXPECT_THAT(Listing(locked), ElementsAre("file"));
}

}  // namespace
}  // namespace zeb::platform::os
