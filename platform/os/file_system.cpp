/*
 * Carries out file operations through system calls and turns errno values into errors that name
 * the operation and path. Fault is asked ahead of the calls that can be made to fail, and a
 * nonzero answer takes the same error path as a real failure. The atomic write builds on the
 * others: it checks the target with Stat, fills and syncs a temporary file, then puts it in place
 * with Rename.
 */
#include "platform/os/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "platform/os/os.h"

namespace zeb::platform::os {

int FileSystem::Fault(Op, const std::string&) const { return 0; }

platform::base::Result<std::string> FileSystem::ReadFile(const std::string& path,
                                                         int* errnum) const {
  auto fail = [&](const char* op, int err) {
    if (errnum) *errnum = err;
    return ErrnoError(op, path, err);
  };
  if (int err = Fault(Op::kOpen, path)) return fail("open", err);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open", errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return fail("read", err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

platform::base::Result<struct stat> FileSystem::Stat(const std::string& path) const {
  struct stat st {};
  int err = Fault(Op::kStat, path);
  if (err == 0 && ::stat(path.c_str(), &st) != 0) err = errno;
  if (err != 0) return ErrnoError("stat", path, err);
  return st;
}

platform::base::Status FileSystem::Rename(const std::string& from, const std::string& to) const {
  // Fault and the error both use the destination, so an atomic write reports the file being
  // replaced, not its temporary name.
  int err = Fault(Op::kRename, to);
  if (err == 0 && ::rename(from.c_str(), to.c_str()) != 0) err = errno;
  if (err != 0) return ErrnoError("rename", to, err);
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::Remove(const std::string& path) const {
  int err = Fault(Op::kUnlink, path);
  if (err == 0 && ::unlink(path.c_str()) != 0) err = errno;
  if (err != 0) return ErrnoError("remove", path, err);
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::MkdirAll(const std::string& path, mode_t mode) const {
  if (auto st = Stat(path); st.ok()) {
    if (S_ISDIR(st->st_mode)) return platform::base::OkStatus();
    return ErrnoError("mkdir", path, ENOTDIR);
  }
  // Parents come first: for "a/b/c" where only "a" exists, the recursion stops at "a", then makes
  // "a/b" and lastly "a/b/c".
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    platform::base::Status s = MkdirAll(parent, mode);
    if (!s) return s;
  }
  int err = Fault(Op::kMkdir, path);
  if (err == 0 && ::mkdir(path.c_str(), mode) != 0) err = errno;
  if (err != 0) {
    // Another process may have made the directory since the first Stat; EEXIST counts as success
    // only if a directory is there now.
    if (auto st = Stat(path); err == EEXIST && st.ok() && S_ISDIR(st->st_mode)) {
      return platform::base::OkStatus();
    }
    return ErrnoError("mkdir", path, err);
  }
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::WriteFileAtomic(const std::string& link_path,
                                                   std::string_view data, mode_t mode) const {
  const std::string path = ResolveLinks(link_path);
  auto existing = Stat(path);
  const bool exists = existing.ok();
  // The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100644 becomes
  // 0644.
  mode_t final_mode = exists ? existing->st_mode & 07777 : mode;
  // The rename needs only a writable directory; a file that may not be written in place keeps
  // its content, as it would against a plain write.
  if (exists) {
    int err = Fault(Op::kOpen, path);
    // AT_EACCESS checks the effective user and group, as open does; the default would check the
    // real ones.
    if (err == 0 && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) err = errno;
    if (err != 0) return ErrnoError("open", path, err);
  }
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  if (int err = Fault(Op::kOpen, tmp)) return ErrnoError("open", tmp, err);
  // Mode 0600 keeps the content private until the final mode is set. O_TRUNC empties a leftover of
  // the same name.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoError("open", tmp, errno);
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return platform::base::Status(ErrnoError(op, path, err));
  };
  if (int err = Fault(Op::kWrite, path)) return fail("write", err);
  size_t off = 0;
  // A write may take only part of the data: if 4 of 10 bytes go out, the next call starts at
  // offset 4 with 6 left.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  // A new file gets `mode` minus the umask, as open(2) would give it; an existing one its own bits.
  if (!exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    final_mode = mode & ~mask;
  }
  if (::fchmod(fd, final_mode) != 0) return fail("chmod", errno);
  // Synced before the rename, so the path is not switched to content that has yet to reach the
  // disk.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // `fail` is not used here because it would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("close", path, err);
  }
  if (platform::base::Status s = Rename(tmp, path); !s) {
    ::unlink(tmp.c_str());
    return s;
  }
  return platform::base::OkStatus();
}

const FileSystem& RealFileSystem() {
  static const FileSystem kReal;
  return kReal;
}

}  // namespace zeb::platform::os
