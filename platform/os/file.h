// Files as the program uses them: an owned descriptor, one write loop, one bounded read of a whole
// file, one atomic replace, directories. Every call that reaches the file system goes through a
// FileSystem, so that a test can make any step fail with the errno value of its choice, whoever
// runs it (root reads and writes files of any mode).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace zeb::platform::os {

// An open file descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);
  // Closes now: 0, or the errno value of the failed close.
  int Close();

 private:
  int fd_ = -1;
};

// Writes all of `data` to `fd`, going on after interrupted and short writes: 0, or the errno value
// of the write that failed (EIO for one that took no byte).
int WriteAll(int fd, std::string_view data);

// flock(2), going on after interruptions: 0, or the errno value.
int Flock(int fd, int op);
// Whether `path` itself (not a link's target) names the file open at `fd`.
bool SameFile(int fd, const std::string& path);

// How a whole file is read.
struct ReadOptions {
  // A larger file is refused without being read whole.
  size_t max_bytes = 0;
  // false: a symbolic link at the path is refused.
  bool follow_links = true;
  // Anything but a regular file is refused ("not a regular file"); the open never waits
  // for the writer of a FIFO.
  bool regular_only = true;
};

// How a file is replaced.
struct ReplaceOptions {
  // The permission bits of a new file (the umask does not apply).
  mode_t mode = 0600;
  // true: an existing file keeps its permission bits and its owner, and one that this process may
  // not write is refused and left as it is. false: every file ends with `mode` and this process
  // as owner.
  bool keep_existing = true;
  // true: a symbolic link at the path has its target replaced; false: the link itself.
  bool follow_links = true;
  // true: the content reaches the disk before it takes the file's place.
  bool durable = true;
  // true: also removes the temporary files that earlier versions made with mkstemp(3) beside the
  // file, ".<name>.XXXXXX" (six letters or digits), once they are regular files of this user
  // older than kLegacyStaleAge. Only for a directory that holds nothing but files of ours, where
  // such a name cannot be another program's.
  bool remove_legacy_mkstemp_files = false;
};

// How long a temporary file that an earlier version left (without a lock that tells whether its
// writer lives) must be untouched before it is taken for stale: far longer than any write of
// ours, a token fetch included, takes.
inline constexpr std::chrono::seconds kLegacyStaleAge{10 * 60};

class FileSystem {
 public:
  // The calls in front of which a fault can be injected.
  enum class Op { kOpen, kRead, kWrite, kSync, kStat, kMkdir, kRename, kLink, kRemove };

  virtual ~FileSystem() = default;

  // open(2), close-on-exec. Errors are worded "open <path>: <reason>"; `*errnum` (when given)
  // receives errno on failure.
  platform::base::Result<Fd> Open(const std::string& path, int flags, mode_t mode = 0,
                                  int* errnum = nullptr) const;
  // WriteAll to `fd`, opened for `path`.
  platform::base::Status Write(int fd, const std::string& path, std::string_view data) const;
  // stat(2) and lstat(2); nothing when the path does not exist.
  platform::base::Result<std::optional<struct stat>> Stat(const std::string& path) const;
  platform::base::Result<std::optional<struct stat>> Lstat(const std::string& path) const;
  // mkdir(2); an existing directory is accepted.
  platform::base::Status Mkdir(const std::string& path, mode_t mode) const;
  // Makes a directory and its missing parents; existing directories are accepted.
  platform::base::Status MkdirAll(const std::string& path, mode_t mode) const;
  // link(2); `*errnum` (when given) receives errno on failure, EEXIST when `to` exists.
  platform::base::Status Link(const std::string& from, const std::string& to,
                              int* errnum = nullptr) const;
  // unlink(2); a missing file is no error.
  platform::base::Status Remove(const std::string& path) const;

  // Reads a whole file within `options`. A missing file fails with the code kNotFound; one that
  // `options` refuse (a link, not a regular file, too large) with kRefused.
  platform::base::Result<std::string> ReadFile(const std::string& path,
                                               const ReadOptions& options) const;

  // Replaces a file's content whole: the bytes go to a TempFile beside it, which is then renamed
  // over the path, so that a reader sees the old content or the new one and never a part, and a
  // failure leaves the file as it was. A hard link to the old file keeps the old content: the path
  // gets a new file. Errors name `path`.
  platform::base::Status ReplaceFile(const std::string& path, std::string_view data,
                                     const ReplaceOptions& options) const;

 protected:
  // The errno value with which `op` on `path` fails before it reaches the system, or 0 to let it
  // run. Calls on a TempFile are asked about the file it is to replace. The real file system
  // never fails this way.
  virtual int Fault(Op op, const std::string& path) const;

 private:
  friend class TempFile;
  // Runs `call` unless a fault is injected: 0, or the errno value.
  template <typename Call>
  int Run(Op op, const std::string& path, Call call) const;
};

// The operating system's file system.
const FileSystem& RealFileSystem();

// A new file beside `target` for content that is to take its place: created exclusively under an
// unpredictable name that marks it as ours, with mode 0600 before any byte is in it, and locked
// (flock) while this object holds it. A temporary file that a killed process left behind is
// therefore known by its name and its free lock; Create removes those of the same target first,
// and the "<target>.tmp.<pid>" files of earlier versions, regular files of this user older than
// kLegacyStaleAge whose process is gone.
// Removed when the object goes, unless it took the target's place.
class TempFile {
 public:
  // `*errnum` (when given) receives errno on failure.
  static platform::base::Result<TempFile> Create(const FileSystem& fs, const std::string& target,
                                                 int* errnum = nullptr);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int Get() const { return fd_.Get(); }

  // Errors of these name the target.
  platform::base::Status Write(std::string_view data) const;
  platform::base::Status Sync() const;
  // Takes the target's place with rename(2), replacing what is there.
  platform::base::Status Replace();
  // Takes the target's place with link(2), only while nothing is there; `*errnum` receives errno
  // on failure (EEXIST: the target exists).
  platform::base::Status Link(int* errnum);
  // The descriptor, still locked, once the file is in the target's place.
  Fd TakeFd() { return std::move(fd_); }

 private:
  TempFile(const FileSystem& fs, std::string target, std::string path, Fd fd)
      : fs_(&fs), target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}

  const FileSystem* fs_;
  std::string target_;
  std::string path_;  // empty once the file has taken the target's place
  Fd fd_;
};

// Whether `path` is a directory of this user that no one else may write, so that what is kept in it
// cannot be read through a swapped file or planted by another user. `follow`: the path may be a
// symbolic link to such a directory. A missing directory passes, with `*exists` false.
bool IsPrivateDir(const FileSystem& fs, const std::string& path, bool follow, bool* exists);

// An error from a failed system call, worded "<op> <path>: <reason>".
platform::base::Error ErrnoError(std::string_view op, std::string_view path, int err);

}  // namespace zeb::platform::os
