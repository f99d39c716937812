// The file layer's system calls on Windows: handles instead of descriptors, LockFileEx instead of
// flock, an owner-only DACL instead of mode 0600, ReplaceFileW and MoveFileExW instead of rename,
// and a reparse point (symbolic link, junction) where POSIX has a symbolic link.
#include "platform/os/internal_windows.h"  // first: <windows.h> before the other system headers

#include <aclapi.h>
#include <bcrypt.h>

#include <algorithm>
#include <filesystem>

#include "platform/base/strings.h"
#include "platform/os/file.h"
#include "platform/os/file_internal.h"
#include "platform/os/fs_path.h"
#include "platform/os/path.h"

namespace zeb::platform::os {

namespace {

using internal::LastError;
using internal::Wide;

std::error_code Win32(DWORD err) {
  return std::error_code(static_cast<int>(err), std::system_category());
}

HANDLE HandleOf(const Fd& fd) { return reinterpret_cast<HANDLE>(fd.Get()); }

// Every handle shares reading, writing and deletion, as a POSIX descriptor does: a file that one
// run holds open can still be read, replaced and removed by another.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The byte that LockFileEx locks: far past any content, as the lock keeps others from reading the
// bytes it covers.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

bool IsPrivate(uint32_t permissions) { return (permissions & 077) == 0; }

// Opens `path` for its attributes and security only; `follow` false opens a reparse point itself.
HANDLE OpenForInfo(const std::string& path, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL, kShareAll, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

FileInfo InfoOf(HANDLE h) {
  FileInfo info;
  BY_HANDLE_FILE_INFORMATION by{};
  if (!::GetFileInformationByHandle(h, &by)) return info;
  const bool dir = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    info.type = FileInfo::Type::kLink;
  } else if (dir) {
    info.type = FileInfo::Type::kDirectory;
  } else if (::GetFileType(h) == FILE_TYPE_DISK) {
    info.type = FileInfo::Type::kRegular;
  }
  info.size = (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  uint32_t others = 077;
  if (::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                        &owner, nullptr, &dacl, nullptr, &sd) == ERROR_SUCCESS) {
    PSID user = internal::CurrentUser();
    info.owner = owner != nullptr && user != nullptr && ::EqualSid(owner, user) ? 1 : 0;
    others = internal::OthersBits(dacl, user);
    ::LocalFree(sd);
  }
  // Others' bits as the DACL grants them; without a DACL that could be read, everything.
  // A folder that others may read they may also enter.
  if (dir && (others & 044) != 0) others |= 011;
  info.permissions = (dir ? 0700u : 0600u) | (others & (dir ? 077u : 066u));
  if (by.dwFileAttributes & FILE_ATTRIBUTE_READONLY) info.permissions &= ~0222u;
  return info;
}

// Whether the handle is the file a reparse point names rather than a reparse point itself: a
// handle opened without following links must not be one.
bool IsReparsePoint(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

platform::base::Result<std::optional<FileInfo>> StatPath(const FileSystem& fs,
                                                         const std::string& path, bool follow,
                                                         const std::error_code& fault) {
  const char* op = follow ? "stat" : "lstat";
  if (fault) {
    if (KindOf(fault) == FileError::kNotFound) return std::optional<FileInfo>();
    return SystemError(op, path, fault);
  }
  (void)fs;
  HANDLE h = OpenForInfo(path, follow);
  if (h == INVALID_HANDLE_VALUE) {
    std::error_code ec = LastError();
    if (KindOf(ec) == FileError::kNotFound) return std::optional<FileInfo>();
    return SystemError(op, path, ec);
  }
  FileInfo info = InfoOf(h);
  ::CloseHandle(h);
  return std::optional<FileInfo>(info);
}

// Gives the file at `to` the DACL of the file at `from`, inheritance flags included.
std::error_code CopyDacl(const std::wstring& from, const std::wstring& to) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD err = ::GetNamedSecurityInfoW(from.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &sd);
  if (err != ERROR_SUCCESS) return Win32(err);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
  std::wstring target = to;
  err =
      ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  ::LocalFree(sd);
  return err == ERROR_SUCCESS ? std::error_code() : Win32(err);
}

// The path as the wide calls that take no forward slash want it.
std::wstring Backslashed(const std::string& path) {
  std::wstring wide = Wide(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

}  // namespace

FileError KindOf(const std::error_code& ec) {
  if (!ec) return FileError::kNone;
  if (ec.category() != std::system_category()) return FileError::kOther;
  switch (static_cast<DWORD>(ec.value())) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return FileError::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileError::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return FileError::kPermission;
    case ERROR_WRITE_PROTECT:
      return FileError::kReadOnly;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FileError::kNoSpace;
    case ERROR_IO_DEVICE:
    case ERROR_CRC:
      return FileError::kIo;
    case ERROR_DIRECTORY:
      return FileError::kNotDirectory;
    case ERROR_CANT_RESOLVE_FILENAME:
      return FileError::kLink;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return FileError::kNotSupported;
    case ERROR_LOCK_VIOLATION:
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
      return Win32(ERROR_FILE_NOT_FOUND);
    case FileError::kExists:
      return Win32(ERROR_FILE_EXISTS);
    case FileError::kPermission:
      return Win32(ERROR_ACCESS_DENIED);
    case FileError::kReadOnly:
      return Win32(ERROR_WRITE_PROTECT);
    case FileError::kNoSpace:
      return Win32(ERROR_DISK_FULL);
    case FileError::kIo:
      return Win32(ERROR_IO_DEVICE);
    case FileError::kNotDirectory:
      return Win32(ERROR_DIRECTORY);
    case FileError::kLink:
      return Win32(ERROR_CANT_RESOLVE_FILENAME);
    case FileError::kNotSupported:
      return Win32(ERROR_NOT_SUPPORTED);
    case FileError::kBusy:
      return Win32(ERROR_LOCK_VIOLATION);
    case FileError::kOther:
      break;
  }
  return Win32(ERROR_GEN_FAILURE);
}

bool FileInfo::OwnedByCurrentUser() const { return owner == 1; }

Fd::Native StandardOutput() {
  return reinterpret_cast<Fd::Native>(::GetStdHandle(STD_OUTPUT_HANDLE));
}
Fd::Native StandardError() {
  return reinterpret_cast<Fd::Native>(::GetStdHandle(STD_ERROR_HANDLE));
}

void Fd::Reset(Native fd) {
  if (fd_ != kNone) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
  fd_ = fd;
}

std::error_code Fd::Close() {
  if (fd_ == kNone) return {};
  if (!::CloseHandle(reinterpret_cast<HANDLE>(std::exchange(fd_, kNone)))) return LastError();
  return {};
}

std::error_code WriteAll(Fd::Native fd, std::string_view data) {
  HANDLE h = reinterpret_cast<HANDLE>(fd);
  if (fd == Fd::kNone || h == nullptr) return Win32(ERROR_INVALID_HANDLE);
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    if (!::WriteFile(h, data.data(), chunk, &n, nullptr)) return LastError();
    if (n == 0) return Win32(ERROR_IO_DEVICE);
    data.remove_prefix(n);
  }
  return {};
}

std::error_code LockExclusive(const Fd& fd, bool wait) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK;
  if (!wait) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  if (!::LockFileEx(HandleOf(fd), flags, 0, 1, 0, &at)) return LastError();
  return {};
}

