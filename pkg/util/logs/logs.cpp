#include "pkg/util/logs/logs.h"

#include <cstdlib>
#include <string_view>

#include "platform/log/log.h"

namespace zeb::pkg::util::logs {
namespace {

constexpr const char* kAlsoLogToStderr = "alsologtostderr";
constexpr const char* kLogDir = "log_dir";
constexpr const char* kLogFile = "log_file";
constexpr const char* kLogToStderr = "logtostderr";
constexpr const char* kVerbosity = "v";

bool IsWhiteListed(std::string_view name) {
  for (const std::string& w : LogFlagWhiteList()) {
    if (w == name) return true;
  }
  return false;
}

}  // namespace

const std::vector<std::string>& LogFlagWhiteList() {
  static const std::vector<std::string> kNames = {kAlsoLogToStderr, kLogDir, kLogFile, kLogToStderr,
                                                  kVerbosity};
  return kNames;
}

void ExposeLoggerFlags(platform::cli::FlagSet& flags) {
  const platform::log::Options defaults;
  if (!flags.Has(kAlsoLogToStderr)) {
    flags.Bool(kAlsoLogToStderr, defaults.also_log_to_stderr,
               "log to standard error as well as files");
  }
  if (!flags.Has(kLogDir)) {
    flags.String(kLogDir, defaults.log_dir, "If non-empty, write log files in this directory");
  }
  if (!flags.Has(kLogFile)) {
    flags.String(kLogFile, defaults.log_file, "If non-empty, use this log file");
  }
  if (!flags.Has(kLogToStderr)) {
    flags.Bool(kLogToStderr, defaults.log_to_stderr, "log to standard error instead of files");
  }
  if (!flags.Has(kVerbosity)) {
    flags.Int(kVerbosity, 'v', defaults.verbosity, "number for the log level verbosity");
  }
}

void ApplyLoggerFlags(const platform::cli::FlagSet& flags) {
  // The usual run gives none of them, and the logger already holds their defaults.
  bool any = false;
  for (const char* name : {kAlsoLogToStderr, kLogDir, kLogFile, kLogToStderr, kVerbosity}) {
    const platform::cli::Flag* f = flags.Lookup(name);
    any = any || (f != nullptr && f->changed);
  }
  if (!any) return;
  platform::log::Options options = platform::log::CurrentOptions();
  // The parser has already rejected malformed values.
  auto text = [&](const char* name, std::string& target) {
    if (const platform::cli::Flag* f = flags.Lookup(name)) target = f->ValueString();
  };
  auto boolean = [&](const char* name, bool& target) {
    if (const platform::cli::Flag* f = flags.Lookup(name)) {
      auto b = platform::cli::ParseBool(f->ValueString());
      if (b.ok()) target = *b;
    }
  };
  boolean(kAlsoLogToStderr, options.also_log_to_stderr);
  text(kLogDir, options.log_dir);
  text(kLogFile, options.log_file);
  boolean(kLogToStderr, options.log_to_stderr);
  if (const platform::cli::Flag* f = flags.Lookup(kVerbosity)) {
    options.verbosity = std::atoi(f->ValueString().c_str());
  }
  platform::log::Configure(options);
}

void RegisterFlags(platform::cli::Command& root) {
  ExposeLoggerFlags(root.GlobalFlags());
  root.OnInitialize([&root] { ApplyLoggerFlags(root.GlobalFlags()); });
}

std::vector<std::string> LoggingFlagToSlice(const platform::cli::FlagSet& flags) {
  std::vector<std::string> out;
  for (const platform::cli::Flag* flag : flags.Sorted()) {
    if (!flag->changed || !IsWhiteListed(flag->name)) continue;
    out.push_back("--" + flag->name + "=" + flag->ValueString());
  }
  return out;
}

void FlushLogs() { platform::log::Flush(); }

}  // namespace zeb::pkg::util::logs
