// The process and its environment on Windows: wide calls at the edge, UTF-8 inside.
// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <tlhelp32.h>

#include <chrono>
#include <cstdio>

#include "platform/base/strings.h"
#include "platform/os/internal_windows.h"
#include "platform/os/os.h"
#include "platform/os/shared_library.h"

namespace zeb::platform::os {

using internal::Utf8;
using internal::Wide;

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wide = Wide(name);
  DWORD size = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  value.resize(n < size ? n : 0);
  return Utf8(value);
}

platform::base::Result<std::string> HomeDir() {
  PWSTR path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    ::CoTaskMemFree(path);
    return platform::base::Error(platform::base::Format("user: no profile folder (0x%08lx)",
                                                        static_cast<unsigned long>(hr)));
  }
  std::string home = Utf8(path);
  ::CoTaskMemFree(path);
  return home;
}

char PathListSeparator() { return ';'; }

std::string KubeHome(const EnvLookup& env, const FileSystem& fs) {
  return KubeHomeOnWindows(env, fs);
}

std::string HostName() {
  wchar_t name[256];
  DWORD size = sizeof name / sizeof name[0];
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  return Utf8(std::wstring_view(name, size));
}

int64_t ProcessId() { return static_cast<int64_t>(::GetCurrentProcessId()); }

bool ProcessExists(int64_t pid) {
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool running = !::GetExitCodeProcess(h, &code) || code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}

std::string ParentProcess() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return "";
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == self) {
      parent = entry.th32ParentProcessID;
      break;
    }
  }
  ::CloseHandle(snapshot);
  if (parent == 0) return "";
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, parent);
  if (h == nullptr) return "";
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool got = ::GetProcessTimes(h, &created, &exited, &kernel, &user);
  ::CloseHandle(h);
  if (!got) return "";
  const uint64_t start =
      (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return std::to_string(parent) + " " + std::to_string(start);
}

std::string DefaultTempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return ".";
  std::string dir = Utf8(std::wstring_view(buf, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

std::string ProgramName() {
  wchar_t buf[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::wstring_view path(buf, n);
  size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
  std::string name = Utf8(path);
  if (name.size() > 4 && platform::base::ToLowerAscii(name.substr(name.size() - 4)) == ".exe") {
    name.resize(name.size() - 4);
  }
  return name;
}

void LocalNow(std::tm* local, int* microseconds) {
  const auto now = std::chrono::system_clock::now();
  const auto since = now.time_since_epoch();
  const __time64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  *microseconds = static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(since).count() % 1000000);
  if (_localtime64_s(local, &seconds) != 0) *local = std::tm{};
}

bool PrepareStandardStreams() {
  bool output_missing = false;
  const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (DWORD id : ids) {
    HANDLE h = ::GetStdHandle(id);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    if (id == STD_OUTPUT_HANDLE) output_missing = true;
    HANDLE null =
        ::CreateFileW(L"NUL", id == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) ::_exit(1);
    ::SetStdHandle(id, null);
  }
  // Whatever goes through the C library is written as it is: no CR before a line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return output_missing;
}

bool StandardInputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::vector<std::string_view> Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string_view>(argv, argv + argc);
  // The UTF-8 texts are kept to the end of the process, like argv itself.
  auto* texts = new std::vector<std::string>();
  texts->reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) texts->push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return std::vector<std::string_view>(texts->begin(), texts->end());
}

void ExitNow(int status) {
  // Our own code writes through file descriptors only; a library loaded on a miss may not.
  if (SharedLibrary::AnyLoaded()) std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace zeb::platform::os
