// The part of the file layer that is the same on every system; the system calls are in
// file_posix.cpp and file_windows.cpp.
#include "platform/os/file.h"

#include <algorithm>

#include "platform/base/strings.h"
#include "platform/os/file_internal.h"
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

// Twelve characters of [a-z0-9] from the system's random source: about 62 bits that no one can
// guess ahead.
platform::base::Result<std::string> RandomName() {
  unsigned char bytes[kTempRandomChars];
  if (std::error_code ec = internal::RandomBytes(bytes, sizeof bytes)) {
    return SystemError("getrandom", "temporary file name", ec);
  }
  constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name;
  for (unsigned char b : bytes) name += kChars[b % kChars.size()];
  return name;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether `name` is `prefix` followed by the random part of a temporary file's name.
bool IsTempName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTempRandomChars) return false;
  return std::all_of(name.begin() + static_cast<ptrdiff_t>(prefix.size()), name.end(), IsAlnum);
}

// Removes the temporary files of `target` that no one holds: a process that writes one keeps its
// lock until the file is in place or removed, so a free lock means its writer was killed. The
// lock is held while the name is checked and removed, and a writer checks its name after taking
// its own lock, so a file being written is never removed.
void RemoveStaleTempFiles(const FileSystem& fs, const std::string& target) {
  const std::string dir = Dir(target);
  const std::string prefix = TempPrefix(target);
  std::vector<std::string> names;
  (void)internal::ListNames(dir, &names);
  for (const std::string& name : names) {
    if (!IsTempName(name, prefix)) continue;
    const std::string path = JoinPath({dir, name});
    OpenOptions open;
    open.follow_links = false;
    open.no_wait = true;
    auto fd = fs.Open(path, open);
    if (!fd.ok() || LockExclusive(*fd, /*wait=*/false)) continue;
    if (internal::IsRegular(*fd) && SameFile(*fd, path)) (void)fs.Remove(path);
  }
}

}  // namespace

platform::base::Error SystemError(std::string_view op, std::string_view path,
                                  const std::error_code& ec) {
  std::string reason = ec.message();
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  platform::base::Error error(std::string(op) + " " + platform::base::EscapeControl(path) + ": " +
                              reason);
  switch (KindOf(ec)) {
    case FileError::kNotFound:
      return std::move(error).WithCode(platform::base::Error::Code::kNotFound);
    case FileError::kExists:
      return std::move(error).WithCode(platform::base::Error::Code::kExists);
    default:
      return error;
  }
}

FileError FileSystem::Fault(Op, const std::string&) const { return FileError::kNone; }

bool IsPrivateDir(const FileSystem& fs, const std::string& path, bool follow, bool* exists) {
  auto st = follow ? fs.Stat(path) : fs.Lstat(path);
  *exists = st.ok() && *st;
  if (!*exists) return st.ok();
  return (*st)->IsDirectory() && (*st)->OwnedByCurrentUser() && ((*st)->permissions & 022) == 0;
}

platform::base::Status FileSystem::MkdirAll(const std::string& path, uint32_t permissions) const {
  if (auto st = Stat(path); st.ok() && *st) {
    if ((*st)->IsDirectory()) return platform::base::OkStatus();
    return SystemError("mkdir", path, CodeOf(FileError::kNotDirectory));
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/" && parent != Dir(parent)) {
    platform::base::Status made = MkdirAll(parent, permissions);
    if (!made.ok()) return made;
  }
  return Mkdir(path, permissions);
}

platform::base::Status FileSystem::Link(const std::string& from, const std::string& to) const {
  std::error_code ec = Run(Op::kLink, to, [&] { return internal::HardLink(from, to); });
  if (ec) return SystemError("link", to, ec);
  return platform::base::OkStatus();
}

platform::base::Result<Fd> FileSystem::Open(const std::string& path,
                                            const OpenOptions& options) const {
  Fd fd;
  std::error_code ec = Run(Op::kOpen, path, [&] { return internal::OpenFile(path, options, &fd); });
  if (ec) return SystemError("open", path, ec);
  return fd;
}

platform::base::Status FileSystem::Write(const Fd& fd, const std::string& path,
                                         std::string_view data) const {
  std::error_code ec = Run(Op::kWrite, path, [&] { return WriteAll(fd, data); });
  if (ec) return SystemError("write", path, ec);
  return platform::base::OkStatus();
}

