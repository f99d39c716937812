#include "platform/os/lock_file.h"

#include <algorithm>
#include <climits>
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

// Removes the lock file at `path` when it is ours and its holder is gone: the content names this
// host and a process that no longer exists, and no one holds its lock. The lock is held while
// the file is checked and removed, and the path must still name the file that was checked, so
// of several processes that find the same stale file only one removes it, and none removes the
// lock file that replaced it. True when the path may be free now (removed here or gone).
// Otherwise `seen` tells this lock file from the next one at the same path (inode, time of its
// last change and content), so that a waiter sees other writers come and go.
bool RemoveIfStale(const std::string& path, const LockOptions& opts, std::string& seen) {
  const FileSystem& fs = *opts.file_system;
  OpenOptions open;
  open.follow_links = false;
  open.no_wait = true;
  auto fd = fs.Open(path, open);
  if (!fd.ok()) return fd.error().Is(platform::base::Error::Code::kNotFound);
  std::string content;
  (void)ReadFromStart(*fd, kMaxContent + 1, &content);
  seen = ChangeStamp(*fd);
  if (!seen.empty()) seen += content;
  // A live holder of ours keeps the lock; so, briefly, does another process checking the file.
  if (LockExclusive(*fd, /*wait=*/false)) return false;
  if (!SameFile(*fd, path)) return true;
  // Read again under the lock: the holder writes its name only while holding it.
  if (ReadFromStart(*fd, kMaxContent + 1, &content) || content.size() > kMaxContent) return false;
  std::optional<LockHolder> holder = ParseLockHolder(content);
  if (!holder || holder->host != opts.self.host || opts.process_exists(holder->pid)) return false;
  return fs.Remove(path).ok();
}

// `error`, from a call of the file layer, as the failure to `op` the lock file `shown`: the
// system's reason, which ends the layer's message, stays.
platform::base::Error Reworded(const platform::base::Error& error, std::string_view op,
                               const std::string& shown) {
  const std::string& message = error.message();
  const size_t colon = message.rfind(": ");
  const std::string reason = colon == std::string::npos ? message : message.substr(colon + 2);
  return platform::base::Error(std::string(op) + " " + platform::base::EscapeControl(shown) + ": " +
                               reason);
}

std::string Seconds(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return platform::base::Format("%.1fs", static_cast<double>(d.count()) / 1000);
}

// The lock file's real location: its directory with links resolved, and its own name. Two
// spellings of one lock file give the same text.
std::string RealLocation(const std::string& path) {
  auto dir = RealPath(Dir(path));
  if (!dir.ok()) return path;
  return JoinPath({*dir, Base(path)});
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
  opts.self = LockHolder{HostName(), ProcessId()};
  opts.process_exists = ProcessExists;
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

  // The lock file is made whole beside its path, holding our name under our lock, and a hard link
  // puts it in place in one step: a lock file of ours never exists without its holder's name,
  // and whoever sees that name and gets the lock knows that the holder has gone. Where the file
  // system has no hard links, the lock file is created in place and then filled.
  const FileSystem& fs = *opts.file_system;
  auto staged = TempFile::Create(fs, path);
  if (!staged.ok()) return Reworded(staged.error(), "create lock file", shown);
  const std::string content = FormatLockHolder(opts.self);
  if (platform::base::Status written = staged->Write(content); !written.ok()) {
    return written.error();
  }
  bool can_link = true;
  while (true) {
    if (can_link) {
      platform::base::Status linked = staged->Link();
      if (linked.ok()) return LockFile(fs, path, staged->TakeFd());
      can_link = linked.error().Is(platform::base::Error::Code::kExists);
      if (!can_link) continue;
    } else {
      OpenOptions create;
      create.access = OpenOptions::Access::kWrite;
      create.create = OpenOptions::Create::kExclusive;
      create.follow_links = false;
      create.permissions = 0600;
      auto direct = fs.Open(path, create);
      if (direct.ok()) {
        std::error_code locked = LockExclusive(*direct, /*wait=*/true);
        platform::base::Status written = fs.Write(*direct, path, content);
        if (locked || !written.ok()) {
          (void)fs.Remove(path);
          return written.ok() ? SystemError("write lock file", shown, locked) : written.error();
        }
        return LockFile(fs, path, std::move(*direct));
      }
      if (!direct.error().Is(platform::base::Error::Code::kExists)) {
        return Reworded(direct.error(), "create lock file", shown);
      }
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
    if (opts.interrupted && opts.interrupted()) {
      return platform::base::Error(opts.what + " " + platform::base::Quote(shown) +
                                   ": the wait for it was interrupted");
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
    : fs_(o.fs_), path_(std::exchange(o.path_, {})), fd_(std::move(o.fd_)) {}

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    Release();
    fs_ = o.fs_;
    path_ = std::exchange(o.path_, {});
    fd_ = std::move(o.fd_);
  }
  return *this;
}

LockFile::~LockFile() { Release(); }

void LockFile::Touch() const {
  if (fd_.Valid()) os::Touch(fd_);
}

void LockFile::Release() {
  if (!fd_.Valid()) return;
  // Removed while the lock is still held, and only while the path names this lock.
  if (SameFile(fd_, path_)) (void)fs_->Remove(path_);
  fd_.Reset();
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
    platform::base::Status dir = opts.file_system->MkdirAll(Dir(file), 0755);
    if (!dir.ok()) return dir.error();
    auto resolved = ResolveLinks(file);
    if (!resolved.ok()) return resolved.error();
    for (const std::string& named : {file, *resolved}) {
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
