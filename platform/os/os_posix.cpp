// The process and its environment on POSIX.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/base/strings.h"
#include "platform/os/exec.h"
#include "platform/os/os.h"
#include "platform/os/shared_library.h"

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
  // The effective user, whose files the cache's checks accept (FileInfo::OwnedByCurrentUser): one
  // user ID function for both.
  const uid_t uid = ::geteuid();
  while ((err = getpwuid_r(uid, &pw, buf, size, &found)) == ERANGE && size < kMaxBufferSize) {
    size *= 4;
    large = std::make_unique_for_overwrite<char[]>(size);
    buf = large.get();
  }
  if (err == 0 && found != nullptr) return std::string(found->pw_dir ? found->pw_dir : "");
  auto home = GetEnv("HOME");
  auto user = GetEnv("USER");
  if (home && !home->empty() && user && !user->empty()) return *home;
  return platform::base::Error(
      platform::base::Format("user: unknown userid %u", static_cast<unsigned>(uid)));
}

char PathListSeparator() { return ':'; }

std::string KubeHome(const EnvLookup& env, const FileSystem&) { return env("HOME").value_or(""); }

std::string HostName() {
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return host;
}

int64_t ProcessId() { return static_cast<int64_t>(::getpid()); }

bool ProcessExists(int64_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

std::string ParentProcess() {
  const pid_t parent = ::getppid();
  // kubectl asks for it on every command: one open, one read into the stack, one close, and the
  // field found in place. The line is "pid (command) state ppid ...", the start time its 22nd
  // field; the command may hold blanks and parentheses, so the count starts after the last ')'
  // that can close it (the kernel shows at most 63 bytes of it). The fields before the start time
  // take a few hundred bytes at most.
  char path[32] = "/proc/";
  char* end = std::to_chars(path + 6, path + sizeof path - 6, parent).ptr;
  std::memcpy(end, "/stat", sizeof "/stat");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char line[1024];
  ssize_t n;
  do {
    n = ::read(fd, line, sizeof line);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return "";
  const std::string_view stat(line, static_cast<size_t>(n));
  const size_t open = stat.find('(');
  if (open == std::string_view::npos) return "";
  size_t start = stat.rfind(')', open + 64);
  if (start == std::string_view::npos || start < open) return "";
  for (int field = 2; field < 22; ++field) {
    start = stat.find(' ', start + 1);
    if (start == std::string_view::npos) return "";
  }
  // Only a field that ends within what was read is whole.
  const size_t stop = stat.find(' ', start + 1);
  if (stop == std::string_view::npos || stop == start + 1) return "";
  std::string caller(path + 6, end);
  caller.append(stat.substr(start, stop - start));
  return caller;
}

std::string DefaultTempDir() { return "/tmp"; }

std::string ProgramName() { return program_invocation_short_name; }

void LocalNow(std::tm* local, int* microseconds) {
  struct timeval tv;
  ::gettimeofday(&tv, nullptr);
  ::localtime_r(&tv.tv_sec, local);
  *microseconds = static_cast<int>(tv.tv_usec);
}

namespace {

// The standard streams that PrepareStandardStreams found closed, one bit each.
unsigned closed_standard_streams = 0;

}  // namespace

bool PrepareStandardStreams() {
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(fds, 3, 0) < 0) return false;
  for (const pollfd& p : fds) {
    if ((p.revents & POLLNVAL) == 0) continue;
    // The lowest free number is this one, as the ones below it are open or opened here first.
    if (::open("/dev/null", p.fd == 0 ? O_RDONLY : O_WRONLY) < 0) ::_exit(1);
    closed_standard_streams |= 1U << p.fd;
  }
  return (fds[1].revents & POLLNVAL) != 0;
}

void RestoreStandardStreams() {
  for (int fd = 0; fd < 3; ++fd) {
    if ((closed_standard_streams & (1U << fd)) != 0) (void)::close(fd);
  }
  closed_standard_streams = 0;
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::vector<std::string_view> Arguments(int argc, char** argv) {
  return std::vector<std::string_view>(argv, argv + argc);
}

void ExitNow(int status) {
  // Our own code writes through file descriptors only; a library loaded on a miss may not.
  if (SharedLibrary::AnyLoaded()) std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace zeb::platform::os
