// Test support shared by the unit tests: a settable clock, a temporary directory, and a capture
// of log lines.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/timeutil/instant.h"

namespace zeb::platform::testing {

class FakeClock : public platform::timeutil::Clock {
 public:
  FakeClock() = default;
  explicit FakeClock(platform::timeutil::Instant now) : now(now) {}
  platform::timeutil::Instant Now() const override { return now; }
  void Set(platform::timeutil::Instant t) { now = t; }

  platform::timeutil::Instant now;
};

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct LogLine {
  google::LogSeverity severity;
  std::string text;
};

// Collects the log lines written while it exists, with the verbosity raised to `verbosity`.
class LogCapture : public google::LogSink {
 public:
  explicit LogCapture(int verbosity = 10);
  ~LogCapture() override;

  using google::LogSink::send;
  void send(google::LogSeverity severity, const char* file, const char* base, int line,
            const google::LogMessageTime& time, const char* message, size_t length) override;

  std::vector<LogLine> Lines() const;
  std::vector<std::string> Texts() const;
  std::vector<std::string> Texts(google::LogSeverity severity) const;
  bool Has(google::LogSeverity severity, const std::string& text) const;
  void Clear();

 private:
  int savedVerbosity_;
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

// A moment given as RFC 3339 text.
platform::timeutil::Instant At(const char* text);

}  // namespace zeb::platform::testing
