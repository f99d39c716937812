// Files as the program uses them: an owned handle, one write loop, one bounded read of a whole
// file, one atomic replace, directories. Every call that reaches the file system goes through a
// FileSystem, so that a test can make any step fail with the error of its choice, whoever runs it
// (root reads and writes files of any mode). The same interface serves POSIX and Windows; each
// has its twin (file_posix.cpp, file_windows.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/base/error.h"

// <windows.h>, when included first, makes ReplaceFile a macro for ReplaceFileW, which would rename
// the member of FileSystem in that source only.
#undef ReplaceFile

namespace zeb::platform::os {

// Why a file system call failed, in the terms that callers and tests act on; the reason shown
// is the system's own wording of its error.
enum class FileError {
  kNone,
  kNotFound,
  kExists,
  kPermission,
  kReadOnly,
  kNoSpace,
  kIo,
  kNotDirectory,
  kLink,          // a link where none may be followed
  kNotSupported,  // the file system cannot do it (hard links, say)
  kBusy,          // a lock that another holder keeps
  kOther,
};

// The kind of a system error, and the system error that the kind stands for (what a fault
// injected in a test reports).
FileError KindOf(const std::error_code& ec);
std::error_code CodeOf(FileError kind);

// An open file, closed when the object goes: a descriptor on POSIX, a HANDLE on Windows.
class Fd {
 public:
  // The system's handle; -1 is none on both systems.
  using Native = std::intptr_t;
  static constexpr Native kNone = -1;

  Fd() = default;
  explicit Fd(Native fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, kNone)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, kNone));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  Native Get() const { return fd_; }
  bool Valid() const { return fd_ != kNone; }
  void Reset(Native fd = kNone);
  // Closes now: nothing, or the error of the failed close.
  std::error_code Close();

 private:
  Native fd_ = kNone;
};

// The process's standard output and standard error, not owned by any Fd.
Fd::Native StandardOutput();
Fd::Native StandardError();

// Writes all of `data`, going on after interrupted and short writes: nothing, or the error of the
// write that failed (an input/output error for one that took no byte).
std::error_code WriteAll(Fd::Native fd, std::string_view data);
inline std::error_code WriteAll(const Fd& fd, std::string_view data) {
  return WriteAll(fd.Get(), data);
}

// Takes an exclusive lock on the open file, released when the file is closed or the process
// ends (flock on POSIX, LockFileEx on Windows). `wait` false: nothing, or kind kBusy while
// another holds it.
std::error_code LockExclusive(const Fd& fd, bool wait);
// Whether `path` itself (not a link's target) names the open file.
bool SameFile(const Fd& fd, const std::string& path);
// Up to `max` bytes from the start of the open file.
std::error_code ReadFromStart(const Fd& fd, size_t max, std::string* out);
// Up to `max` bytes from where the open file stands (its start, when just opened), in one read:
// for a small record, without a seek first.
std::error_code ReadOnce(const Fd& fd, size_t max, std::string* out);
// Writes `data` over the open file from its start, wherever the file stands, and cuts the file to
// the length of `data` when `old_size`, what it held before as far as the caller knows, was
// longer: a small record rewritten in place through the handle that read it.
std::error_code WriteFromStart(const Fd& fd, std::string_view data, uint64_t old_size);
// What tells this file from the next one at its path: its identity and the time of its last
// change; empty when the system cannot say.
std::string ChangeStamp(const Fd& fd);
// Sets the file's time of change to now.
void Touch(const Fd& fd);

// What Stat and Lstat tell about a file.
struct FileInfo {
  enum class Type { kRegular, kDirectory, kLink, kOther };
  Type type = Type::kOther;
  // The POSIX permission bits. On Windows: 0600 (0700 for a directory) for the owner, and group
  // and other bits for what the DACL grants anyone but the owner, SYSTEM and the administrators:
  // read (and, for a directory, execute) bits for reading, write bits for any other right.
  uint32_t permissions = 0;
  uint64_t size = 0;
  // The system's token for the owner: the user ID on POSIX, whether the owner is this process's
  // user on Windows. Compared by OwnedByCurrentUser.
  uint64_t owner = 0;

  bool IsRegular() const { return type == Type::kRegular; }
  bool IsDirectory() const { return type == Type::kDirectory; }
  bool OwnedByCurrentUser() const;
};

// How a file is opened.
struct OpenOptions {
  enum class Access { kRead, kWrite, kReadWrite, kAppend };
  enum class Create { kNo, kIfMissing, kExclusive };
  Access access = Access::kRead;
  Create create = Create::kNo;
  // false: a link at the path fails (kind kLink).
  bool follow_links = true;
  // true: the open never waits for the other end of a FIFO.
  bool no_wait = false;
  // true: an existing file opened for writing is emptied.
  bool truncate = false;
  // The permission bits of a new file (the umask does not apply on POSIX; on Windows anything
  // without group or other bits gets an owner-only DACL).
  uint32_t permissions = 0600;
};

// How a whole file is read.
struct ReadOptions {
  // A larger file fails ("larger than <n> bytes", code kRefused), without being read whole.
  size_t max_bytes = 0;
  // false: a link at the path fails (code kRefused).
  bool follow_links = true;
  // Anything but a regular file fails ("not a regular file", code kRefused); the open never
  // waits for the writer of a FIFO.
  bool regular_only = true;
};

// How a file is replaced.
struct ReplaceOptions {
  // The permission bits of a new file (the umask does not apply).
  uint32_t mode = 0600;
  // true: an existing file keeps its permission bits (its DACL on Windows) and its owner, and
  // one that this process may not write is refused and left as it is. false: every file ends
  // with `mode` and this process as owner.
  bool keep_existing = true;
  // true: a symbolic link at the path has its target replaced; false: the link itself.
  bool follow_links = true;
  // true: the content reaches the disk before it takes the file's place.
  bool durable = true;
};

