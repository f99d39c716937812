#include "platform/os/file_lock.h"

#include <algorithm>
#include <thread>

namespace zeb::platform::os {

platform::base::Result<FileLock> FileLock::Acquire(const std::string& path,
                                                   std::chrono::milliseconds wait,
                                                   const FileSystem& fs) {
  OpenOptions open;
  open.access = OpenOptions::Access::kReadWrite;
  open.create = OpenOptions::Create::kIfMissing;
  open.follow_links = false;
  open.no_wait = true;
  open.permissions = 0600;
  auto fd = fs.Open(path, open);
  if (!fd.ok()) return fd.error();
  FileLock lock(std::move(*fd));
  // The lock has no time-out of its own: poll with a short pause that grows to a few milliseconds
  // more than a typical file write, so waiters notice a release quickly without spinning.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause(2);
  for (;;) {
    std::error_code ec = LockExclusive(lock.fd_, /*wait=*/false);
    if (!ec) return lock;
    if (KindOf(ec) != FileError::kBusy) return SystemError("flock", path, ec);
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      lock.Unlock();
      return lock;
    }
    std::this_thread::sleep_for(
        std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                            std::chrono::milliseconds(1)));
    pause = std::min(pause * 2, std::chrono::milliseconds(25));
  }
}

}  // namespace zeb::platform::os
