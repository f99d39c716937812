// An advisory lock on a lock file (flock on POSIX, LockFileEx on Windows): released when the holder
// closes it or dies.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/error.h"
#include "platform/os/file.h"

namespace zeb::platform::os {

class FileLock {
 public:
  FileLock() = default;

  // Opens (creating it 0600, never through a symbolic link) the lock file at `path` and takes an
  // exclusive lock on it, waiting at most `wait`. A lock held by another process past the wait is
  // not an error: the result then holds no lock (`Held()` is false). Errors are about the file.
  static platform::base::Result<FileLock> Acquire(const std::string& path,
                                                  std::chrono::milliseconds wait,
                                                  const FileSystem& fs = RealFileSystem());

  bool Held() const { return fd_.Valid(); }
  // Closing the only descriptor of the open file releases the lock.
  void Unlock() { fd_.Reset(); }

 private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

}  // namespace zeb::platform::os