bool SameFile(const Fd& fd, const std::string& path) {
  BY_HANDLE_FILE_INFORMATION held{};
  if (!::GetFileInformationByHandle(HandleOf(fd), &held)) return false;
  HANDLE h = OpenForInfo(path, /*follow=*/false);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named{};
  const bool got = ::GetFileInformationByHandle(h, &named);
  ::CloseHandle(h);
  return got && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

std::error_code ReadOnce(const Fd& fd, size_t max, std::string* out) {
  out->resize(max);
  DWORD n = 0;
  if (!::ReadFile(HandleOf(fd), out->data(), static_cast<DWORD>(max), &n, nullptr)) {
    out->clear();
    return LastError();
  }
  out->resize(n);
  return {};
}

std::error_code ReadFromStart(const Fd& fd, size_t max, std::string* out) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(HandleOf(fd), start, nullptr, FILE_BEGIN)) return LastError();
  return ReadOnce(fd, max, out);
}

std::error_code WriteFromStart(const Fd& fd, std::string_view data, uint64_t old_size) {
  LARGE_INTEGER start{};
  if (!::SetFilePointerEx(HandleOf(fd), start, nullptr, FILE_BEGIN)) return LastError();
  if (std::error_code ec = WriteAll(fd, data)) return ec;
  if (old_size > data.size() && !::SetEndOfFile(HandleOf(fd))) return LastError();
  return {};
}

