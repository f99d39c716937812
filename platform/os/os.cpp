#include "platform/os/os.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/base/strings.h"
#include "platform/os/file_system.h"

namespace zeb::platform::os {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = ::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

platform::base::Result<std::string> HomeDir() {
  // An entry nearly always fits a small buffer on the stack, whose pages the process has touched
  // already; a longer one is read again into larger ones, up to a bound.
  constexpr size_t kMaxBufferSize = 1 << 20;
  char small[1024];
  std::unique_ptr<char[]> large;
  char* buf = small;
  size_t size = sizeof small;
  passwd pw{};
  passwd* found = nullptr;
  int err = 0;
  while ((err = getpwuid_r(getuid(), &pw, buf, size, &found)) == ERANGE && size < kMaxBufferSize) {
    size *= 4;
    large = std::make_unique_for_overwrite<char[]>(size);
    buf = large.get();
  }
  if (err == 0 && found != nullptr) return std::string(found->pw_dir ? found->pw_dir : "");
  auto home = GetEnv("HOME");
  auto user = GetEnv("USER");
  if (home && !home->empty() && user && !user->empty()) return *home;
  return platform::base::Error(
      platform::base::Format("user: unknown userid %u", static_cast<unsigned>(getuid())));
}

platform::base::Error ErrnoError(std::string_view op, std::string_view path, int err) {
  std::string reason = strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return platform::base::Error(std::string(op) + " " + std::string(path) + ": " + reason);
}

platform::base::Result<std::string> ReadFile(const std::string& path, int* errnum) {
  return RealFileSystem().ReadFile(path, errnum);
}

platform::base::Status MkdirAll(const std::string& path, mode_t mode) {
  return RealFileSystem().MkdirAll(path, mode);
}

platform::base::Status WriteFileAtomic(const std::string& path, std::string_view data,
                                       mode_t mode) {
  return RealFileSystem().WriteFileAtomic(path, data, mode);
}

std::string ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
    ssize_t n = ::readlink(current.c_str(), buf.data(), buf.size() - 1);
    if (n < 0) return current;
    std::string target(buf.data(), static_cast<size_t>(n));
    current = target.front() == '/' ? target : JoinPath({Dir(current), target});
  }
  return current;
}

namespace {

// True when CleanPath would return `path` unchanged: no empty, "." or ".." element and no
// trailing slash (other than the root itself).
bool IsClean(std::string_view path) {
  if (path.empty()) return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  size_t start = path[0] == '/' ? 1 : 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view elem = path.substr(start, end - start);
    if (elem.empty() || elem == "." || elem == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (IsClean(path)) return std::string(path);
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string> out;
  for (const std::string& elem : platform::base::Split(path, '/')) {
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(elem);
  }
  std::string joined = platform::base::Join(out, "/");
  if (rooted) return "/" + joined;
  return joined.empty() ? "." : joined;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  if (joined.empty()) return "";
  return CleanPath(joined);
}

std::string Dir(std::string_view path) {
  size_t pos = path.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, pos + 1));
}

std::string Base(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  size_t pos = path.rfind('/');
  if (pos != std::string_view::npos && path.size() > 1) path = path.substr(pos + 1);
  return std::string(path);
}

}  // namespace zeb::platform::os
