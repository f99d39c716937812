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
#include <limits>
#include <memory>

#include "platform/base/strings.h"
#include "platform/os/os.h"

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
  ReadOptions read;
  read.max_bytes = 4096;
  auto stat = RealFileSystem().ReadFile("/proc/" + std::to_string(parent) + "/stat", read);
  if (!stat.ok()) return "";
  // "pid (command) state ppid ...": the start time is the 20th field after the command, which
  // may itself hold blanks and parentheses.
  // kubectl asks for it on every command: the field is found without splitting the line.
  const size_t close = stat->rfind(')');
  if (close == std::string::npos) return "";
  size_t start = close + 1;
  for (int field = 0; field < 19 && start != std::string::npos; ++field) {
    start = stat->find(' ', start + 1);
  }
  if (start == std::string::npos) return "";
  const size_t end = std::min(stat->find(' ', start + 1), stat->size());
  std::string caller = std::to_string(parent);
  caller.append(*stat, start, end - start);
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

bool PrepareStandardStreams() {
  pollfd fds[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(fds, 3, 0) < 0) return false;
  for (const pollfd& p : fds) {
    if ((p.revents & POLLNVAL) == 0) continue;
    // The lowest free number is this one, as the ones below it are open or opened here first.
    if (::open("/dev/null", p.fd == 0 ? O_RDONLY : O_WRONLY) < 0) ::_exit(1);
  }
  return (fds[1].revents & POLLNVAL) != 0;
}

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::vector<std::string_view> Arguments(int argc, char** argv) {
  return std::vector<std::string_view>(argv, argv + argc);
}

void ExitNow(int status) { ::_exit(status); }

}  // namespace zeb::platform::os
