// Links and real paths on POSIX.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/base/strings.h"
#include "platform/os/file.h"
#include "platform/os/path.h"

namespace zeb::platform::os {

namespace fs = std::filesystem;

platform::base::Result<std::string> ResolveLinks(const std::string& path) {
  fs::path current = path;
  // As many links as the kernel follows in one path.
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code not_a_link;
    fs::path target = fs::read_symlink(current, not_a_link);
    if (not_a_link) break;
    struct stat link {};
    struct stat dir {};
    const std::string parent = Dir(current.native());
    if (::lstat(current.c_str(), &link) == 0 && ::stat(parent.c_str(), &dir) == 0 &&
        (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != ::geteuid() &&
        link.st_uid != dir.st_uid) {
      return platform::base::Error(platform::base::Format(
          "refusing to follow symbolic link %s: it belongs to user %u, in %s, a sticky directory "
          "that everyone may write",
          platform::base::EscapeControl(current.native()).c_str(),
          static_cast<unsigned>(link.st_uid), platform::base::EscapeControl(parent).c_str()));
    }
    current = CleanPath((target.is_absolute() ? target : current.parent_path() / target).native());
  }
  return current.native();
}

std::string_view FileNameForbidden() { return std::string_view("/\0", 2); }

bool IsReservedFileName(std::string_view) { return false; }

bool FileNamesIgnoreCase() { return false; }

platform::base::Result<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return SystemError("realpath", path, std::error_code(errno, std::system_category()));
  }
  std::string out = real;
  ::free(real);
  return out;
}

platform::base::Result<std::string> ProgramPath(const std::string& argv0,
                                                std::string_view search_path) {
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).native();
  if (ec) {
    return platform::base::Error(
        "cannot find the program's absolute path: the working "
        "directory: " +
        ec.message());
  }
  auto absolute = [&cwd](std::string_view path) {
    return !path.empty() && path[0] == '/' ? CleanPath(path) : JoinPath({cwd, path});
  };
  auto runnable = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (argv0.find('/') != std::string::npos) {
    std::string path = absolute(argv0);
    if (runnable(path)) return path;
    return platform::base::Error("cannot find the program's absolute path: " +
                                 platform::base::Quote(path) + " is not an executable file");
  }
  size_t start = 0;
  while (start <= search_path.size()) {
    const size_t end = std::min(search_path.find(':', start), search_path.size());
    std::string dir = absolute(search_path.substr(start, end - start));
    std::string path = JoinPath({dir, argv0});
    if (!argv0.empty() && runnable(path)) return path;
    start = end + 1;
  }
  return platform::base::Error(
      "cannot find the program's absolute path: no directory of PATH "
      "holds an executable " +
      platform::base::Quote(argv0));
}

}  // namespace zeb::platform::os