class FileSystem {
 public:
  // The calls in front of which a fault can be injected.
  enum class Op { kOpen, kRead, kWrite, kSync, kStat, kMkdir, kRename, kLink, kRemove, kList };

  virtual ~FileSystem() = default;

  // Opens `path`, not inherited by child processes. Errors are worded "open <path>: <reason>",
  // code kNotFound for a missing file and kExists for an exclusive creation that found one.
  platform::base::Result<Fd> Open(const std::string& path, const OpenOptions& options) const;
  // WriteAll to `fd`, opened for `path`.
  platform::base::Status Write(const Fd& fd, const std::string& path, std::string_view data) const;
  // The file at `path`, a link's target or (Lstat) the link itself; nothing when the path does
  // not exist. On Windows a reparse point (symbolic link, junction) is what POSIX calls a link.
  platform::base::Result<std::optional<FileInfo>> Stat(const std::string& path) const;
  platform::base::Result<std::optional<FileInfo>> Lstat(const std::string& path) const;
  // Makes a directory; an existing directory is accepted. Without group or other bits in
  // `permissions` it gets an owner-only DACL on Windows.
  platform::base::Status Mkdir(const std::string& path, uint32_t permissions) const;
  // Makes a directory and its missing parents; existing directories are accepted.
  platform::base::Status MkdirAll(const std::string& path, uint32_t permissions) const;
  // A hard link `to` of `from`; code kExists when `to` exists.
  platform::base::Status Link(const std::string& from, const std::string& to) const;
  // Removes a file; a missing file is no error.
  platform::base::Status Remove(const std::string& path) const;
  // Removes `path` and, for a directory, all it holds; a link is removed, never followed, and a
  // missing path is no error.
  platform::base::Status RemoveAll(const std::string& path) const;
  // The names of what the directory `path` holds, in no order.
  platform::base::Result<std::vector<std::string>> List(const std::string& path) const;
  // Restricts an existing file to its owner (mode 0600, an owner-only DACL on Windows), once this
  // process may write it; errors are worded "open <path>: ..." when it may not.
  platform::base::Status RestrictToOwner(const std::string& path) const;

  // Reads a whole file within `options`. Errors have code kNotFound for a missing file, kRefused
  // for what ReadOptions refuses.
  platform::base::Result<std::string> ReadFile(const std::string& path,
                                               const ReadOptions& options) const;

  // Replaces a file's content whole: the bytes go to a TempFile beside it, which then takes the
  // path's place in one step, so that a reader sees the old content or the new one and never a
  // part, and a failure leaves the file as it was. A hard link to the old file keeps the old
  // content: the path gets a new file. Errors name `path`.
  platform::base::Status ReplaceFile(const std::string& path, std::string_view data,
                                     const ReplaceOptions& options) const;

 protected:
  // The error with which `op` on `path` fails before it reaches the system, or kNone to let it
  // run. Calls on a TempFile are asked about the file it is to replace. The real file system
  // never fails this way.
  virtual FileError Fault(Op op, const std::string& path) const;

 private:
  friend class TempFile;
  // Runs `call`, which returns the system's error, unless a fault is injected.
  template <typename Call>
  std::error_code Run(Op op, const std::string& path, Call call) const {
    if (FileError fault = Fault(op, path); fault != FileError::kNone) return CodeOf(fault);
    return call();
  }
};

// The operating system's file system.
const FileSystem& RealFileSystem();

// A new file beside `target` for content that is to take its place: created exclusively under an
// unpredictable name that marks it as ours, private (mode 0600, an owner-only DACL on Windows)
// before any byte is in it, and locked while this object holds it. A temporary file that a
// killed process left behind is therefore known by its name and its free lock; Create removes
// those of the same target first. Removed when the object goes, unless it took the target's
// place.
class TempFile {
 public:
  static platform::base::Result<TempFile> Create(const FileSystem& fs, const std::string& target);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const Fd& Handle() const { return fd_; }

  // Errors of these name the target.
  platform::base::Status Write(std::string_view data) const;
  platform::base::Status Sync() const;
  // Takes the target's place, replacing what is there.
  platform::base::Status Replace();
  // Takes the target's place with a hard link, only while nothing is there (code kExists: the
  // target exists).
  platform::base::Status Link();
  // The handle, still locked, once the file is in the target's place.
  Fd TakeFd() { return std::move(fd_); }

 private:
  friend class FileSystem;
  TempFile(const FileSystem& fs, std::string target, std::string path, Fd fd)
      : fs_(&fs), target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}
  // Windows: takes the place of an existing target with ReplaceFileW, which keeps the target's
  // DACL, owner and attributes. (POSIX gives the file the target's owner and mode before Replace.)
  platform::base::Status ReplaceKeepingTarget();

  const FileSystem* fs_;
  std::string target_;
  std::string path_;  // empty once the file has taken the target's place
  Fd fd_;
};

// Whether `path` is a directory of this user that no one else may write, so that what is kept in it
// cannot be read through a swapped file or planted by another user. `follow`: the path may be a
// symbolic link to such a directory. A missing directory passes, with `*exists` false.
bool IsPrivateDir(const FileSystem& fs, const std::string& path, bool follow, bool* exists);

// An error from a failed system call, worded "<op> <path>: <reason>", with code kNotFound or
// kExists where the error is one of those.
platform::base::Error SystemError(std::string_view op, std::string_view path,
                                  const std::error_code& ec);

}  // namespace zeb::platform::os
