// Test support shared by the unit tests and the fuzz targets (it does not use GoogleTest): a
// settable clock, a temporary directory, a file system with injected faults, and a capture of log
// lines.
#pragma once

#include <glog/logging.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/temp_dir.h"

namespace zeb::platform::testing {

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
  int saved_verbosity_;
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
};

}  // namespace zeb::platform::testing
