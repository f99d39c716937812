#pragma once

#include <string>

namespace zeb::pkg::version {

// Values given when the executable is built; each may be empty.
extern const char* const zebVersion;
extern const char* const gitCommit;
extern const char* const buildDate;

// A newline, then "Version: %s", "GitCommit: %s" and "BuildDate: %s" for the values that are
// set, joined by newlines.
std::string BuildVersion();
std::string BuildVersion(const std::string& ver, const std::string& commit,
                         const std::string& date);

}  // namespace zeb::pkg::version
