#include "platform/testing/testing.h"

#ifdef _WIN32
#include <windows.h>
// After <windows.h>.
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <fstream>
#include <sstream>

#ifdef _WIN32
#include "platform/os/wide_text.h"
#endif

namespace zeb::platform::testing {

platform::os::EnvLookup MapEnv(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

platform::os::EnvLookup LiveMapEnv(const std::map<std::string, std::string>& vars) {
  return [&vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool OpenToEveryone(const std::string& path) {
#ifdef _WIN32
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!::CreateWellKnownSid(WinWorldSid, nullptr, sid, &size)) return false;
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = FILE_ALL_ACCESS;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid);
  PACL dacl = nullptr;
  if (::SetEntriesInAclW(1, &access, nullptr, &dacl) != ERROR_SUCCESS) return false;
  std::optional<std::wstring> wide = platform::os::Widen(path);
  DWORD err = ERROR_INVALID_NAME;
  if (wide) {
    err = ::SetNamedSecurityInfoW(wide->data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr);
  }
  ::LocalFree(dacl);
  return err == ERROR_SUCCESS;
#else
  return ::chmod(path.c_str(), 0777) == 0;
#endif
}

LogCapture::LogCapture(int verbosity) : saved_(platform::log::CurrentOptions()) {
  // Starting from the saved options leaves the other settings as they were.
  platform::log::Options options = saved_;
  options.verbosity = verbosity;
  options.write_lines = false;
  platform::log::Configure(options);
  platform::log::AddSink(this);
}

LogCapture::~LogCapture() {
  platform::log::RemoveSink(this);
  platform::log::Configure(saved_);
}

void LogCapture::Send(platform::log::Severity severity, std::string_view, int,
                      std::string_view message) {
  std::lock_guard<std::mutex> guard(mu_);
  lines_.push_back({severity, std::string(message)});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> guard(mu_);
  return lines_;
}

std::vector<std::string> LogCapture::Texts() const {
  std::vector<std::string> out;
  // Lines() locks mu_ itself, and std::mutex is not recursive, so the methods that call it must
  // not hold the lock.
  for (const auto& l : Lines()) out.push_back(l.text);
  return out;
}

std::vector<std::string> LogCapture::Texts(platform::log::Severity severity) const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) {
    if (l.severity == severity) out.push_back(l.text);
  }
  return out;
}

bool LogCapture::Has(platform::log::Severity severity, const std::string& text) const {
  for (const auto& l : Lines()) {
    if (l.severity == severity && l.text == text) return true;
  }
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> guard(mu_);
  lines_.clear();
}

}  // namespace zeb::platform::testing
