// Logging set-up: the five logging flags on every command, their application after parsing,
// the plain library logger routed into the leveled logger, and periodic flushing.
//
// The leveled logger is glog. Its gflags registry is the logger's private option set, which is
// never parsed; only the white-listed options are offered as global flags of the command
// framework and copied into that set once the command line has been parsed. glog writes the
// lines meant for standard error itself; lines meant for files go through a sink of our own,
// because the single append-only log file is not something glog offers and because a log file
// that cannot be created anywhere has to end the process.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/flag.h"

namespace zeb::pkg::util::logs {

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

// The building blocks of the functions above, on any flag set; the process-wide functions use
// platform::cli::GlobalFlags().

// The names of the logger options that users may set, in name order.
const std::vector<std::string>& LogFlagWhiteList();

// Starts the logger with its defaults (logging to standard error) and adds one flag to `flags`
// for every white-listed option that `flags` does not hold yet; the flag's default is the
// option's current value.
void ExposeLoggerFlags(platform::cli::FlagSet& flags);

// Sets every logger option that has a flag of the same name in `flags` from that flag's value;
// files opened for earlier settings are closed.
void ApplyLoggerFlags(const platform::cli::FlagSet& flags);

// The white-listed flags of `flags` that were given on the command line, as "--name=value".
std::vector<std::string> LoggingFlagToSlice(const platform::cli::FlagSet& flags);

// One round of the flush task: writes out what the log files buffer. Text that the plain logger
// holds until its next line break stays where it is.
void FlushLogFiles();

// The header of a log line without its final blank, e.g. "I0102 15:04:05.000006    42 a.cpp:7]".
std::string FormatHeader(char severity, const std::tm& time, int usec, int pid,
                         std::string_view file, int line);

}  // namespace zeb::pkg::util::logs