std::string ChangeStamp(const Fd& fd) {
  BY_HANDLE_FILE_INFORMATION by{};
  if (!::GetFileInformationByHandle(HandleOf(fd), &by)) return "";
  return platform::base::Format("%lu.%lu.%lu:%lu.%lu:", by.dwVolumeSerialNumber, by.nFileIndexHigh,
                                by.nFileIndexLow, by.ftLastWriteTime.dwHighDateTime,
                                by.ftLastWriteTime.dwLowDateTime);
}

void Touch(const Fd& fd) {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  ::SetFileTime(HandleOf(fd), nullptr, nullptr, &now);
}

namespace internal {

std::error_code OpenFile(const std::string& path, const OpenOptions& options, Fd* out) {
  DWORD access = 0;
  switch (options.access) {
    case OpenOptions::Access::kRead:
      access = GENERIC_READ;
      break;
    case OpenOptions::Access::kWrite:
      access = GENERIC_WRITE;
      break;
    case OpenOptions::Access::kReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    case OpenOptions::Access::kAppend:
      access = FILE_APPEND_DATA | SYNCHRONIZE;
      break;
  }
  // Lock files are touched to show progress.
  if (options.access != OpenOptions::Access::kRead) access |= FILE_WRITE_ATTRIBUTES;
  DWORD disposition = OPEN_EXISTING;
  if (options.create == OpenOptions::Create::kIfMissing) disposition = OPEN_ALWAYS;
  if (options.create == OpenOptions::Create::kExclusive) disposition = CREATE_NEW;
  if (options.truncate && disposition == OPEN_EXISTING) disposition = TRUNCATE_EXISTING;
  if (options.truncate && disposition == OPEN_ALWAYS) disposition = CREATE_ALWAYS;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (!options.follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  // Set at creation, so that the file is private before any byte is in it.
  OwnerOnlySecurity security;
  SECURITY_ATTRIBUTES* attributes = nullptr;
  if (options.create != OpenOptions::Create::kNo && IsPrivate(options.permissions)) {
    attributes = security.Attributes();
    if (attributes == nullptr) return Win32(ERROR_INVALID_SECURITY_DESCR);
  }
  HANDLE h =
      ::CreateFileW(Wide(path).c_str(), access, kShareAll, attributes, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  Fd fd(reinterpret_cast<Fd::Native>(h));
  if (!options.follow_links && IsReparsePoint(h)) return Win32(ERROR_CANT_RESOLVE_FILENAME);
  *out = std::move(fd);
  return {};
}

std::error_code RandomBytes(unsigned char* out, size_t size) {
  NTSTATUS status =
      ::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  return status >= 0 ? std::error_code() : Win32(ERROR_GEN_FAILURE);
}

std::error_code HardLink(const std::string& from, const std::string& to) {
  if (::CreateHardLinkW(Wide(to).c_str(), Wide(from).c_str(), nullptr)) return {};
  return LastError();
}

bool IsRegular(const Fd& fd) { return InfoOf(HandleOf(fd)).IsRegular(); }

void RemoveQuietly(const std::string& path) { ::DeleteFileW(Wide(path).c_str()); }

// Through the wide forms of std::filesystem's paths: its narrow ones are the ANSI code page.
std::error_code ListNames(const std::string& path, std::vector<std::string>* names) {
  std::optional<std::filesystem::path> dir = FsPath(path);
  if (!dir) return Win32(ERROR_INVALID_NAME);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec)) {
    names->push_back(PathText(it->path().filename()));
  }
  return ec;
}

std::error_code RemoveTree(const std::string& path) {
  std::optional<std::filesystem::path> dir = FsPath(path);
  if (!dir) return Win32(ERROR_INVALID_NAME);
  std::error_code ec;
  std::filesystem::remove_all(*dir, ec);
  return ec;
}

std::error_code StatOpen(const Fd& fd, FileInfo* info) {
  BY_HANDLE_FILE_INFORMATION by{};
  if (!::GetFileInformationByHandle(HandleOf(fd), &by)) {
    // A device (NUL, CON) or a pipe has no such information: not a regular file.
    info->type = FileInfo::Type::kOther;
    return {};
  }
  info->type = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileInfo::Type::kDirectory
               : ::GetFileType(HandleOf(fd)) == FILE_TYPE_DISK  ? FileInfo::Type::kRegular
                                                                : FileInfo::Type::kOther;
  info->size = (static_cast<uint64_t>(by.nFileSizeHigh) << 32) | by.nFileSizeLow;
  return {};
}

std::error_code ReadSome(const Fd& fd, char* buf, size_t size, size_t* got) {
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 30));
  *got = 0;
  if (::ReadFile(HandleOf(fd), buf, want, &n, nullptr)) {
    *got = n;
    return {};
  }
  // The writer of a pipe closing its end is the end of the content.
  if (::GetLastError() == ERROR_BROKEN_PIPE) return {};
  return LastError();
}

}  // namespace internal

