// Test support shared by the unit tests: a settable clock, a temporary directory, and a capture
// of log lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"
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
  platform::log::Severity severity;
  std::string text;
};

// Collects the messages of the log lines written while it exists (without their headers and
// final line break), with the verbosity raised to `verbosity`; nothing is written elsewhere
// meanwhile.
class LogCapture : public platform::log::Sink {
 public:
  explicit LogCapture(int verbosity = 10);
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void Send(platform::log::Severity severity, std::string_view file, int line,
            std::string_view message) override;

  std::vector<LogLine> Lines() const;
  std::vector<std::string> Texts() const;
  std::vector<std::string> Texts(platform::log::Severity severity) const;
  bool Has(platform::log::Severity severity, const std::string& text) const;
  void Clear();

 private:
  platform::log::Options saved_;
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

// A moment given as RFC 3339 text.
platform::timeutil::Instant At(const char* text);

}  // namespace zeb::platform::testing
