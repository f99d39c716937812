#include "pkg/version/version.h"

#include <utility>

#ifndef ZEB_VERSION
#define ZEB_VERSION ""
#endif
#ifndef ZEB_GIT_COMMIT
#define ZEB_GIT_COMMIT ""
#endif
#ifndef ZEB_BUILD_DATE
#define ZEB_BUILD_DATE ""
#endif

namespace zeb::pkg::version {

const char* const kZebVersion = ZEB_VERSION;
const char* const kGitCommit = ZEB_GIT_COMMIT;
const char* const kBuildDate = ZEB_BUILD_DATE;

std::string BuildVersion(const std::string& ver, const std::string& commit,
                         const std::string& date) {
  // A first line of its own, then one line for each part that is known.
  std::string out;
  out.reserve(ver.size() + commit.size() + date.size() + 40);  // built on every run
  out += '\n';
  for (const auto& [label, value] :
       {std::pair{"Version: ", &ver}, {"GitCommit: ", &commit}, {"BuildDate: ", &date}}) {
    if (value->empty()) continue;
    out += '\n';
    out += label;
    out += *value;
  }
  return out;
}

std::string BuildVersion() { return BuildVersion(kZebVersion, kGitCommit, kBuildDate); }

}  // namespace zeb::pkg::version