platform::base::Result<std::optional<FileInfo>> FileSystem::Stat(const std::string& path) const {
  return StatPath(*this, path, /*follow=*/true, CodeOf(Fault(Op::kStat, path)));
}

platform::base::Result<std::optional<FileInfo>> FileSystem::Lstat(const std::string& path) const {
  return StatPath(*this, path, /*follow=*/false, CodeOf(Fault(Op::kStat, path)));
}

platform::base::Status FileSystem::Mkdir(const std::string& path, uint32_t permissions) const {
  std::error_code ec = Run(Op::kMkdir, path, [&] {
    internal::OwnerOnlySecurity security;
    SECURITY_ATTRIBUTES* attributes = nullptr;
    if (IsPrivate(permissions)) {
      attributes = security.Attributes();
      if (attributes == nullptr) return Win32(ERROR_INVALID_SECURITY_DESCR);
    }
    return ::CreateDirectoryW(Wide(path).c_str(), attributes) ? std::error_code() : LastError();
  });
  if (KindOf(ec) == FileError::kExists) {
    auto st = Stat(path);
    if (st.ok() && *st && (*st)->IsDirectory()) return platform::base::OkStatus();
  }
  if (ec) return SystemError("mkdir", path, ec);
  return platform::base::OkStatus();
}

platform::base::Status FileSystem::Remove(const std::string& path) const {
  std::error_code ec = Run(Op::kRemove, path, [&] {
    return ::DeleteFileW(Wide(path).c_str()) ? std::error_code() : LastError();
  });
  if (ec && KindOf(ec) != FileError::kNotFound) return SystemError("remove", path, ec);
  return platform::base::OkStatus();
}

// Whether this process may write the existing file: its DACL and its read-only attribute both
// allow it.
static std::error_code MayWrite(const std::string& path) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  ::CloseHandle(h);
  return {};
}

