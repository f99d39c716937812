// Logging set-up: the five logging flags on every command, their application after parsing, and
// the report of the given ones for the exec entry.
//
// The logger is platform/log. Its options (platform::log::Options, with their defaults) are the
// logger's private option set; only the white-listed ones are offered as global flags of the
// command framework and applied to the logger once the command line has been parsed.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/cli/command.h"
#include "platform/cli/flag.h"
#include "platform/log/log.h"

namespace zeb::pkg::util::logs {

// A logger option that users may set, offered as a flag of the same name; exactly one of the
// member pointers is set.
struct LoggerFlag {
  enum class Names { kNothing, kFile, kDirectory };  // what a text value names

  const char* name;
  const char* usage;
  bool platform::log::Options::*boolean = nullptr;
  std::string platform::log::Options::*text = nullptr;
  int platform::log::Options::*number = nullptr;
  Names names = Names::kNothing;
};

// The logger options that users may set, in name order.
std::span<const LoggerFlag> LoggerFlags();

// Adds one flag to `flags` for every white-listed option that `flags` does not hold yet; the
// flag's default is the option's default.
void ExposeLoggerFlags(platform::cli::FlagSet& flags);

// Sets the logger's options from the flags of the same names in `flags`; files opened for
// earlier settings are closed.
void ApplyLoggerFlags(const platform::cli::FlagSet& flags);

// Start-up registration on a root command: the flags become its global flags, defined when the
// command line first needs them, and an initializer applies them after parsing.
void RegisterFlags(platform::cli::Command& root);

// The white-listed flags of `flags` that were given on the command line, in name order, as
// "--name=value".
std::vector<std::string> LoggingFlagToSlice(const platform::cli::FlagSet& flags);

// Writes out all buffered log output.
void FlushLogs();

}  // namespace zeb::pkg::util::logs
