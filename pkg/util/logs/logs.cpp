#include "pkg/util/logs/logs.h"

#include <fcntl.h>
#include <gflags/gflags.h>
#include <glog/logging.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <thread>

#include "platform/cli/command.h"
#include "platform/os/os.h"

// glog has no single-file destination of its own; the file sink below provides it.
DEFINE_string(log_file, "", "If non-empty, use this log file");

namespace zeb::pkg::util::logs {
namespace {

constexpr auto kFlushInterval = std::chrono::seconds(5);

struct WhiteListed {
  const char* name;
  const char* usage;
};

// In name order; the help texts replace glog's own wording.
constexpr WhiteListed kWhiteList[] = {
    {"alsologtostderr", "log to standard error as well as files"},
    {"log_dir", "If non-empty, write log files in this directory"},
    {"log_file", "If non-empty, use this log file"},
    {"logtostderr", "log to standard error instead of files"},
    {"v", "number for the log level verbosity"},
};

const char* whiteListUsage(std::string_view name) {
  for (const auto& w : kWhiteList) {
    if (name == w.name) return w.usage;
  }
  return nullptr;
}

void appendHeader(std::string& out, char severity, const std::tm& t, int usec, int pid,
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

// glog puts one blank between the prefix and the message.
void writePrefix(std::ostream& s, const google::LogMessageInfo& info, void*) {
  std::string header;
  appendHeader(header, info.severity[0], info.time.tm(), info.time.usec(),
               static_cast<int>(getpid()), info.filename, info.line_number);
  s << header;
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

platform::base::Result<File> openFile(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags,
                  static_cast<mode_t>(FLAGS_logfile_mode));
  if (fd < 0) return platform::os::ErrnoError("open", path, errno);
  FILE* f = ::fdopen(fd, "a");
  if (f == nullptr) {
    int err = errno;
    ::close(fd);
    return platform::os::ErrnoError("open", path, err);
  }
  return File(f);
}

// Writes the lines meant for files while logtostderr is off: every line to --log_file when it is
// set, else into one file per severity (a line goes to its own severity's file and to those of
// all lower severities), created on first use in --log_dir, else $TMPDIR, else /tmp.
class FileSink : public google::LogSink {
 public:
  void send(google::LogSeverity severity, const char*, const char* base_filename, int line,
            const google::LogMessageTime& time, const char* message, size_t message_len) override {
    if (FLAGS_logtostderr) return;
    std::string text;
    text.reserve(64 + message_len);
    appendHeader(text, google::GetLogSeverityName(severity)[0], time.tm(), time.usec(),
                 static_cast<int>(getpid()), base_filename, line);
    text += ' ';
    text.append(message, message_len);
    text += '\n';

    std::lock_guard<std::mutex> lock(mu_);
    platform::base::Status s = writeLocked(severity, text, time);
    if (!s.ok()) exitLocked(severity, text, s.error());
  }

  void Flush() {
    std::lock_guard<std::mutex> lock(mu_);
    flushLocked();
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    single_.reset();
    for (auto& f : bySeverity_) f.reset();
  }

 private:
  platform::base::Status writeLocked(google::LogSeverity severity, const std::string& text,
                                     const google::LogMessageTime& time) {
    if (!FLAGS_log_file.empty()) {
      if (!single_) {
        auto f = openFile(FLAGS_log_file, O_APPEND);
        if (!f.ok()) return platform::base::Error("log: cannot create log: " + f.error().message());
        single_ = std::move(*f);
      }
      put(single_.get(), severity, text);
      return platform::base::OkStatus();
    }
    for (int s = severity; s >= google::GLOG_INFO; --s) {
      if (!bySeverity_[s]) {
        auto f = createSeverityFile(s, time);
        if (!f.ok()) return f.error();
        bySeverity_[s] = std::move(*f);
      }
      put(bySeverity_[s].get(), severity, text);
    }
    return platform::base::OkStatus();
  }

  // Info lines stay buffered until the next flush; anything worse is written out at once.
  static void put(FILE* f, google::LogSeverity severity, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    if (severity > google::GLOG_INFO) std::fflush(f);
  }

  static platform::base::Result<File> createSeverityFile(int severity,
                                                         const google::LogMessageTime& time) {
    std::vector<std::string> dirs;
    if (!FLAGS_log_dir.empty()) dirs.push_back(FLAGS_log_dir);
    if (auto tmp = platform::os::GetEnv("TMPDIR"); tmp && !tmp->empty()) dirs.push_back(*tmp);
    dirs.push_back("/tmp");

    char host[256] = "unknownhost";
    if (::gethostname(host, sizeof host) != 0) std::snprintf(host, sizeof host, "unknownhost");
    host[sizeof host - 1] = '\0';
    std::string user = platform::os::GetEnv("USER").value_or("");
    if (user.empty()) user = "invalid-user";
    const std::tm& t = time.tm();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, ".%04d%02d%02d-%02d%02d%02d.%d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(getpid()));
    std::string name = std::string(program_invocation_short_name) + "." + host + "." + user +
                       ".log." + google::GetLogSeverityName(severity) + stamp;

    platform::base::Error last("");
    for (const std::string& dir : dirs) {
      auto f = openFile(dir + "/" + name, O_EXCL);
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
    return platform::base::Error("log: cannot create log: " + last.message());
  }

  void flushLocked() {
    if (single_) std::fflush(single_.get());
    for (auto& f : bySeverity_) {
      if (f) std::fflush(f.get());
    }
  }

  // The line that could not be stored still reaches standard error, unless glog has already
  // written it there.
  [[noreturn]] void exitLocked(google::LogSeverity severity, const std::string& text,
                               const platform::base::Error& err) {
    if (!FLAGS_alsologtostderr && severity < FLAGS_stderrthreshold) {
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
    std::fprintf(stderr, "log: exiting because of error: %s\n", err.message().c_str());
    flushLocked();
    std::fflush(stdout);
    std::fflush(stderr);
    // Called under glog's lock: no exit handlers, which might log.
    _exit(2);
  }

  std::mutex mu_;
  File single_;
  File bySeverity_[google::NUM_SEVERITIES];
};

// Never destroyed: the flush task may still use it while the process exits.
FileSink& fileSink() {
  static FileSink* sink = new FileSink;
  return *sink;
}

void startLogger() {
  static std::once_flag once;
  std::call_once(once, [] {
    google::InitGoogleLogging(program_invocation_name, &writePrefix, nullptr);
    // glog's own log files stay off; the file sink takes their place.
    for (int s = 0; s < google::NUM_SEVERITIES; ++s) google::SetLogDestination(s, "");
    google::AddLogSink(&fileSink());
  });
}

// A stream buffer for std::clog that hands every flushed write to LogWriter. It keeps no put
// area, so its text is guarded by its own lock and a flush from another thread is safe.
class ClogBuffer : public std::streambuf {
 public:
  int sync() override {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(mu_);
      text.swap(pending_);
    }
    if (!text.empty()) LogWriter().Write(text);
    return 0;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(mu_);
    pending_ += traits_type::to_char_type(c);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.append(s, static_cast<size_t>(n));
    return n;
  }

 private:
  std::mutex mu_;
  std::string pending_;
};

// Set by InitLogs; never destroyed, because std::clog is flushed during exit.
ClogBuffer* clogBuffer = nullptr;

}  // namespace

void FlushLogFiles() {
  google::FlushLogFiles(google::GLOG_INFO);
  fileSink().Flush();
}

const std::vector<std::string>& LogFlagWhiteList() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const auto& w : kWhiteList) v.emplace_back(w.name);
    return v;
  }();
  return names;
}

