// The file layer's system calls on POSIX.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/base/strings.h"
#include "platform/os/file.h"
#include "platform/os/file_internal.h"
#include "platform/os/path.h"

namespace zeb::platform::os {

namespace {

std::error_code Errno(int err) { return std::error_code(err, std::system_category()); }
std::error_code LastErrno() { return Errno(errno); }

int FdOf(const Fd& fd) { return static_cast<int>(fd.Get()); }

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  if (S_ISREG(st.st_mode)) {
    info.type = FileInfo::Type::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    info.type = FileInfo::Type::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    info.type = FileInfo::Type::kLink;
  }
  info.permissions = st.st_mode & 07777;
  info.size = static_cast<uint64_t>(st.st_size);
  info.owner = st.st_uid;
  return info;
}

int FlagsOf(const OpenOptions& options) {
  int flags = O_CLOEXEC;
  switch (options.access) {
    case OpenOptions::Access::kRead:
      flags |= O_RDONLY;
      break;
    case OpenOptions::Access::kWrite:
      flags |= O_WRONLY;
      break;
    case OpenOptions::Access::kReadWrite:
      flags |= O_RDWR;
      break;
    case OpenOptions::Access::kAppend:
      flags |= O_WRONLY | O_APPEND;
      break;
  }
  if (options.create == OpenOptions::Create::kIfMissing) flags |= O_CREAT;
  if (options.create == OpenOptions::Create::kExclusive) flags |= O_CREAT | O_EXCL;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  if (options.no_wait) flags |= O_NONBLOCK;
  if (options.truncate) flags |= O_TRUNC;
  return flags;
}

// How many directories deep RemoveTree goes, the path it was given the first; a deeper tree is
// refused as a path too long to name. Each level holds a descriptor.
constexpr int kMaxTreeDepth = 64;

// Appends the names in the directory open as `fd`, which is closed.
std::error_code ReadNames(int fd, std::vector<std::string>* names) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    std::error_code ec = LastErrno();
    ::close(fd);
    return ec;
  }
  std::error_code ec;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ec = LastErrno();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(dir);
  return ec;
}

// Removes `name` in the directory `at` and what it holds, `depth` levels below the tree's top.
// Directories are entered through descriptors opened without following links, so a link put in
// a directory's place on the way is never entered.
std::error_code RemoveEntry(int at, const char* name, int depth) {
  struct stat st {};
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // As for a missing file, a path through a file that is no directory names nothing to remove.
    return errno == ENOENT || (depth == 0 && errno == ENOTDIR) ? std::error_code() : LastErrno();
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxTreeDepth) return Errno(ENAMETOOLONG);
    Fd dir(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.Valid()) return LastErrno();
    // Listed whole before anything is removed: readdir need not see a directory that changes.
    std::vector<std::string> names;
    const int listed = ::fcntl(FdOf(dir), F_DUPFD_CLOEXEC, 0);
    if (listed < 0) return LastErrno();
    if (std::error_code ec = ReadNames(listed, &names)) return ec;
    for (const std::string& entry : names) {
      if (std::error_code ec = RemoveEntry(FdOf(dir), entry.c_str(), depth + 1)) return ec;
    }
    dir.Reset();
  }
  if (::unlinkat(at, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    return LastErrno();
  }
  return {};
}

}  // namespace

FileError KindOf(const std::error_code& ec) {
  if (!ec) return FileError::kNone;
  if (ec.category() != std::system_category() && ec.category() != std::generic_category()) {
    return FileError::kOther;
  }
  switch (ec.value()) {
    case ENOENT:
      return FileError::kNotFound;
    case EEXIST:
      return FileError::kExists;
    case EACCES:
      return FileError::kPermission;
    case EROFS:
      return FileError::kReadOnly;
    case ENOSPC:
      return FileError::kNoSpace;
    case EIO:
      return FileError::kIo;
    case ENOTDIR:
      return FileError::kNotDirectory;
    case ELOOP:
      return FileError::kLink;
    case EPERM:
      return FileError::kNotSupported;
    case EWOULDBLOCK:
      return FileError::kBusy;
    default:
      return FileError::kOther;
  }
}

std::error_code CodeOf(FileError kind) {
  switch (kind) {
    case FileError::kNone:
      return {};
    case FileError::kNotFound:
      return Errno(ENOENT);
    case FileError::kExists:
      return Errno(EEXIST);
    case FileError::kPermission:
      return Errno(EACCES);
    case FileError::kReadOnly:
      return Errno(EROFS);
    case FileError::kNoSpace:
      return Errno(ENOSPC);
    case FileError::kIo:
      return Errno(EIO);
    case FileError::kNotDirectory:
      return Errno(ENOTDIR);
    case FileError::kLink:
      return Errno(ELOOP);
    case FileError::kNotSupported:
      return Errno(EPERM);
    case FileError::kBusy:
      return Errno(EWOULDBLOCK);
    case FileError::kOther:
      break;
  }
  return Errno(EINVAL);
}

