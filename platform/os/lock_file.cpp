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
#include <atomic>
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
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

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

// The name under which a lock file is made before it is put in place: the process ID and a
// count of the process's lock files, so threads of one process do not share it. A process makes
// few lock files; those beyond the first `kStagedPerProcess` are not cleaned up after a crash.
constexpr int kStagedPerProcess = 16;
std::string StagedPath(const std::string& path, int64_t pid, unsigned n) {
  return path + "." + std::to_string(pid) + "." + std::to_string(n) + ".tmp";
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
// Otherwise `seen` tells this lock file from the next one at the same path (inode, time of its
// last change and content), so that a waiter sees other writers come and go.
bool RemoveIfStale(const std::string& path, const LockOptions& opts, std::string& seen) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.Get() < 0) return errno == ENOENT;
  struct stat st {};
  char buf[kMaxContent + 1];
  ssize_t n;
  do {
    n = ::read(fd.Get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  const std::string_view content(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (::fstat(fd.Get(), &st) == 0) {
    seen = platform::base::Format("%llu:%lld.%09ld:", static_cast<unsigned long long>(st.st_ino),
                                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
    seen += content;
  }
  // A live holder of ours keeps the flock; so, briefly, does another process checking the file.
  if (Flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  if (!SameFile(fd.Get(), path)) return true;
  // Read again under the flock: the holder writes its name only while holding it.
  if (::lseek(fd.Get(), 0, SEEK_SET) != 0) return false;
  do {
    n = ::read(fd.Get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0 || static_cast<size_t>(n) > kMaxContent) return false;
  std::optional<LockHolder> holder = ParseLockHolder(std::string_view(buf, static_cast<size_t>(n)));
  if (!holder || holder->host != opts.self.host || opts.process_exists(holder->pid)) return false;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  // A holder killed just after placing its lock file also left the file it was made as.
  for (int n = 0; n < kStagedPerProcess; ++n) ::unlink(StagedPath(path, holder->pid, n).c_str());
  return true;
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

platform::base::Result<LockFile> LockFile::Acquire(const std::string& path, const std::string& file,
                                                   const LockOptions& opts,
                                                   const std::function<void()>& on_progress) {
  const std::string shown = file + ".lock";
  const auto start = opts.now();
  auto deadline = start + opts.timeout;
  std::string holder;  // the lock file met last
  std::chrono::milliseconds pause = opts.first_pause;

  // The lock file is made whole beside its path, holding our name under our flock, and link(2)
  // puts it in place in one step: a lock file of ours never exists without its holder's name,
  // and whoever sees that name and gets the flock knows that the holder has gone. Where the file
  // system has no hard links, the lock file is created in place and then filled.
  static std::atomic<unsigned> made{0};
  std::string staged = StagedPath(path, ::getpid(), made++);
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ErrnoError("create lock file", shown, errno);
  Fd staged_fd(fd);
  struct Unstage {
    std::string& path;
    ~Unstage() {
      if (!path.empty()) ::unlink(path.c_str());
    }
  } unstage{staged};
  const std::string content = FormatLockHolder(opts.self);
  if (Flock(fd, LOCK_EX) != 0 || !WriteAll(fd, content)) {
    return ErrnoError("write lock file", shown, errno);
  }
  bool can_link = true;
  while (true) {
    if (can_link) {
      if (::link(staged.c_str(), path.c_str()) == 0) return LockFile(path, staged_fd.Release());
      can_link = errno == EEXIST;
      if (!can_link) continue;
    } else {
      Fd direct(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (direct.Get() >= 0) {
        if (Flock(direct.Get(), LOCK_EX) != 0 || !WriteAll(direct.Get(), content)) {
          int err = errno;
          ::unlink(path.c_str());
          return ErrnoError("write lock file", shown, err);
        }
        return LockFile(path, direct.Release());
      }
      if (errno != EEXIST) return ErrnoError("create lock file", shown, errno);
    }
    std::string seen;
    if (RemoveIfStale(path, opts, seen)) continue;
    const auto now = opts.now();
    // Writers that come and go are progress: the time-out counts from the last new lock file.
    if (seen != holder) {
      if (!holder.empty() && on_progress) on_progress();
      holder = std::move(seen);
      deadline = std::min(now + opts.timeout, start + opts.max_wait);
    }
    if (now >= deadline) {
      const std::string why = now >= start + opts.max_wait
                                  ? "other writers kept it for " + Seconds(opts.max_wait)
                                  : "it was not released within " + Seconds(opts.timeout);
      return platform::base::Error(
          opts.what + " " + platform::base::Quote(shown) + " exists: " + why +
          "; remove it if no other program is writing " + platform::base::Quote(file));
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

void LockFile::Touch() const {
  if (fd_ >= 0) ::futimens(fd_, nullptr);
}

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
    std::string file;      // named in errors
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
  targets.erase(
      std::unique(targets.begin(), targets.end(),
                  [](const Target& a, const Target& b) { return a.location == b.location; }),
      targets.end());
  std::vector<LockFile> locks;
  for (const Target& t : targets) {
    // A writer waiting here holds the earlier locks, and others wait for those: while it sees
    // progress, so do they.
    auto lock = LockFile::Acquire(t.location, t.file, opts, [&locks] {
      for (const LockFile& held : locks) held.Touch();
    });
    if (!lock.ok()) return lock.error();
    locks.push_back(std::move(*lock));
  }
  return locks;
}

}  // namespace zeb::platform::os
