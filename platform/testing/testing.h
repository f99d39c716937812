// Test support shared by the unit tests and the fuzz targets (it does not use GoogleTest): a
// settable clock, a temporary directory, a file system with injected faults, and a capture of log
// lines.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/temp_dir.h"

namespace zeb::platform::testing {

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

}  // namespace zeb::platform::testing
