// An advisory kernel lock (flock) on a lock file: released when the holder closes it or dies.
#pragma once

#include <chrono>
#include <string>

#include "platform/base/error.h"

namespace zeb::platform::os {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { Unlock(); }

  // Opens (creating it 0600, never through a symbolic link) the lock file at `path` and takes an
  // exclusive lock on it, waiting at most `wait`. A lock held by another process past the wait is
  // not an error: the result then holds no lock (`Held()` is false). Errors are about the file.
  static platform::base::Result<FileLock> Acquire(const std::string& path,
                                                  std::chrono::milliseconds wait);

  bool Held() const { return fd_ >= 0; }
  void Unlock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace zeb::platform::os
