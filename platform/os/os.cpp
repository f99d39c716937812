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

namespace zeb::platform::os {

std::optional<std::string> GetEnv(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

platform::base::Result<std::string> HomeDir() {
  constexpr size_t kBufferSize = 16384;
  auto buf = std::make_unique_for_overwrite<char[]>(kBufferSize);  // not cleared: hot path
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.get(), kBufferSize, &found) == 0 && found != nullptr) {
    return std::string(found->pw_dir ? found->pw_dir : "");
  }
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
  auto fail = [&](const char* op, int err) {
    if (errnum) *errnum = err;
    return ErrnoError(op, path, err);
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open", errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail("read", err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

platform::base::Status MkdirAll(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return platform::base::OkStatus();
    return ErrnoError("mkdir", path, ENOTDIR);
  }
  std::string parent = Dir(path);
  if (parent != path && parent != "." && parent != "/") {
    platform::base::Status s = MkdirAll(parent, mode);
    if (!s) return s;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return platform::base::OkStatus();
    }
    return ErrnoError("mkdir", path, err);
  }
  return platform::base::OkStatus();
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

platform::base::Status WriteFileAtomic(const std::string& linkPath, std::string_view data,
                                       mode_t mode) {
  const std::string path = ResolveLinks(linkPath);
  struct stat st {};
  mode_t final_mode = mode;
  bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists) final_mode = st.st_mode & 07777;
  // The rename needs only a writable directory; a file that may not be written in place keeps
  // its content, as it would against a plain write.
  if (exists && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return ErrnoError("open", path, errno);
  }
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoError("open", tmp, errno);
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return platform::base::Status(ErrnoError(op, path, err));
  };
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<size_t>(n);
  }
  // A new file gets `mode` minus the umask, as open(2) would give it; an existing one its own bits.
  if (!exists) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    final_mode = mode & ~mask;
  }
  if (::fchmod(fd, final_mode) != 0) return fail("chmod", errno);
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("close", path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return ErrnoError("rename", path, err);
  }
  return platform::base::OkStatus();
}

std::string CleanPath(std::string_view path) {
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
