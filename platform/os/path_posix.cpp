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

platform::base::Result<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    return SystemError("realpath", path, std::error_code(errno, std::system_category()));
  }
  std::string out = real;
  ::free(real);
  return out;
}

}  // namespace zeb::platform::os
