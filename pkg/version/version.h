#pragma once

#include <string>

namespace zeb::pkg::version {

// Values given when the executable is built; each may be empty.
extern const char* const kZebVersion;
extern const char* const kGitCommit;
extern const char* const kBuildDate;

// A newline, then "Version: %s", "GitCommit: %s" and "BuildDate: %s" for the values that are
// set, joined by newlines.
std::string BuildVersion();
std::string BuildVersion(const std::string& ver, const std::string& commit,
                         const std::string& date);

}  // namespace zeb::pkg::version
