#include "platform/os/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/base/strings.h"
#include "platform/os/os.h"

namespace zeb::platform::os {

namespace {

constexpr std::string_view kFirstLine = "zeb-iam-authenticator lock file\n";
constexpr std::string_view kHostKey = "host=";
constexpr std::string_view kPidKey = "pid=";
// Longer content is not ours; reading stops there.
constexpr size_t kMaxContent = 512;
constexpr size_t kMaxHost = 255;

// Takes "<key><value>\n" off the front of `text`.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view key) {
  if (!text.starts_with(key)) return std::nullopt;
  size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view value = text.substr(key.size(), end - key.size());
  text.remove_prefix(end + 1);
  return value;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int Flock(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

bool SameFile(int fd, const std::string& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Removes the lock file at `path` when it is ours and its holder is gone: the content names this
// host and a process that no longer exists, and no one holds its flock. The flock is held while
// the file is checked and removed, and the path must still name the file that was checked, so
// of several processes that find the same stale file only one removes it, and none removes the
// lock file that replaced it. True when the path may be free now (removed here or gone).
bool RemoveIfStale(const std::string& path, const LockOptions& opts) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return errno == ENOENT;
  // A live holder of ours keeps the flock; so, briefly, does another process checking the file.
  if (Flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  if (!SameFile(fd.get(), path)) return true;
  char buf[kMaxContent + 1];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<size_t>(n) > kMaxContent) return false;
  std::optional<LockHolder> holder = ParseLockHolder(std::string_view(buf, static_cast<size_t>(n)));
  if (!holder || holder->host != opts.self.host || opts.process_exists(holder->pid)) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return platform::base::Format("%.1fs", static_cast<double>(d.count()) / 1000);
}

// The lock file's real location: its directory with links resolved, and its own name. Two
// spellings of one lock file give the same text.
std::string RealLocation(const std::string& path) {
  char* dir = ::realpath(Dir(path).c_str(), nullptr);
  if (dir == nullptr) return path;
  std::string real = JoinPath({dir, Base(path)});
  ::free(dir);
  return real;
}

}  // namespace

std::string FormatLockHolder(const LockHolder& holder) {
  return std::string(kFirstLine) + std::string(kHostKey) + holder.host + "\n" +
         std::string(kPidKey) + std::to_string(holder.pid) + "\n";
}

std::optional<LockHolder> ParseLockHolder(std::string_view text) {
  if (text.size() > kMaxContent || !text.starts_with(kFirstLine)) return std::nullopt;
  text.remove_prefix(kFirstLine.size());
  std::optional<std::string_view> host = TakeLine(text, kHostKey);
  if (!host || host->empty() || host->size() > kMaxHost) return std::nullopt;
  for (char c : *host) {
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  std::optional<std::string_view> pid = TakeLine(text, kPidKey);
  if (!pid || pid->empty() || pid->size() > 10 || !text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : *pid) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 0 || value > INT_MAX || (*pid)[0] == '0') return std::nullopt;
  return LockHolder{std::string(*host), value};
}

LockOptions DefaultLockOptions() {
  LockOptions opts;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  opts.self = LockHolder{host, static_cast<int64_t>(::getpid())};
  opts.process_exists = [](int64_t pid) {
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
  };
  opts.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  opts.now = [] { return std::chrono::steady_clock::now(); };
  return opts;
}

platform::base::Result<LockFile> LockFile::Acquire(const std::string& path,
                                                   const std::string& file,
                                                   const LockOptions& opts) {
  const std::string shown = file + ".lock";
  const auto deadline = opts.now() + opts.timeout;
  std::chrono::milliseconds pause = opts.first_pause;
  while (true) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      LockFile lock(path, fd);
      // The holder is written only under the flock, so whoever sees a complete holder and gets
      // the flock knows that the holder has gone.
      if (Flock(fd, LOCK_EX) != 0 || !WriteAll(fd, FormatLockHolder(opts.self))) {
        return ErrnoError("write lock file", shown, errno);
      }
      return lock;
    }
    if (errno != EEXIST) return ErrnoError("create lock file", shown, errno);
    if (RemoveIfStale(path, opts)) continue;
    const auto now = opts.now();
    if (now >= deadline) {
      return platform::base::Error(
          opts.what + " " + platform::base::Quote(shown) + " exists: it was not released within " +
          Seconds(opts.timeout) + "; remove it if no other program is writing " +
          platform::base::Quote(file));
    }
    opts.sleep(std::min(pause, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - now + std::chrono::milliseconds(1))));
    pause = std::min(pause * 2, opts.max_pause);
  }
}

LockFile::LockFile(LockFile&& o) noexcept
    : path_(std::exchange(o.path_, {})), fd_(std::exchange(o.fd_, -1)) {}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    Release();
    path_ = std::exchange(o.path_, {});
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Release() {
  if (fd_ < 0) return;
  // Removed while the flock is still held, and only while the path names this lock.
  if (SameFile(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

platform::base::Result<std::vector<LockFile>> LockFilesForWriting(
    const std::vector<std::string>& files, const LockOptions& opts) {
  struct Target {
    std::string location;  // sorted and compared by this
    std::string file;  // named in errors
  };
  std::vector<Target> targets;
  for (const std::string& file : files) {
    platform::base::Status dir = MkdirAll(Dir(file), 0755);
    if (!dir.ok()) return dir.error();
    for (const std::string& named : {file, ResolveLinks(file)}) {
      targets.push_back(Target{RealLocation(named + ".lock"), named});
    }
  }
  std::stable_sort(targets.begin(), targets.end(),
                   [](const Target& a, const Target& b) { return a.location < b.location; });
  targets.erase(std::unique(targets.begin(), targets.end(),
                            [](const Target& a, const Target& b) { return a.location == b.location; }),
                targets.end());
  std::vector<LockFile> locks;
  for (const Target& t : targets) {
    auto lock = LockFile::Acquire(t.location, t.file, opts);
    if (!lock.ok()) return lock.error();
    locks.push_back(std::move(*lock));
  }
  return locks;
}

}  // namespace zeb::platform::os
