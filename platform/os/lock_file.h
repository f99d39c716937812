// Lock files that exclude writers of a file: `<file>.lock`, created exclusively, the convention
// that kubectl honours too. A taken lock waits for its holder for a bounded time. Lock files
// made here say who holds them (host and process ID) and are also locked (flock, LockFileEx) while
// held, so a lock file left behind by a process that died on this host is recognised and taken
// over. A lock file made by another program (kubectl's are empty) is never removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/os/file.h"

namespace zeb::platform::os {

// The holder named in a lock file of ours.
struct LockHolder {
  std::string host;
  int64_t pid = 0;
  bool operator==(const LockHolder&) const = default;
};

// The content of our lock files.
std::string FormatLockHolder(const LockHolder& holder);
// The holder that a lock file's content names; nothing for any other content (an empty file,
// another program's text, a damaged file), which is then never treated as stale.
std::optional<LockHolder> ParseLockHolder(std::string_view text);

// How a lock is waited for, and what it needs from the system; tests replace the clock, the
// pause and the process table.
struct LockOptions {
  // Named in errors: "<what> lock file ...".
  std::string what = "lock file";
  // The longest wait for one holder. Each new lock file at the path (another writer came and
  // went) starts it again, up to `max_wait` in all.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
  std::chrono::milliseconds max_wait = std::chrono::seconds(60);
  // The pause between attempts starts here and doubles up to `max_pause`.
  std::chrono::milliseconds first_pause{5};
  std::chrono::milliseconds max_pause{200};
  LockHolder self;  // this process on this host
  std::function<bool(int64_t pid)> process_exists;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  // When set and true, the wait ends at once with an error (the user asked the program to end).
  std::function<bool()> interrupted;
  const FileSystem* file_system = &RealFileSystem();
};

// Options for this process: its host name and process ID, the real clock and process table.
LockOptions DefaultLockOptions();

// A held lock file, removed when the object goes away.
class LockFile {
 public:
  // Creates the lock file `path` of `file` (`file` + ".lock", the spelling that errors name)
  // exclusively. While it exists, retries with a growing pause until the same lock file has been
  // there for `opts.timeout` (or others for `opts.max_wait`); a lock file of ours whose holder
  // is gone from this host is removed at once and the creation tried again.
  // `on_progress` runs whenever another writer has taken the lock during the wait.
  static platform::base::Result<LockFile> Acquire(const std::string& path, const std::string& file,
                                                  const LockOptions& opts,
                                                  const std::function<void()>& on_progress = {});

  LockFile(LockFile&& o) noexcept;
  LockFile& operator=(LockFile&& o) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Sets the lock file's time of change to now, so that those waiting for it see its holder
  // making progress (in a wait of its own for a further lock) and keep waiting.
  void Touch() const;

 private:
  LockFile(const FileSystem& fs, std::string path, Fd fd)
      : fs_(&fs), path_(std::move(path)), fd_(std::move(fd)) {}
  void Release();

  const FileSystem* fs_;
  std::string path_;
  Fd fd_;
};

// The locks for writing `files`: for each file, the lock file of its path as given and the lock
// file of the file it names once symbolic links are resolved, so that runs naming one file by
// different paths exclude each other. Every lock is taken in one order (sorted by the lock
// file's real location, each lock once), so two writers never wait for each other in a circle.
// Missing parent directories of the files are created (0755).
platform::base::Result<std::vector<LockFile>> LockFilesForWriting(
    const std::vector<std::string>& files, const LockOptions& opts);

}  // namespace zeb::platform::os
