#include "platform/os/file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/base/strings.h"
#include "platform/os/path.h"

namespace zeb::platform::os {

namespace {

// What marks a temporary file as ours: ".<name of the target>.zeb-tmp.<random>".
constexpr std::string_view kTempMarker = ".zeb-tmp.";
constexpr size_t kTempRandomChars = 12;
// Room for the marker and the random part within the 255 bytes of a file name.
constexpr size_t kTempBaseChars = 200;

std::string TempPrefix(const std::string& target) {
  std::string base = Base(target);
  if (base.size() > kTempBaseChars) base.resize(kTempBaseChars);
  return "." + base + std::string(kTempMarker);
}

// Twelve characters of [a-z0-9] from the kernel's random source: about 62 bits that no one can
// guess ahead.
platform::base::Result<std::string> RandomName() {
  unsigned char bytes[kTempRandomChars];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("getrandom", "temporary file name", errno);
    got += static_cast<size_t>(n);
  }
  constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name;
  for (unsigned char b : bytes) name += kChars[b % kChars.size()];
  return name;
}

// Whether `name` is `prefix` followed by `count` characters that `allowed` accepts.
template <typename Pred>
bool HasSuffixOf(std::string_view name, std::string_view prefix, size_t count, Pred allowed) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + count) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(), allowed);
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The process ID that ends the name of an earlier version's temporary kubeconfig,
// "<name>.tmp.<pid>", or 0 when the name is not one.
pid_t LegacyTempPid(std::string_view name, std::string_view prefix) {
  constexpr pid_t kMaxPid = 4 << 20;  // the kernel's highest possible pid_max
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return 0;
  std::string_view digits = name.substr(prefix.size());
  if (digits.size() > 7 || digits[0] == '0') return 0;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid <= kMaxPid ? pid : 0;
}

bool ProcessLives(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A file of this user, regular and unchanged for kLegacyStaleAge: what an earlier version left
// after being killed, as no write of ours takes that long.
bool IsOldFileOfOurs(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         ::time(nullptr) - st.st_mtime > kLegacyStaleAge.count();
}

// Removes the temporary files of `target` that no one holds: a process that writes one keeps its
// flock until the file is in place or removed, so a free flock means its writer was killed. The
// flock is held while the name is checked and removed, and a writer checks its name after taking
// its own flock, so a file being written is never removed. Earlier versions wrote
// "<target>.tmp.<pid>" without a lock: such a file goes once its process is gone and it is old.
void RemoveStaleTempFiles(const FileSystem& fs, const std::string& target) {
  const std::string dir = Dir(target);
  const std::string prefix = TempPrefix(target);
  const std::string legacy_prefix = Base(target) + ".tmp.";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    const std::string path = dir + "/" + std::string(name);
    if (pid_t pid = LegacyTempPid(name, legacy_prefix); pid != 0) {
      auto st = fs.Lstat(path);
      if (st.ok() && *st && IsOldFileOfOurs(**st) && !ProcessLives(pid)) (void)fs.Remove(path);
      continue;
    }
    if (!HasSuffixOf(name, prefix, kTempRandomChars, IsAlnum)) continue;
    auto fd = fs.Open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd.ok() || Flock(fd->Get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat st {};
    if (::fstat(fd->Get(), &st) == 0 && S_ISREG(st.st_mode) && SameFile(fd->Get(), path)) {
      (void)fs.Remove(path);
    }
  }
  ::closedir(listing);
}

// Removes what mkstemp(3) left for `target` in an earlier version, ".<target>.XXXXXX" (six letters
// or digits), once it is old.
void RemoveLegacyMkstempFiles(const FileSystem& fs, const std::string& target) {
  const std::string dir = Dir(target);
  const std::string prefix = std::string(".").append(Base(target)).append(".");
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (!HasSuffixOf(name, prefix, 6, IsAlnum)) continue;
    const std::string path = dir + "/" + std::string(name);
    auto st = fs.Lstat(path);
    if (st.ok() && *st && IsOldFileOfOurs(**st)) (void)fs.Remove(path);
  }
  ::closedir(listing);
}

}  // namespace

platform::base::Error ErrnoError(std::string_view op, std::string_view path, int err) {
  std::string reason = strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return platform::base::Error(std::string(op) + " " + platform::base::EscapeControl(path) + ": " +
                               reason);
}