void ExposeLoggerFlags(platform::cli::FlagSet& flags) {
  startLogger();
  FLAGS_logtostderr = true;

  // Visiting the logger's options in name order and keeping the white-listed ones comes to
  // looking up the white list, which is in name order, by name: this runs on every start, and
  // listing all of the logger's options costs as much as the rest of the set-up.
  gflags::CommandLineFlagInfo opt;
  for (const auto& w : kWhiteList) {
    if (!gflags::GetCommandLineFlagInfo(w.name, &opt)) continue;
    const char* usage = w.usage;
    if (flags.Has(opt.name)) continue;
    char shorthand = opt.name.size() == 1 ? opt.name[0] : 0;
    platform::cli::Flag* flag = nullptr;
    if (opt.type == "bool") {
      auto def = platform::cli::ParseBool(opt.current_value);
      flag = &flags.Bool(opt.name, def.ok() && *def, usage);
    } else if (opt.type == "int32") {
      flag = &flags.Int(opt.name, shorthand, std::atoi(opt.current_value.c_str()), usage);
    } else if (opt.type == "string") {
      flag = &flags.String(opt.name, opt.current_value, usage);
    } else {
      continue;
    }
    flag->shorthand = shorthand;
  }
}

void ApplyLoggerFlags(const platform::cli::FlagSet& flags) {
  gflags::CommandLineFlagInfo info;
  for (const platform::cli::Flag* flag : flags.Sorted()) {
    if (!gflags::GetCommandLineFlagInfo(flag->name.c_str(), &info)) continue;
    // The parser has already rejected malformed values; a refusal here changes nothing.
    gflags::SetCommandLineOption(flag->name.c_str(), flag->ValueString().c_str());
  }
  fileSink().Close();
}

std::vector<std::string> LoggingFlagToSlice(const platform::cli::FlagSet& flags) {
  std::vector<std::string> out;
  for (const platform::cli::Flag* flag : flags.Sorted()) {
    if (!flag->changed || whiteListUsage(flag->name) == nullptr) continue;
    out.push_back("--" + flag->name + "=" + flag->ValueString());
  }
  return out;
}

std::string FormatHeader(char severity, const std::tm& time, int usec, int pid,
                         std::string_view file, int line) {
  std::string out;
  appendHeader(out, severity, time, usec, pid, file, line);
  return out;
}

void RegisterFlags() {
  ExposeLoggerFlags(platform::cli::GlobalFlags());
  platform::cli::OnInitialize([] { ApplyLoggerFlags(platform::cli::GlobalFlags()); });
}

std::vector<std::string> LoggingFlagToSlice() {
  return LoggingFlagToSlice(platform::cli::GlobalFlags());
}

void InitLogs() {
  startLogger();
  static std::once_flag once;
  std::call_once(once, [] {
    clogBuffer = new ClogBuffer;
    std::clog.rdbuf(clogBuffer);
    std::thread([] {
      for (;;) {
        FlushLogFiles();
        std::this_thread::sleep_for(kFlushInterval);
      }
    }).detach();
  });
}

void FlushLogs() {
  if (clogBuffer != nullptr) clogBuffer->sync();
  FlushLogFiles();
}

size_t LogWriter::Write(std::string_view bytes) {
  std::string_view text = bytes;
  // glog ends every line with a newline of its own.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  LOG(INFO) << text;
  return bytes.size();
}

}  // namespace zeb::pkg::util::logs
