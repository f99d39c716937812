// A small leveled logger: lines of info, warning and error severity, and info lines written only
// at a given verbosity. Call sites write
//
//   LOG(INFO) << "text " << value;
//   VLOG(2) << "detail";
//
// Every line starts with a header "Lmmdd hh:mm:ss.uuuuuu PID file:line] " and ends with one line
// break. Lines go to standard error, or to log files (one file for everything, or one file per
// severity), as the options say. Log files that the logger creates are private to the user (mode
// 0600); an existing one keeps its mode. Standard error is written at once; file output is
// buffered and written out by Flush(), by a warning or worse, and by a flush task that starts the
// first time a file holds unwritten lines.
#pragma once

#include <concepts>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/os/file.h"

namespace zeb::platform::log {

enum Severity : int { kInfo = 0, kWarning = 1, kError = 2 };
inline constexpr int kNumSeverities = 3;

// "INFO", "WARNING", "ERROR".
const char* SeverityName(Severity severity);

struct Options {
  bool log_to_stderr = true;        // every line to standard error and none to files
  bool also_log_to_stderr = false;  // with files: every line to standard error as well
  std::string log_dir;              // folder of the per-severity files; else $TMPDIR, else /tmp
  std::string log_file;             // one file for every line, opened for appending
  int verbosity = 0;                // VLOG(n) writes when n <= verbosity
  bool write_lines = true;          // false: only the sinks see lines (tests, fuzzing)
  // Where log files are made and written; must outlive its use.
  const os::FileSystem* file_system = &os::RealFileSystem();
};

// Replaces the options; files opened for the earlier options are closed.
void Configure(const Options& options);
Options CurrentOptions();

bool VerbosityAtLeast(int level);

// Writes out the lines held back (HoldLines) and what the log files hold in their buffers.
void Flush();
// Holds every later line back from standard error and the log files until Flush writes them as
// they would have been written, or DiscardHeldLines drops them: for a run that may be handed over
// to another program, which then logs the same steps itself.
void HoldLines();
void DiscardHeldLines();

// Receives every line while added, before it is written; for tests.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Send(Severity severity, std::string_view file, int line,
                    std::string_view message) = 0;
};
void AddSink(Sink* sink);
void RemoveSink(Sink* sink);

// The header of a line without its final blank, e.g. "I0102 15:04:05.000006    42 a.cpp:7]".
std::string FormatHeader(char severity, const std::tm& time, int usec, int pid,
                         std::string_view file, int line);

// One line being built; it is written when the object goes.
class Message {
 public:
  Message(Severity severity, const char* file, int line);
  ~Message();
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  Message& operator<<(std::string_view text) {
    text_ += text;
    return *this;
  }
  Message& operator<<(const char* text) { return *this << std::string_view(text); }
  Message& operator<<(const std::string& text) { return *this << std::string_view(text); }
  Message& operator<<(char c) {
    text_ += c;
    return *this;
  }
  Message& operator<<(bool b) { return *this << (b ? "1" : "0"); }
  template <std::integral T>
  Message& operator<<(T n) {
    if constexpr (std::is_signed_v<T>) {
      AppendSigned(static_cast<long long>(n));
    } else {
      AppendUnsigned(static_cast<unsigned long long>(n));
    }
    return *this;
  }

 private:
  void AppendSigned(long long n);
  void AppendUnsigned(unsigned long long n);

  Severity severity_;
  const char* file_;
  int line_;
  std::string text_;
};

// Turns a streamed line into void, so that VLOG can be one conditional expression.
struct Voidify {
  void operator&(const Message&) const {}
};

}  // namespace zeb::platform::log

#define ZEB_LOG_SEVERITY_INFO ::zeb::platform::log::kInfo
#define ZEB_LOG_SEVERITY_WARNING ::zeb::platform::log::kWarning
#define ZEB_LOG_SEVERITY_ERROR ::zeb::platform::log::kError

#define LOG(severity) ::zeb::platform::log::Message(ZEB_LOG_SEVERITY_##severity, __FILE__, __LINE__)
#define VLOG(level)                                        \
  !::zeb::platform::log::VerbosityAtLeast(level) ? (void)0 \
                                                 : ::zeb::platform::log::Voidify() & LOG(INFO)
