#include "platform/os/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>

#include <algorithm>

namespace zeb::platform::os {

namespace {

void SleepFor(std::chrono::milliseconds pause) {
  timespec ts{static_cast<time_t>(pause.count() / 1000),
              static_cast<long>(pause.count() % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

platform::base::Result<FileLock> FileLock::Acquire(const std::string& path,
                                                   std::chrono::milliseconds wait,
                                                   const FileSystem& fs) {
  auto fd = fs.Open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (!fd.ok()) return fd.error();
  FileLock lock(std::move(*fd));
  // flock has no time-out of its own: poll with a short pause that grows to a few milliseconds
  // more than a typical file write, so waiters notice a release quickly without spinning.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause(2);
  for (;;) {
    int err = Flock(lock.fd_.Get(), LOCK_EX | LOCK_NB);
    if (err == 0) return lock;
    if (err != EWOULDBLOCK) return ErrnoError("flock", path, err);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      lock.Unlock();
      return lock;
    }
    SleepFor(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                                 std::chrono::milliseconds(1)));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

}  // namespace zeb::platform::os
