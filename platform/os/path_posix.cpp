// Lexical steps, links and real paths on POSIX, with the C library's calls only: std::filesystem
// would link the C++ locale and stream objects, which every start of the program pays for.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "platform/base/strings.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/os/path_internal.h"

namespace zeb::platform::os {

namespace internal {

std::string NormalPath(std::string_view path) {
  const bool absolute = !path.empty() && path[0] == '/';
  std::vector<std::string_view> elems;
  for (size_t start = 0; start < path.size();) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view elem = path.substr(start, end - start);
    start = end + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem != "..") {
      elems.push_back(elem);
    } else if (!elems.empty() && elems.back() != "..") {
      elems.pop_back();
    } else if (!absolute) {
      elems.push_back(elem);
    }
  }
  std::string out = absolute ? "/" : "";
  for (std::string_view elem : elems) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += elem;
  }
  return out;
}

std::string ParentPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string FileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace internal

namespace {

// The target of the link at `path`; false when `path` is no link (or cannot be read).
bool ReadLink(const std::string& path, std::string* target) {
  // A link's target is shorter than PATH_MAX: symlink(2) refuses a longer one.
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  target->assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

platform::base::Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  // As many links as the kernel follows in one path.
  for (int depth = 0; depth < 40; ++depth) {
    std::string target;
    if (!ReadLink(current, &target)) break;
    struct stat link {};
    struct stat dir {};
    const std::string parent = Dir(current);
    if (::lstat(current.c_str(), &link) == 0 && ::stat(parent.c_str(), &dir) == 0 &&
        (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && link.st_uid != ::geteuid() &&
        link.st_uid != dir.st_uid) {
      return platform::base::Error(platform::base::Format(
          "refusing to follow symbolic link %s: it belongs to user %u, in %s, a sticky directory "
          "that everyone may write",
          platform::base::EscapeControl(current).c_str(), static_cast<unsigned>(link.st_uid),
          platform::base::EscapeControl(parent).c_str()));
    }
    current = target[0] == '/' ? CleanPath(target) : JoinPath({parent, target});
  }
  return current;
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
  char* wd = ::getcwd(nullptr, 0);
  if (wd == nullptr) {
    return platform::base::Error(
        "cannot find the program's absolute path: the working "
        "directory: " +
        std::error_code(errno, std::system_category()).message());
  }
  const std::string cwd = wd;
  ::free(wd);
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
