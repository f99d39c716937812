#include "platform/log/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/os.h"

namespace zeb::platform::log {
namespace {

constexpr auto kFlushInterval = std::chrono::seconds(5);
// Lines may hold what a request carried; only the user may read them.
constexpr uint32_t kFileMode = 0600;
// Buffered file output beyond this is written out at once.
constexpr size_t kMaxPending = 8192;

void AppendHeader(std::string& out, char severity, const std::tm& t, int usec, int pid,
                  std::string_view file, int line) {
  char fixed[64];
  int n = std::snprintf(fixed, sizeof fixed, "%c%02d%02d %02d:%02d:%02d.%06d %7d ", severity,
                        t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, usec, pid);
  out.append(fixed, static_cast<size_t>(n));
  out.append(file);
  out += ':';
  out += std::to_string(line);
  out += ']';
}

std::string_view BaseName(const char* path) {
  std::string_view p(path);
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// A log file with the lines not yet written to it.
struct File {
  os::Fd fd;
  std::string path;
  std::string pending;
};

// A log file opened for appending; `fresh`: a new file only, never through a link.
base::Result<std::unique_ptr<File>> OpenFile(const os::FileSystem& fs, const std::string& path,
                                             bool fresh) {
  os::OpenOptions open;
  open.access = os::OpenOptions::Access::kAppend;
  open.create = fresh ? os::OpenOptions::Create::kExclusive : os::OpenOptions::Create::kIfMissing;
  open.follow_links = !fresh;
  open.permissions = kFileMode;
  auto fd = fs.Open(path, open);
  if (!fd.ok()) return fd.error();
  return std::make_unique<File>(File{std::move(*fd), path, {}});
}

// Set by HoldLines until the held lines are written or dropped.
std::atomic<bool> holding{false};

// The process-wide logger. Never destroyed: the flush task may still use it while the process
// exits.
class Logger {
 public:
  void Configure(const Options& options) {
    std::lock_guard<std::mutex> lock(mu_);
    FlushLocked();
    options_ = options;
    verbosity_.store(options.verbosity, std::memory_order_relaxed);
    single_.reset();
    for (auto& f : by_severity_) f.reset();
  }

  Options CurrentOptions() {
    std::lock_guard<std::mutex> lock(mu_);
    return options_;
  }

  bool VerbosityAtLeast(int level) const {
    return verbosity_.load(std::memory_order_relaxed) >= level;
  }

  void AddSink(Sink* sink) {
    std::lock_guard<std::mutex> lock(mu_);
    sinks_.push_back(sink);
  }

  void RemoveSink(Sink* sink) {
    std::lock_guard<std::mutex> lock(mu_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
  }

  void Write(Severity severity, const char* path, int line, std::string_view message) {
    std::tm time;
    int usec = 0;
    os::LocalNow(&time, &usec);
    std::string_view file = BaseName(path);
    std::string text;
    text.reserve(64 + message.size());
    AppendHeader(text, SeverityName(severity)[0], time, usec, static_cast<int>(os::ProcessId()),
                 file, line);
    text += ' ';
    text += message;
    if (message.empty() || message.back() != '\n') text += '\n';

    std::string_view bare = message;
    if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
    std::lock_guard<std::mutex> lock(mu_);
    for (Sink* sink : sinks_) sink->Send(severity, file, line, bare);
    if (!options_.write_lines) return;
    if (holding.load(std::memory_order_relaxed)) {
      held_.push_back(Held{severity, std::move(text), time});
      return;
    }
    WriteLocked(severity, text, time);
  }

  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    ReleaseLocked();
    FlushLocked();
  }

  void Discard() {
    std::lock_guard<std::mutex> lock(mu_);
    held_.clear();
  }

 private:
  struct Held {
    Severity severity;
    std::string text;
    std::tm time;
  };

  void ReleaseLocked() {
    holding.store(false, std::memory_order_relaxed);
    std::vector<Held> lines = std::move(held_);
    held_.clear();
    for (const Held& h : lines) WriteLocked(h.severity, h.text, h.time);
  }

  void WriteLocked(Severity severity, const std::string& text, const std::tm& time) {
    bool to_stderr = options_.log_to_stderr || options_.also_log_to_stderr || severity >= kError;
    if (to_stderr) (void)os::WriteAll(os::StandardError(), text);
    if (options_.log_to_stderr) return;
    base::Status s = WriteFilesLocked(severity, text, time);
    if (!s.ok()) ExitLocked(to_stderr, text, s.error());
  }

  base::Status WriteFilesLocked(Severity severity, const std::string& text, const std::tm& time) {
    if (!options_.log_file.empty()) {
      if (!single_) {
        // The file the user named, a link to it included, and kept as it is when it exists.
        auto f = OpenFile(*options_.file_system, options_.log_file, /*fresh=*/false);
        if (!f.ok()) return base::Error("log: cannot create log: " + f.error().message());
        single_ = std::move(*f);
      }
      Put(single_.get(), severity, text);
      return base::OkStatus();
    }
    // A line goes to its own severity's file and to those of all lower severities.
    for (int s = severity; s >= kInfo; --s) {
      if (!by_severity_[s]) {
        auto f = CreateSeverityFile(static_cast<Severity>(s), time);
        if (!f.ok()) return f.error();
        by_severity_[s] = std::move(*f);
      }
      Put(by_severity_[s].get(), severity, text);
    }
    return base::OkStatus();
  }

  // Info lines stay buffered until the next flush; anything worse is written out at once.
  void Put(File* f, Severity severity, const std::string& text) {
    f->pending += text;
    if (severity > kInfo || f->pending.size() > kMaxPending) {
      FlushFile(*f);
    } else {
      StartFlushTask();
    }
  }

  // Lines that cannot be written are dropped: a full disk must not stop the command.
  void FlushFile(File& f) {
    if (f.pending.empty()) return;
    (void)options_.file_system->Write(f.fd, f.path, f.pending);
    f.pending.clear();
  }

  // A short run writes its buffered lines at exit; the task only matters for a run that lasts.
  void StartFlushTask() {
    if (flush_task_started_) return;
    flush_task_started_ = true;
    std::thread([this] {
      for (;;) {
        std::this_thread::sleep_for(kFlushInterval);
        Flush();
      }
    }).detach();
  }

  base::Result<std::unique_ptr<File>> CreateSeverityFile(Severity severity, const std::tm& t) {
    std::vector<std::string> dirs;
    if (!options_.log_dir.empty()) dirs.push_back(options_.log_dir);
    if (auto tmp = os::GetEnv("TMPDIR"); tmp && !tmp->empty()) dirs.push_back(*tmp);
    dirs.push_back(os::DefaultTempDir());

    std::string host = os::HostName();
    if (host.empty()) host = "unknownhost";
    std::string user = os::GetEnv("USER").value_or("");
    if (user.empty()) user = "invalid-user";
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, ".%04d%02d%02d-%02d%02d%02d.%d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(os::ProcessId()));
    std::string name =
        os::ProgramName() + "." + host + "." + user + ".log." + SeverityName(severity) + stamp;

    base::Error last("");
    for (const std::string& dir : dirs) {
      // A new file only, never through a link: the directory may be shared, as /tmp is.
      auto f = OpenFile(*options_.file_system, dir + "/" + name, /*fresh=*/true);
      if (!f.ok()) {
        last = f.error();
        continue;
      }
      char created[128];
      std::snprintf(created, sizeof created,
                    "Log file created at: %04d/%02d/%02d %02d:%02d:%02d\n"
                    "Running on machine: ",
                    t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
      std::string head = std::string(created) + host +
                         "\nLog line format: [IWEF]mmdd hh:mm:ss.uuuuuu pid file:line] msg\n";
      (*f)->pending = std::move(head);
      return std::move(*f);
    }
    return base::Error("log: cannot create log: " + last.message());
  }

  void FlushLocked() {
    if (single_) FlushFile(*single_);
    for (auto& f : by_severity_) {
      if (f) FlushFile(*f);
    }
  }

  // The line that could not be stored still reaches standard error.
  [[noreturn]] void ExitLocked(bool on_stderr, const std::string& text, const base::Error& err) {
    if (!on_stderr) (void)os::WriteAll(os::StandardError(), text);
    std::string line = "log: exiting because of error: " + err.message() + "\n";
    (void)os::WriteAll(os::StandardError(), line);
    FlushLocked();
    // Under the logger's lock: no exit handlers, which might log.
    os::ExitNow(2);
  }

  std::mutex mu_;
  Options options_;
  std::atomic<int> verbosity_{0};
  std::vector<Sink*> sinks_;
  std::vector<Held> held_;
  std::unique_ptr<File> single_;
  std::unique_ptr<File> by_severity_[kNumSeverities];
  bool flush_task_started_ = false;
};

std::atomic<bool> logger_made{false};

Logger& TheLogger() {
  static Logger* logger = [] {
    auto* made = new Logger;
    logger_made.store(true, std::memory_order_release);
    // Whatever way the process exits, what the log files hold in memory reaches them.
    std::atexit([] { TheLogger().Flush(); });
    return made;
  }();
  return *logger;
}

}  // namespace

const char* SeverityName(Severity severity) {
  static const char* const kNames[kNumSeverities] = {"INFO", "WARNING", "ERROR"};
  return kNames[severity];
}

void Configure(const Options& options) { TheLogger().Configure(options); }
Options CurrentOptions() { return TheLogger().CurrentOptions(); }
bool VerbosityAtLeast(int level) { return TheLogger().VerbosityAtLeast(level); }
void Flush() {
  // A run that never logged has nothing to write out, and need not make the logger for it.
  if (logger_made.load(std::memory_order_acquire)) {
    TheLogger().Flush();
  } else {
    holding.store(false, std::memory_order_relaxed);
  }
}
void HoldLines() { holding.store(true, std::memory_order_relaxed); }
void DiscardHeldLines() {
  if (logger_made.load(std::memory_order_acquire)) TheLogger().Discard();
}
void AddSink(Sink* sink) { TheLogger().AddSink(sink); }
void RemoveSink(Sink* sink) { TheLogger().RemoveSink(sink); }

std::string FormatHeader(char severity, const std::tm& time, int usec, int pid,
                         std::string_view file, int line) {
  std::string out;
  AppendHeader(out, severity, time, usec, pid, file, line);
  return out;
}

Message::Message(Severity severity, const char* file, int line)
    : severity_(severity), file_(file), line_(line) {}

Message::~Message() { TheLogger().Write(severity_, file_, line_, text_); }

void Message::AppendSigned(long long n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  text_.append(buf, r.ptr);
}

void Message::AppendUnsigned(unsigned long long n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  text_.append(buf, r.ptr);
}

}  // namespace zeb::platform::log
