// Lexical steps, links and real paths on Windows, where a reparse point (symbolic link,
// junction) is a link. The lexical steps are std::filesystem's, which knows drive letters,
// backslashes and server names.
#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/base/strings.h"
#include "platform/os/file.h"
#include "platform/os/internal_windows.h"
#include "platform/os/path.h"
#include "platform/os/path_internal.h"

namespace zeb::platform::os {

namespace internal {

namespace {

// The lexical steps look at ASCII alone (separators, dots, the colon of a drive), so each byte of
// the path is carried as the UTF-16 unit of the same value and back. A UTF-8 name (C:/Users/José)
// passes unchanged, as does text that is not UTF-8, which a conversion would have to refuse;
// std::filesystem's narrow form would read the bytes in the ANSI code page instead.
std::filesystem::path Lexical(std::string_view path) {
  std::wstring units(path.size(), L'\0');
  std::transform(path.begin(), path.end(), units.begin(),
                 [](char c) { return static_cast<wchar_t>(static_cast<unsigned char>(c)); });
  return std::filesystem::path(std::move(units));
}

std::string Bytes(const std::wstring& units) {
  std::string out(units.size(), '\0');
  std::transform(units.begin(), units.end(), out.begin(),
                 [](wchar_t c) { return static_cast<char>(static_cast<unsigned char>(c)); });
  return out;
}

}  // namespace

std::string NormalPath(std::string_view path) {
  return Bytes(Lexical(path).lexically_normal().generic_wstring());
}

std::string ParentPath(std::string_view path) {
  return Bytes(Lexical(path).parent_path().generic_wstring());
}

std::string FileName(std::string_view path) {
  return Bytes(Lexical(path).filename().generic_wstring());
}

}  // namespace internal

namespace {

using internal::LastError;
using internal::Wide;

// The path of the file that `path` names once every link is followed, in the program's own
// spelling (forward slashes, no "\\?\" prefix).
platform::base::Result<std::string> FinalPath(const std::string& path) {
  HANDLE h = ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemError("realpath", path, LastError());
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  std::error_code ec = n == 0 ? LastError() : std::error_code();
  ::CloseHandle(h);
  if (ec) return SystemError("realpath", path, ec);
  buf.resize(n);
  std::string out = internal::Utf8(buf);
  if (out.starts_with("\\\\?\\UNC\\")) {
    out = "\\\\" + out.substr(8);
  } else if (out.starts_with("\\\\?\\")) {
    out = out.substr(4);
  }
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace

platform::base::Result<std::string> ResolveLinks(const std::string& path) {
  auto st = RealFileSystem().Lstat(path);
  if (!st.ok()) return st.error();
  if (!*st || (*st)->type != FileInfo::Type::kLink) return path;
  // A link whose target is missing is kept as it is: replacing it puts a file in its place.
  auto final = FinalPath(path);
  return final.ok() ? *final : path;
}

platform::base::Result<std::string> RealPath(const std::string& path) { return FinalPath(path); }

std::string_view FileNameForbidden() {
  static constexpr char kForbidden[] =
      "/\\<>:\"|?*\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13"
      "\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";
  // With the NUL that ends the literal.
  return std::string_view(kForbidden, sizeof kForbidden);
}

bool IsReservedFileName(std::string_view name) {
  if (name.empty()) return false;
  if (name.back() == '.' || name.back() == ' ') return true;
  // The device names keep their meaning before any extension, and before blanks.
  std::string stem = platform::base::ToLowerAscii(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* device : {"con", "prn", "aux", "nul"}) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool FileNamesIgnoreCase() { return true; }

platform::base::Result<std::string> ProgramPath(const std::string&, std::string_view) {
  // The running executable itself: Windows resolves a bare name through more than PATH.
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) {
    return platform::base::Error("cannot find the program's absolute path: " +
                                 LastError().message());
  }
  path.resize(n);
  return CleanPath(internal::Utf8(path));
}

}  // namespace zeb::platform::os
