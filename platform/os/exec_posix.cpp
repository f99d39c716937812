// The running program and execv on POSIX.
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <system_error>

#include "platform/os/exec.h"
#include "platform/os/file.h"
#include "platform/os/os.h"

namespace zeb::platform::os {

platform::base::Result<std::string> RunningProgramPath() {
  constexpr char kLink[] = "/proc/self/exe";
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(kLink, buf, sizeof buf);
  if (n < 0) return SystemError("readlink", kLink, std::error_code(errno, std::system_category()));
  // A full buffer may hold a cut path.
  if (static_cast<size_t>(n) == sizeof buf) {
    return SystemError("readlink", kLink, std::make_error_code(std::errc::filename_too_long));
  }
  return std::string(buf, static_cast<size_t>(n));
}

platform::base::Error ReplaceProcess(const std::string& path,
                                     const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The program gets the standard streams as this one was given them: one that was closed is
  // closed again, so that it sees what it would have seen.
  if (::access(path.c_str(), X_OK) == 0) RestoreStandardStreams();
  ::execv(path.c_str(), args.data());
  const int error = errno;
  (void)PrepareStandardStreams();
  return SystemError("execute", path, std::error_code(error, std::system_category()));
}

}  // namespace zeb::platform::os
