/*
 * Tidies, joins and splits path text without looking at the disk, and follows the symbolic links
 * that a path's last element names. CleanPath is the common end: JoinPath, Dir and each link step
 * pass their text through it. ResolveLinks alone reads the file system, and it hands back a path
 * that is no link just as given.
 */
#include "platform/os/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/base/strings.h"

namespace zeb::platform::os {

namespace fs = std::filesystem;

namespace {

// True when CleanPath would return `path` unchanged: no empty, "." or ".." element and no final
// slash. Paths are nearly always clean already, and this look costs far less than building the
// normal form (a cache hit joins three paths).
bool IsClean(std::string_view path) {
  if (path == "/") return true;
  if (path.empty() || path.back() == '/') return false;
  // An inner empty element shows up as end == start: in "a//b" the second round starts at 2 and
  // finds a slash there.
  for (size_t start = path[0] == '/' ? 1 : 0; start <= path.size();) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view elem = path.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (IsClean(path)) return std::string(path);
  // The normal form of "a/b/.." is "a/", so the final slash is dropped afterwards; the size test
  // keeps "/".
  std::string out = fs::path(path).lexically_normal().native();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  // An empty join must not reach CleanPath, which would turn it into ".".
  return joined.empty() ? joined : CleanPath(joined);
}

// For "a/b/" this gives "a/b", because the element after a final slash is empty, while Base gives
// "b".
std::string Dir(std::string_view path) { return CleanPath(fs::path(path).parent_path().native()); }

std::string Base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return path.empty() ? "." : "/";
  return fs::path(path).filename().native();
}

platform::base::Result<std::string> ResolveLinks(const std::string& path) {
  fs::path current = path;
  // As many links as the kernel follows in one path.
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code not_a_link;
    fs::path target = fs::read_symlink(current, not_a_link);
    // Any error ends the walk, for a missing file as well as a plain one, so a dangling link
    // yields its target.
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
    // A relative target counts from the link's own directory: /a/l pointing to b gives /a/b.
    current = CleanPath((target.is_absolute() ? target : current.parent_path() / target).native());
  }
  return current.native();
}

}  // namespace zeb::platform::os