int Flock(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

bool SameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int Fd::Close() {
  if (fd_ < 0) return 0;
  // Linux releases the descriptor even when close reports EINTR.
  int r = ::close(std::exchange(fd_, -1));
  return r == 0 || errno == EINTR ? 0 : errno;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int FileSystem::Fault(Op, const std::string&) const { return 0; }

bool IsPrivateDir(const FileSystem& fs, const std::string& path, bool follow, bool* exists) {
  auto st = follow ? fs.Stat(path) : fs.Lstat(path);
  *exists = st.ok() && *st;
  if (!*exists) return st.ok();
  return S_ISDIR((*st)->st_mode) && (*st)->st_uid == ::geteuid() && ((*st)->st_mode & 022) == 0;
}

template <typename Call>
int FileSystem::Run(Op op, const std::string& path, Call call) const {
  if (int err = Fault(op, path)) return err;
  return call() ? 0 : errno;
}

platform::base::Result<Fd> FileSystem::Open(const std::string& path, int flags, mode_t mode,
                                            int* errnum) const {
  int fd = -1;
  int err = Run(Op::kOpen, path, [&] {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    return fd >= 0;
  });
  if (errnum != nullptr) *errnum = err;
  if (err != 0) return ErrnoError("open", path, err);
  return Fd(fd);
}

platform::base::Status FileSystem::Write(int fd, const std::string& path,
                                         std::string_view data) const {
  int err = Run(Op::kWrite, path, [&] {
    errno = WriteAll(fd, data);
    return errno == 0;
  });
  if (err != 0) return ErrnoError("write", path, err);
  return platform::base::OkStatus();
}

platform::base::Result<std::optional<struct stat>> FileSystem::Stat(const std::string& path) const {
  struct stat st {};
  // Stat and Lstat both call fstatat: every C library function that a run calls costs a symbol
  // lookup at its first call.
  int err = Run(Op::kStat, path, [&] { return ::fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0; });
  if (err == ENOENT) return std::optional<struct stat>();
  if (err != 0) return ErrnoError("stat", path, err);
  return std::optional<struct stat>(st);
}

platform::base::Result<std::optional<struct stat>> FileSystem::Lstat(
    const std::string& path) const {
  struct stat st {};
  int err = Run(Op::kStat, path,
                [&] { return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0; });
  if (err == ENOENT) return std::optional<struct stat>();
  if (err != 0) return ErrnoError("lstat", path, err);
  return std::optional<struct stat>(st);
}

platform::base::Status FileSystem::Mkdir(const std::string& path, mode_t mode) const {
  int err = Run(Op::kMkdir, path, [&] { return ::mkdir(path.c_str(), mode) == 0; });
  if (err == EEXIST) {
    auto st = Stat(path);
    if (st.ok() && *st && S_ISDIR((*st)->st_mode)) return platform::base::OkStatus();
  }
  if (err != 0) return ErrnoError("mkdir", path, err);
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::MkdirAll(const std::string& path, mode_t mode) const {
  if (auto st = Stat(path); st.ok() && *st) {
    if (S_ISDIR((*st)->st_mode)) return platform::base::OkStatus();
    return ErrnoError("mkdir", path, ENOTDIR);
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    platform::base::Status made = MkdirAll(parent, mode);
    if (!made.ok()) return made;
  }
  return Mkdir(path, mode);
}

platform::base::Status FileSystem::Link(const std::string& from, const std::string& to,
                                        int* errnum) const {
  int err = Run(Op::kLink, to, [&] { return ::link(from.c_str(), to.c_str()) == 0; });
  if (errnum != nullptr) *errnum = err;
  if (err != 0) return ErrnoError("link", to, err);
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::Remove(const std::string& path) const {
  int err = Run(Op::kRemove, path, [&] { return ::unlink(path.c_str()) == 0; });
  if (err != 0 && err != ENOENT) return ErrnoError("remove", path, err);
  return platform::base::OkStatus();
}

platform::base::Result<std::string> FileSystem::ReadFile(const std::string& path,
                                                         const ReadOptions& options,
                                                         int* errnum) const {
  auto fail = [&](const char* op, int err) {
    if (errnum != nullptr) *errnum = err;
    return ErrnoError(op, path, err);
  };
  auto refuse = [&](int err) {
    if (errnum != nullptr) *errnum = err;
    const std::string shown = platform::base::EscapeControl(path);
    if (err == EINVAL) return platform::base::Error("read " + shown + ": not a regular file");
    return platform::base::Error(
        platform::base::Format("read %s: larger than %zu bytes", shown.c_str(), options.max_bytes));
  };
  int flags = O_RDONLY;
  if (!options.follow_links) flags |= O_NOFOLLOW;
  // Opening a FIFO for reading waits for a writer; without waiting it is refused below.
  if (options.regular_only) flags |= O_NONBLOCK;
  int fd_num = -1;
  int err = Run(Op::kOpen, path, [&] {
    fd_num = ::open(path.c_str(), flags | O_CLOEXEC);
    return fd_num >= 0;
  });
  if (err != 0) return fail("open", err);
  Fd fd(fd_num);
  struct stat st {};
  // fstatat as in Stat: the one C library function for every stat of a cache hit.
  err = Run(Op::kStat, path, [&] { return ::fstatat(fd.Get(), "", &st, AT_EMPTY_PATH) == 0; });
  if (err != 0) return fail("stat", err);
  if (options.regular_only && !S_ISREG(st.st_mode)) return refuse(EINVAL);
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > options.max_bytes) {
    return refuse(EFBIG);
  }
  // Room for the size fstat gave and one byte more, to notice a file that grew since.
  std::string data;
  data.resize(S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) + 1
                                  : std::min<size_t>(options.max_bytes + 1, 64 * 1024));
  size_t got = 0;
  while (got <= options.max_bytes) {
    if (got == data.size()) data.resize(std::min(2 * data.size(), options.max_bytes + 1));
    ssize_t n = 0;
    err = Run(Op::kRead, path, [&] {
      do {
        n = ::read(fd.Get(), data.data() + got, data.size() - got);
      } while (n < 0 && errno == EINTR);
      return n >= 0;
    });
    if (err != 0) return fail("read", err);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > options.max_bytes) return refuse(EFBIG);
  data.resize(got);
  return data;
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
    auto st = options.follow_links ? Stat(path) : Lstat(path);
    if (!st.ok()) return st.error();
    existing = *st;
  }
  if (existing) {
    // The rename needs only a writable directory; a file that may not be written in place keeps
    // its content, as it would against a write in place.
    int err = Run(Op::kOpen, path,
                  [&] { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; });
    if (err != 0) return ErrnoError("open", path, err);
  }
  if (options.remove_legacy_mkstemp_files) RemoveLegacyMkstempFiles(*this, path);
  auto tmp = TempFile::Create(*this, path);
  if (!tmp.ok()) return tmp.error();
  if (platform::base::Status written = tmp->Write(data); !written.ok()) return written;
  mode_t mode = options.mode;
  if (existing) {
    mode = existing->st_mode & 07777;
    // Root editing another user's file gives the new one back to that user, as a write in place
    // would keep it. Others cannot give a file away; they keep at least its group where they may.
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      if (::fchown(tmp->Get(), existing->st_uid, existing->st_gid) != 0) {
        if (::geteuid() == 0) return ErrnoError("chown", path, errno);
        (void)::fchown(tmp->Get(), static_cast<uid_t>(-1), existing->st_gid);
      }
    }
  }
  // After the owner: a change of owner may clear mode bits.
  if (::fchmod(tmp->Get(), mode) != 0) return ErrnoError("chmod", path, errno);
  if (options.durable) {
    if (platform::base::Status synced = tmp->Sync(); !synced.ok()) return synced;
  }
  return tmp->Replace();
}