platform::base::Status FileSystem::RestrictToOwner(const std::string& path) const {
  std::error_code ec = Run(Op::kOpen, path, [&] { return MayWrite(path); });
  if (ec) return SystemError("open", path, ec);
  internal::OwnerOnlySecurity security;
  if (security.Dacl() == nullptr) {
    return SystemError("chmod", path, Win32(ERROR_INVALID_SECURITY_DESCR));
  }
  std::wstring wide = Wide(path);
  DWORD err = ::SetNamedSecurityInfoW(
      wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, security.Dacl(), nullptr);
  if (err != ERROR_SUCCESS) return SystemError("chmod", path, Win32(err));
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
  bool existing = false;
  if (options.keep_existing) {
    auto st = options.follow_links ? Stat(path) : Lstat(path);
    if (!st.ok()) return st.error();
    existing = st->has_value();
  }
  if (existing) {
    // A file that may not be written in place keeps its content, as it would against a write in
    // place.
    std::error_code ec = Run(Op::kOpen, path, [&] { return MayWrite(path); });
    if (ec) return SystemError("open", path, ec);
  }
  auto tmp = TempFile::Create(*this, path);
  if (!tmp.ok()) return tmp.error();
  if (platform::base::Status written = tmp->Write(data); !written.ok()) return written;
  if (!existing && !IsPrivate(options.mode)) {
    // The temporary file is private; a new file meant for others too gets the DACL that its
    // folder passes on, as a file created there would.
    std::wstring wide = Wide(tmp->path_);
    ACL empty{};
    ::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
    (void)::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &empty, nullptr);
  }
  if (options.durable) {
    if (platform::base::Status synced = tmp->Sync(); !synced.ok()) return synced;
  }
  if (existing) return tmp->ReplaceKeepingTarget();
  return tmp->Replace();
}

platform::base::Status TempFile::Sync() const {
  std::error_code ec = fs_->Run(FileSystem::Op::kSync, target_, [&] {
    return ::FlushFileBuffers(HandleOf(fd_)) ? std::error_code() : LastError();
  });
  if (ec) return SystemError("sync", target_, ec);
  return platform::base::OkStatus();
}

platform::base::Status TempFile::Replace() {
  std::error_code ec = fs_->Run(FileSystem::Op::kRename, target_, [&] {
    return ::MoveFileExW(Wide(path_).c_str(), Wide(target_).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : LastError();
  });
  if (ec) return SystemError("rename", target_, ec);
  path_.clear();
  if (std::error_code closed = fd_.Close()) return SystemError("close", target_, closed);
  return platform::base::OkStatus();
}

platform::base::Status TempFile::ReplaceKeepingTarget() {
  std::error_code ec = fs_->Run(FileSystem::Op::kRename, target_, [&] {
    const std::wstring target = Backslashed(target_);
    const std::wstring source = Backslashed(path_);
    // The target's DACL first, as ReplaceFileW does not carry it over everywhere (Wine). Then
    // ReplaceFileW, which opens the new content itself and shares it with no other handle, so
    // this one goes first: the file is unlocked from here until it is in place. ReplaceFileW
    // gives it the target's owner and attributes too.
    if (std::error_code copied = CopyDacl(target, source)) return copied;
    if (std::error_code closed = fd_.Close()) return closed;
    if (::ReplaceFileW(target.c_str(), source.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr)) {
      return std::error_code();
    }
    const std::error_code failed = LastError();
    // A reader that holds the target open keeps ReplaceFileW out; the target gone meanwhile
    // leaves nothing to keep. Either way the new content takes the place by a move.
    if (KindOf(failed) != FileError::kNotFound && failed.value() != ERROR_SHARING_VIOLATION &&
        failed.value() != ERROR_UNABLE_TO_REMOVE_REPLACED) {
      return failed;
    }
    return ::MoveFileExW(source.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? std::error_code()
               : LastError();
  });
  if (ec) return SystemError("rename", target_, ec);
  path_.clear();
  return platform::base::OkStatus();
}

}  // namespace zeb::platform::os
