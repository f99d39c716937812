#include "pkg/util/logs/logs.h"

#include <cstdlib>
#include <string_view>

#include "platform/log/log.h"

namespace zeb::pkg::util::logs {
namespace {

using platform::log::Options;
// Rows stay in name order, which LoggerFlags promises and the tests compare with the sorted flag
// set.
constexpr LoggerFlag kFlags[] = {
    {.name = "alsologtostderr",
     .usage = "log to standard error as well as files",
     .boolean = &Options::also_log_to_stderr},
    {.name = "log_dir",
     .usage = "If non-empty, write log files in this directory",
     .text = &Options::log_dir,
     .names = LoggerFlag::Names::kDirectory},
    {.name = "log_file",
     .usage = "If non-empty, use this log file",
     .text = &Options::log_file,
     .names = LoggerFlag::Names::kFile},
    {.name = "logtostderr",
     .usage = "log to standard error instead of files",
     .boolean = &Options::log_to_stderr},
    {.name = "v", .usage = "number for the log level verbosity", .number = &Options::verbosity},
};

bool IsLoggerFlag(std::string_view name) {
  for (const LoggerFlag& f : kFlags) {
    if (f.name == name) return true;
  }
  return false;
}

}  // namespace

std::span<const LoggerFlag> LoggerFlags() { return kFlags; }

void ExposeLoggerFlags(platform::cli::FlagSet& flags) {
  const Options defaults;
  for (const LoggerFlag& f : kFlags) {
    if (flags.Has(f.name)) continue;
    if (f.boolean != nullptr) {
      flags.Bool(f.name, defaults.*f.boolean, f.usage);
    } else if (f.text != nullptr) {
      flags.String(f.name, flags.Keep(defaults.*f.text), f.usage);
    } else {
      // A one-character name is also its one-letter form.
      char shorthand = f.name[1] == '\0' ? f.name[0] : '\0';
      flags.Int(f.name, shorthand, defaults.*f.number, f.usage);
    }
  }
}

void ApplyLoggerFlags(const platform::cli::FlagSet& flags) {
  // The usual run gives none of them, and the logger already holds their defaults.
  bool any = false;
  for (const LoggerFlag& f : kFlags) {
    const platform::cli::Flag* flag = flags.Lookup(f.name);
    any = any || (flag != nullptr && flag->changed);
  }
  if (!any) return;
  // Starting from the current options keeps those that no flag covers. Once one flag was given,
  // the loop copies the value of each flag it finds, given or not.
  Options options = platform::log::CurrentOptions();
  // The parser has already rejected malformed values.
  for (const LoggerFlag& f : kFlags) {
    const platform::cli::Flag* flag = flags.Lookup(f.name);
    if (flag == nullptr) continue;
    const std::string value = flag->ValueString();
    if (f.boolean != nullptr) {
      auto b = platform::cli::ParseBool(value);
      if (b.ok()) options.*f.boolean = *b;
    } else if (f.text != nullptr) {
      options.*f.text = value;
    } else {
      options.*f.number = std::atoi(value.c_str());
    }
  }
  platform::log::Configure(options);
}

void RegisterFlags(platform::cli::Command& root) {
  root.DefineGlobalFlagsLater([&root] { ExposeLoggerFlags(root.GlobalFlags()); });
  root.OnInitialize([&root] {
    // Flags never defined were never given: the logger keeps its defaults.
    if (root.GlobalFlagsDefined()) ApplyLoggerFlags(root.GlobalFlags());
  });
}

std::vector<std::string> LoggingFlagToSlice(const platform::cli::FlagSet& flags) {
  std::vector<std::string> out;
  for (const platform::cli::Flag* flag : flags.Sorted()) {
    if (!flag->changed || !IsLoggerFlag(flag->name)) continue;
    std::string arg = "--";
    arg += flag->name;
    arg += '=';
    arg += flag->Value();
    out.push_back(std::move(arg));
  }
  return out;
}

void FlushLogs() { platform::log::Flush(); }

}  // namespace zeb::pkg::util::logs
