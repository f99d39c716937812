/*
 * Checks the flock-based lock between real processes: a forked child takes the lock and reports
 * through one pipe, then keeps it until a byte arrives on a second pipe or a signal kills it.
 * Meanwhile the test process tries to take the same lock, with short, long or zero waits. Each
 * holder is reaped before its test ends.
 */
#include "platform/os/file_lock.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/testing.h"

namespace zeb::platform::os {
namespace {

using std::chrono::milliseconds;

// Runs `body` in a child process that holds the lock at `path` until told to end by a byte on
// the returned pipe (or until it is killed).
struct Holder {
  pid_t pid = -1;
  int release = -1;
};

// Returns only after the child has reported over `ready`, so the caller never races the child for
// the lock. The caller must end the child with a byte or a signal, reap `pid` and close `release`.
// Closing `release` alone does not wake the child, which inherited its own copy of the write end.
Holder HoldInChild(const std::string& path) {
  int ready[2], release[2];
  EXPECT_EQ(pipe(ready), 0);
  EXPECT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    auto lock = FileLock::Acquire(path, milliseconds(0));
    char c = lock.ok() && lock->Held() ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    // Leaves without returning, or the child would go on to run the caller's test body as well.
    _exit(0);
  }
  char c = 0;
  EXPECT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  close(ready[0]);
  close(ready[1]);
  close(release[0]);
  return {pid, release[1]};
}

TEST(FileLockTest, ExclusiveBetweenProcessesAndReleasedByDeath) {
  platform::testing::TempDir dir;
  const std::string path = dir.Join("token.lock");
  struct Case {
    const char* name;
    bool kill;  // the holder dies instead of releasing
  } cases[] = {{"released", false}, {"holder killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Holder h = HoldInChild(path);
    auto busy = FileLock::Acquire(path, milliseconds(30));
    ASSERT_TRUE(busy.ok()) << busy.error().message();
    EXPECT_FALSE(busy->Held()) << "a held lock was taken";
    if (c.kill) {
      kill(h.pid, SIGKILL);
    } else {
      ASSERT_EQ(write(h.release, "x", 1), 1);
    }
    // Once the child is reaped, the kernel has closed its descriptors, so the next attempt meets
    // no lingering lock.
    waitpid(h.pid, nullptr, 0);
    close(h.release);
    auto free = FileLock::Acquire(path, milliseconds(1000));
    ASSERT_TRUE(free.ok()) << free.error().message();
    EXPECT_TRUE(free->Held());
  }
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FileLockTest, WaiterGetsTheLockWhenReleased) {
  platform::testing::TempDir dir;
  const std::string path = dir.Join("token.lock");
  Holder h = HoldInChild(path);
  pid_t releaser = fork();
  if (releaser == 0) {
    // The 100 ms delay lets the main process start polling while the lock is still held; its 5000
    // ms wait leaves ample room.
    usleep(100 * 1000);
    (void)!write(h.release, "x", 1);
    _exit(0);
  }
  auto lock = FileLock::Acquire(path, milliseconds(5000));
  ASSERT_TRUE(lock.ok()) << lock.error().message();
  EXPECT_TRUE(lock->Held());
  waitpid(releaser, nullptr, 0);
  waitpid(h.pid, nullptr, 0);
  close(h.release);
}

TEST(FileLockTest, FileTroubleIsAnError) {
  platform::testing::TempDir dir;
  ASSERT_EQ(symlink(dir.Join("target").c_str(), dir.Join("link").c_str()), 0);
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {dir.Join("missing/token.lock"),
       "open " + dir.Join("missing/token.lock") + ": no such file or directory"},
      {dir.Join("link"), "open " + dir.Join("link") + ": too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    auto lock = FileLock::Acquire(c.path, milliseconds(0));
    ASSERT_FALSE(lock.ok()) << c.path;
    EXPECT_EQ(lock.error().message(), c.want);
  }
  struct stat st {};
  EXPECT_NE(lstat(dir.Join("target").c_str(), &st), 0) << "created through the link";
}

}  // namespace
}  // namespace zeb::platform::os
