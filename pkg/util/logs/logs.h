// Logging set-up: the five logging flags on every command, their application after parsing,
// the plain library logger routed into the leveled logger, and periodic flushing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace logs {

// Start-up registration: exposes the logger's white-listed options as global flags and
// registers the initializer that applies them after parsing.
void RegisterFlags();

// Routes std::clog into the leveled logger and starts the flush task.
void InitLogs();

// Writes out all buffered log output.
void FlushLogs();

// The logging flags given on the command line, in name order, as "--name=value".
std::vector<std::string> LoggingFlagToSlice();

// Turns raw output of the plain logger into one info line of the leveled logger.
class LogWriter {
 public:
  size_t Write(std::string_view bytes);
};

}  // namespace logs
