#include "platform/log/log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/os.h"

namespace zeb::platform::log {
namespace {

constexpr auto kFlushInterval = std::chrono::seconds(5);
constexpr mode_t kFileMode = 0664;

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

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

base::Result<File> OpenFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, kFileMode);
  if (fd < 0) return os::ErrnoError("open", path, errno);
  FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) {
    int err = errno;
    ::close(fd);
    return os::ErrnoError("open", path, err);
  }
  return File(f);
}

// The process-wide logger. Never destroyed: the flush task may still use it while the process
// exits.
class Logger {
 public:
  void Configure(const Options& options) {
    std::lock_guard<std::mutex> lock(mu_);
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
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    std::tm time;
    ::localtime_r(&tv.tv_sec, &time);
    std::string_view file = BaseName(path);
    std::string text;
    text.reserve(64 + message.size());
    AppendHeader(text, SeverityName(severity)[0], time, static_cast<int>(tv.tv_usec),
                 static_cast<int>(::getpid()), file, line);
    text += ' ';
    text += message;
    if (message.empty() || message.back() != '\n') text += '\n';

    std::string_view bare = message;
    if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
    std::lock_guard<std::mutex> lock(mu_);
    for (Sink* sink : sinks_) sink->Send(severity, file, line, bare);
    if (!options_.write_lines) return;
    bool to_stderr = options_.log_to_stderr || options_.also_log_to_stderr || severity >= kError;
    if (to_stderr) WriteAll(STDERR_FILENO, text);
    if (options_.log_to_stderr) return;
    base::Status s = WriteFilesLocked(severity, text, time);
    if (!s.ok()) ExitLocked(to_stderr, text, s.error());
  }

  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    FlushLocked();
  }

 private:
  base::Status WriteFilesLocked(Severity severity, const std::string& text, const std::tm& time) {
    if (!options_.log_file.empty()) {
      if (!single_) {
        auto f = OpenFile(options_.log_file, O_APPEND);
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
  void Put(FILE* f, Severity severity, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    if (severity > kInfo) {
      std::fflush(f);
    } else {
      StartFlushTask();
    }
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

  base::Result<File> CreateSeverityFile(Severity severity, const std::tm& t) {
    std::vector<std::string> dirs;
    if (!options_.log_dir.empty()) dirs.push_back(options_.log_dir);
    if (auto tmp = os::GetEnv("TMPDIR"); tmp && !tmp->empty()) dirs.push_back(*tmp);
    dirs.push_back("/tmp");

    char host[256] = "unknownhost";
    if (::gethostname(host, sizeof host) != 0) std::snprintf(host, sizeof host, "unknownhost");
    host[sizeof host - 1] = '\0';
    std::string user = os::GetEnv("USER").value_or("");
    if (user.empty()) user = "invalid-user";
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, ".%04d%02d%02d-%02d%02d%02d.%d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(::getpid()));
    std::string name = std::string(program_invocation_short_name) + "." + host + "." + user +
                       ".log." + SeverityName(severity) + stamp;

    base::Error last("");
    for (const std::string& dir : dirs) {
      auto f = OpenFile(dir + "/" + name, O_EXCL);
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
      std::fwrite(head.data(), 1, head.size(), f->get());
      return std::move(*f);
    }
    return base::Error("log: cannot create log: " + last.message());
  }

  void FlushLocked() {
    if (single_) std::fflush(single_.get());
    for (auto& f : by_severity_) {
      if (f) std::fflush(f.get());
    }
  }

  // The line that could not be stored still reaches standard error.
  [[noreturn]] void ExitLocked(bool on_stderr, const std::string& text, const base::Error& err) {
    if (!on_stderr) WriteAll(STDERR_FILENO, text);
    std::string line = "log: exiting because of error: " + err.message() + "\n";
    WriteAll(STDERR_FILENO, line);
    FlushLocked();
    std::fflush(stdout);
    // Under the logger's lock: no exit handlers, which might log.
    _exit(2);
  }

  std::mutex mu_;
  Options options_;
  std::atomic<int> verbosity_{0};
  std::vector<Sink*> sinks_;
  File single_;
  File by_severity_[kNumSeverities];
  bool flush_task_started_ = false;
};

std::atomic<bool> logger_made{false};

Logger& TheLogger() {
  static Logger* logger = [] {
    auto* made = new Logger;
    logger_made.store(true, std::memory_order_release);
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
  if (logger_made.load(std::memory_order_acquire)) TheLogger().Flush();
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