bool FileInfo::OwnedByCurrentUser() const {
  // Asked of each folder of a cache hit; the process never changes its user.
  static const uid_t kUser = ::geteuid();
  return owner == kUser;
}

Fd::Native StandardOutput() { return STDOUT_FILENO; }
Fd::Native StandardError() { return STDERR_FILENO; }

void Fd::Reset(Native fd) {
  if (fd_ != kNone) ::close(static_cast<int>(fd_));
  fd_ = fd;
}

std::error_code Fd::Close() {
  if (fd_ == kNone) return {};
  // Linux releases the descriptor even when close reports EINTR.
  int r = ::close(static_cast<int>(std::exchange(fd_, kNone)));
  return r == 0 || errno == EINTR ? std::error_code() : LastErrno();
}

std::error_code WriteAll(Fd::Native fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(static_cast<int>(fd), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    if (n == 0) return Errno(EIO);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code LockExclusive(const Fd& fd, bool wait) {
  int r;
  do {
    r = ::flock(FdOf(fd), wait ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? std::error_code() : LastErrno();
}

bool SameFile(const Fd& fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(FdOf(fd), &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::error_code ReadFromStart(const Fd& fd, size_t max, std::string* out) {
  if (::lseek(FdOf(fd), 0, SEEK_SET) != 0) return LastErrno();
  out->resize(max);
  ssize_t n;
  do {
    n = ::read(FdOf(fd), out->data(), max);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    out->clear();
    return LastErrno();
  }
  out->resize(static_cast<size_t>(n));
  return {};
}

std::error_code ReadOnce(const Fd& fd, size_t max, std::string* out) {
  out->resize(max);
  size_t got = 0;
  std::error_code ec = internal::ReadSome(fd, out->data(), max, &got);
  out->resize(ec ? 0 : got);
  return ec;
}

std::error_code WriteFromStart(const Fd& fd, std::string_view data, uint64_t old_size) {
  off_t at = 0;
  while (!data.empty()) {
    ssize_t n = ::pwrite(FdOf(fd), data.data(), data.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    if (n == 0) return Errno(EIO);
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  if (old_size > static_cast<uint64_t>(at) && ::ftruncate(FdOf(fd), at) != 0) return LastErrno();
  return {};
}

std::string ChangeStamp(const Fd& fd) {
  struct stat st {};
  if (::fstat(FdOf(fd), &st) != 0) return "";
  return platform::base::Format("%llu:%lld.%09ld:", static_cast<unsigned long long>(st.st_ino),
                                static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
}

void Touch(const Fd& fd) { ::futimens(FdOf(fd), nullptr); }

namespace internal {

std::error_code OpenFile(const std::string& path, const OpenOptions& options, Fd* out) {
  int fd = ::open(path.c_str(), FlagsOf(options), static_cast<mode_t>(options.permissions));
  if (fd < 0) return LastErrno();
  *out = Fd(fd);
  return {};
}

std::error_code RandomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    got += static_cast<size_t>(n);
  }
  return {};
}

std::error_code HardLink(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastErrno();
}

bool IsRegular(const Fd& fd) {
  struct stat st {};
  return ::fstat(FdOf(fd), &st) == 0 && S_ISREG(st.st_mode);
}

void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

std::error_code ListNames(const std::string& path, std::vector<std::string>* names) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastErrno();
  return ReadNames(fd, names);
}

std::error_code RemoveTree(const std::string& path) {
  return RemoveEntry(AT_FDCWD, path.c_str(), 0);
}

std::error_code StatOpen(const Fd& fd, FileInfo* info) {
  struct stat st {};
  // fstatat as in Stat: the one C library function for every stat of a cache hit.
  if (::fstatat(FdOf(fd), "", &st, AT_EMPTY_PATH) != 0) return LastErrno();
  *info = InfoOf(st);
  return {};
}

std::error_code ReadSome(const Fd& fd, char* buf, size_t size, size_t* got) {
  ssize_t n;
  do {
    n = ::read(FdOf(fd), buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastErrno();
  *got = static_cast<size_t>(n);
  return {};
}

}  // namespace internal

platform::base::Result<std::optional<FileInfo>> FileSystem::Stat(const std::string& path) const {
  struct stat st {};
  // Stat and Lstat both call fstatat: every C library function that a run calls costs a symbol
  // lookup at its first call.
  std::error_code ec = Run(Op::kStat, path, [&] {
    return ::fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0 ? std::error_code() : LastErrno();
  });
  if (ec.value() == ENOENT) return std::optional<FileInfo>();
  if (ec) return SystemError("stat", path, ec);
  return std::optional<FileInfo>(InfoOf(st));
}

platform::base::Result<std::optional<FileInfo>> FileSystem::Lstat(const std::string& path) const {
  struct stat st {};
  std::error_code ec = Run(Op::kStat, path, [&] {
    return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? std::error_code()
                                                                            : LastErrno();
  });
  if (ec.value() == ENOENT) return std::optional<FileInfo>();
  if (ec) return SystemError("lstat", path, ec);
  return std::optional<FileInfo>(InfoOf(st));
}

platform::base::Status FileSystem::Mkdir(const std::string& path, uint32_t permissions) const {
  std::error_code ec = Run(Op::kMkdir, path, [&] {
    return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? std::error_code()
                                                                        : LastErrno();
  });
  if (ec.value() == EEXIST) {
    auto st = Stat(path);
    if (st.ok() && *st && (*st)->IsDirectory()) return platform::base::OkStatus();
  }
  if (ec) return SystemError("mkdir", path, ec);
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::Remove(const std::string& path) const {
  std::error_code ec = Run(Op::kRemove, path, [&] {
    return ::unlink(path.c_str()) == 0 ? std::error_code() : LastErrno();
  });
  if (ec && ec.value() != ENOENT) return SystemError("remove", path, ec);
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::RestrictToOwner(const std::string& path) const {
  std::error_code ec = Run(Op::kOpen, path, [&] {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? std::error_code()
                                                                      : LastErrno();
  });
  if (ec) return SystemError("open", path, ec);
  if (::chmod(path.c_str(), 0600) != 0) return SystemError("chmod", path, LastErrno());
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::ReplaceFile(const std::string& given, std::string_view data,
                                               const ReplaceOptions& options) const {
  std::string path = given;
  if (options.follow_links) {
    auto resolved = ResolveLinks(given);
    if (!resolved.ok()) return resolved.error();
    path = std::move(*resolved);
  }
  std::optional<struct stat> existing;
  if (options.keep_existing) {
    struct stat st {};
    const int at = options.follow_links ? 0 : AT_SYMLINK_NOFOLLOW;
    std::error_code ec = Run(Op::kStat, path, [&] {
      return ::fstatat(AT_FDCWD, path.c_str(), &st, at) == 0 ? std::error_code() : LastErrno();
    });
    if (ec && ec.value() != ENOENT) return SystemError(at ? "lstat" : "stat", path, ec);
    if (!ec) existing = st;
  }
  if (existing) {
    // The rename needs only a writable directory; a file that may not be written in place keeps
    // its content, as it would against a write in place.
    std::error_code ec = Run(Op::kOpen, path, [&] {
      return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? std::error_code()
                                                                        : LastErrno();
    });
    if (ec) return SystemError("open", path, ec);
  }
  auto tmp = TempFile::Create(*this, path);
  if (!tmp.ok()) return tmp.error();
  if (platform::base::Status written = tmp->Write(data); !written.ok()) return written;
  const int tmp_fd = FdOf(tmp->Handle());
  mode_t mode = static_cast<mode_t>(options.mode);
  if (existing) {
    mode = existing->st_mode & 07777;
    // Root editing another user's file gives the new one back to that user, as a write in place
    // would keep it. Others cannot give a file away; they keep at least its group where they may.
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      if (::fchown(tmp_fd, existing->st_uid, existing->st_gid) != 0) {
        if (::geteuid() == 0) return SystemError("chown", path, LastErrno());
        (void)::fchown(tmp_fd, static_cast<uid_t>(-1), existing->st_gid);
      }
    }
  }
  // After the owner: a change of owner may clear mode bits.
  if (::fchmod(tmp_fd, mode) != 0) return SystemError("chmod", path, LastErrno());
  if (options.durable) {
    if (platform::base::Status synced = tmp->Sync(); !synced.ok()) return synced;
  }
  return tmp->Replace();
}

platform::base::Status TempFile::Sync() const {
  std::error_code ec = fs_->Run(FileSystem::Op::kSync, target_, [&] {
    return ::fsync(FdOf(fd_)) == 0 ? std::error_code() : LastErrno();
  });
  if (ec) return SystemError("sync", target_, ec);
  return platform::base::OkStatus();
}

platform::base::Status TempFile::Replace() {
  std::error_code ec = fs_->Run(FileSystem::Op::kRename, target_, [&] {
    return ::rename(path_.c_str(), target_.c_str()) == 0 ? std::error_code() : LastErrno();
  });
  if (ec) return SystemError("rename", target_, ec);
  path_.clear();
  if (std::error_code closed = fd_.Close()) return SystemError("close", target_, closed);
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::os
