// Test support shared by the unit tests and the fuzz targets (it does not use GoogleTest): a
// settable clock, a temporary directory, a file system with injected faults, an environment from a
// map, a whole file's text, and a capture of log lines.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log/log.h"
#include "platform/os/os.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/temp_dir.h"

namespace zeb::platform::testing {

// An environment that holds the variables of `vars` and no other: MapEnv a copy of them,
// LiveMapEnv the map itself as it is at each lookup (the map must outlive the lookup).
platform::os::EnvLookup MapEnv(std::map<std::string, std::string> vars);
platform::os::EnvLookup LiveMapEnv(const std::map<std::string, std::string>& vars);

// The bytes of a file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);

// Lets anyone read and write `path`: mode 0777 on POSIX, a DACL that grants everyone all access
// on Windows (the C runtime's chmod sets no DACL there). false when that fails.
bool OpenToEveryone(const std::string& path);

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
