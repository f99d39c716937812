#include "pkg/version/version.h"

#include <vector>

#include "platform/base/strings.h"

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
  std::vector<std::string> lines{"\n"};
  if (!ver.empty()) lines.push_back("Version: " + ver);
  if (!commit.empty()) lines.push_back("GitCommit: " + commit);
  if (!date.empty()) lines.push_back("BuildDate: " + date);
  return platform::base::Join(lines, "\n");
}

std::string BuildVersion() { return BuildVersion(kZebVersion, kGitCommit, kBuildDate); }

}  // namespace zeb::pkg::version