platform::base::Result<std::string> FileSystem::ReadFile(const std::string& path,
                                                         const ReadOptions& options) const {
  auto refuse = [&](bool not_regular) {
    const std::string shown = platform::base::EscapeControl(path);
    platform::base::Error error =
        not_regular ? platform::base::Error("read " + shown + ": not a regular file")
                    : platform::base::Error(platform::base::Format(
                          "read %s: larger than %zu bytes", shown.c_str(), options.max_bytes));
    return std::move(error).WithCode(platform::base::Error::Code::kRefused);
  };
  OpenOptions open;
  open.follow_links = options.follow_links;
  // Opening a FIFO for reading waits for a writer; without waiting it is refused below.
  open.no_wait = options.regular_only;
  Fd fd;
  std::error_code ec = Run(Op::kOpen, path, [&] { return internal::OpenFile(path, open, &fd); });
  if (ec) {
    platform::base::Error error = SystemError("open", path, ec);
    if (!options.follow_links && KindOf(ec) == FileError::kLink) {
      return std::move(error).WithCode(platform::base::Error::Code::kRefused);
    }
    return error;
  }
  FileInfo info;
  ec = Run(Op::kStat, path, [&] { return internal::StatOpen(fd, &info); });
  if (ec) return SystemError("stat", path, ec);
  if (options.regular_only && !info.IsRegular()) return refuse(true);
  if (info.IsRegular() && info.size > options.max_bytes) return refuse(false);
  // Room for the size the system gave and one byte more, to notice a file that grew since. A
  // file of the kernel's (/proc) gives no size.
  std::string data;
  if (info.IsRegular() && info.size > 0) {
    data.resize(static_cast<size_t>(info.size) + 1);
  } else {
    data.resize(std::min<size_t>(options.max_bytes + 1, info.IsRegular() ? 512 : 64 * 1024));
  }
  size_t got = 0;
  while (got <= options.max_bytes) {
    if (got == data.size()) data.resize(std::min(2 * data.size(), options.max_bytes + 1));
    size_t n = 0;
    ec = Run(Op::kRead, path,
             [&] { return internal::ReadSome(fd, data.data() + got, data.size() - got, &n); });
    if (ec) return SystemError("read", path, ec);
    if (n == 0) break;
    got += n;
    // A regular file gives less than was asked only at its end: no read more to see nothing.
    if (info.IsRegular() && got < data.size()) break;
  }
  if (got > options.max_bytes) return refuse(false);
  data.resize(got);
  return data;
}

platform::base::Status FileSystem::RemoveAll(const std::string& path) const {
  std::error_code ec = Run(Op::kRemove, path, [&] { return internal::RemoveTree(path); });
  if (ec) return SystemError("remove", path, ec);
  return platform::base::OkStatus();
}

platform::base::Result<std::vector<std::string>> FileSystem::List(const std::string& path) const {
  std::vector<std::string> names;
  std::error_code ec = Run(Op::kList, path, [&] { return internal::ListNames(path, &names); });
  if (ec) return SystemError("list", path, ec);
  return names;
}

const FileSystem& RealFileSystem() {
  // Never destroyed, so that its first use registers no exit handler.
  static const FileSystem* const kReal = new FileSystem;
  return *kReal;
}

platform::base::Result<TempFile> TempFile::Create(const FileSystem& fs, const std::string& target) {
  RemoveStaleTempFiles(fs, target);
  const std::string stem = JoinPath({Dir(target), TempPrefix(target)});
  OpenOptions exclusive;
  exclusive.access = OpenOptions::Access::kReadWrite;
  exclusive.create = OpenOptions::Create::kExclusive;
  exclusive.follow_links = false;
  exclusive.permissions = 0600;
  std::error_code ec = CodeOf(FileError::kExists);
  for (int attempt = 0; attempt < 100 && KindOf(ec) == FileError::kExists; ++attempt) {
    auto random = RandomName();
    if (!random.ok()) return random.error();
    const std::string path = stem + *random;
    Fd fd;
    ec = fs.Run(FileSystem::Op::kOpen, target,
                [&] { return internal::OpenFile(path, exclusive, &fd); });
    if (ec) continue;
    // Another run that took this file for a stale one between its creation and this lock has
    // removed it, or is about to: start again under a new name.
    if (LockExclusive(fd, /*wait=*/false) || !SameFile(fd, path)) {
      ec = CodeOf(FileError::kExists);
      continue;
    }
    return TempFile(fs, target, path, std::move(fd));
  }
  return SystemError("open", target, ec);
}

TempFile::TempFile(TempFile&& other) noexcept
    : fs_(other.fs_),
      target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)) {}

TempFile::~TempFile() {
  // Removed while still locked, so that no one takes it for a stale file meanwhile.
  if (!path_.empty()) internal::RemoveQuietly(path_);
}

platform::base::Status TempFile::Write(std::string_view data) const {
  return fs_->Write(fd_, target_, data);
}

platform::base::Status TempFile::Link() {
  platform::base::Status linked = fs_->Link(path_, target_);
  if (!linked.ok()) return linked;
  internal::RemoveQuietly(std::exchange(path_, {}));
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::os
