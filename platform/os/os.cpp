#include "platform/os/os.h"

namespace zeb::platform::os {

std::string KubeHomeOnWindows(const EnvLookup& env, const FileSystem& fs) {
  auto get = [&](const char* name) { return env(name).value_or(""); };
  const std::string home = get("HOME");
  const std::string drive = get("HOMEDRIVE");
  const std::string path = get("HOMEPATH");
  const std::string drive_path = !drive.empty() && !path.empty() ? drive + path : "";
  const std::string profile = get("USERPROFILE");
  // %HOMEDRIVE%%HOMEPATH% before %USERPROFILE% here, as older kubectl versions looked there.
  for (const std::string& dir : {home, drive_path, profile}) {
    if (dir.empty()) continue;
    auto config = fs.Stat(JoinPath({dir, ".kube", "config"}));
    if (config.ok() && *config) return dir;
  }
  // %USERPROFILE% first here, where the other tools that write credentials look.
  std::string first_set;
  std::string first_existing;
  for (const std::string& dir : {home, profile, drive_path}) {
    if (dir.empty()) continue;
    if (first_set.empty()) first_set = dir;
    auto found = fs.Stat(dir);
    if (!found.ok() || !*found) continue;
    if (first_existing.empty()) first_existing = dir;
    if ((*found)->IsDirectory() && ((*found)->permissions & 0200) != 0) return dir;
  }
  return first_existing.empty() ? first_set : first_existing;
}

}  // namespace zeb::platform::os