const FileSystem& RealFileSystem() {
  static const FileSystem kReal;
  return kReal;
}

platform::base::Result<TempFile> TempFile::Create(const FileSystem& fs, const std::string& target,
                                                  int* errnum) {
  RemoveStaleTempFiles(fs, target);
  const std::string stem = JoinPath({Dir(target), TempPrefix(target)});
  int err = EEXIST;
  for (int attempt = 0; attempt < 100 && err == EEXIST; ++attempt) {
    auto random = RandomName();
    if (!random.ok()) return random.error();
    const std::string path = stem + *random;
    int fd_num = -1;
    err = fs.Run(FileSystem::Op::kOpen, target, [&] {
      fd_num = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      return fd_num >= 0;
    });
    if (err != 0) continue;
    Fd fd(fd_num);
    // Another run that took this file for a stale one between its creation and this flock has
    // removed it, or is about to: start again under a new name.
    if (Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !SameFile(fd.Get(), path)) {
      err = EEXIST;
      continue;
    }
    return TempFile(fs, target, path, std::move(fd));
  }
  if (errnum != nullptr) *errnum = err;
  return ErrnoError("open", target, err);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fs_(other.fs_),
      target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)) {}

TempFile::~TempFile() {
  // Removed while still locked, so that no one takes it for a stale file meanwhile.
  if (!path_.empty()) ::unlink(path_.c_str());
}

platform::base::Status TempFile::Write(std::string_view data) const {
  return fs_->Write(fd_.Get(), target_, data);
}

platform::base::Status TempFile::Sync() const {
  int err = fs_->Run(FileSystem::Op::kSync, target_, [&] { return ::fsync(fd_.Get()) == 0; });
  if (err != 0) return ErrnoError("sync", target_, err);
  return platform::base::OkStatus();
}

platform::base::Status TempFile::Replace() {
  int err = fs_->Run(FileSystem::Op::kRename, target_,
                     [&] { return ::rename(path_.c_str(), target_.c_str()) == 0; });
  if (err != 0) return ErrnoError("rename", target_, err);
  path_.clear();
  if (int closed = fd_.Close(); closed != 0) return ErrnoError("close", target_, closed);
  return platform::base::OkStatus();
}

platform::base::Status TempFile::Link(int* errnum) {
  platform::base::Status linked = fs_->Link(path_, target_, errnum);
  if (!linked.ok()) return linked;
  ::unlink(std::exchange(path_, {}).c_str());
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::os
