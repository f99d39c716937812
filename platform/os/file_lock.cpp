#include "platform/os/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/os/os.h"

namespace zeb::platform::os {

namespace {

void SleepFor(std::chrono::milliseconds pause) {
  timespec ts{static_cast<time_t>(pause.count() / 1000),
              static_cast<long>(pause.count() % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Unlock();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void FileLock::Unlock() {
  if (fd_ >= 0) {
    close(fd_);  // closing the only descriptor of the open file releases the lock
    fd_ = -1;
  }
}

platform::base::Result<FileLock> FileLock::Acquire(const std::string& path,
                                                   std::chrono::milliseconds wait) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return ErrnoError("open", path, errno);
  FileLock lock(fd);
  // flock has no time-out of its own: poll with a short pause that grows to a few milliseconds
  // more than a typical file write, so waiters notice a release quickly without spinning.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause(2);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return ErrnoError("flock", path, errno);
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
