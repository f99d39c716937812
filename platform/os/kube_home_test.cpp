// kubectl's rule for the folder of .kube/config on Windows. It reads only the environment and the
// file system it is given, so it runs on every system.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "platform/os/os.h"
#include "platform/testing/temp_dir.h"

namespace zeb::platform::os {
namespace {

TEST(KubeHomeTest, KubectlsRuleOnWindows) {
  platform::testing::TempDir tmp;
  namespace fs = std::filesystem;
  // Folders: "config" and "config2" hold .kube/config, "plain" and "other" exist, "locked" may
  // not be written, "gone" does not exist.
  for (const char* name : {"plain", "other", "locked"}) fs::create_directory(tmp.Join(name));
  for (const char* name : {"config", "config2"}) {
    fs::create_directories(tmp.Join(name) + "/.kube");
    std::ofstream(tmp.Join(name) + "/.kube/config") << "apiVersion: v1\n";
  }
  fs::permissions(tmp.Join("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string drive = tmp.Path().substr(0, 1);
  const std::string rest = tmp.Path().substr(1);

  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"the one that holds a kubeconfig, HOMEDRIVE and HOMEPATH before USERPROFILE",
       {{"HOME", tmp.Join("plain")},
        {"HOMEDRIVE", drive},
        {"HOMEPATH", rest + "/config"},
        {"USERPROFILE", tmp.Join("config2")}},
       drive + rest + "/config"},
      {"none holds one: the first writable, USERPROFILE before HOMEDRIVE and HOMEPATH",
       {{"HOME", tmp.Join("gone")},
        {"HOMEDRIVE", drive},
        {"HOMEPATH", rest + "/other"},
        {"USERPROFILE", tmp.Join("plain")}},
       tmp.Join("plain")},
      {"none writable: the first that exists",
       {{"HOME", tmp.Join("gone")}, {"USERPROFILE", tmp.Join("locked")}},
       tmp.Join("locked")},
      {"none exists: the first set", {{"USERPROFILE", tmp.Join("gone")}}, tmp.Join("gone")},
      {"HOMEDRIVE without HOMEPATH counts for nothing", {{"HOMEDRIVE", drive}}, ""},
      {"nothing set", {}, ""},
  };
  for (const Case& c : cases) {
    EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(KubeHomeOnWindows(env, RealFileSystem()), c.want) << c.name;
  }
  fs::permissions(tmp.Join("locked"), fs::perms::owner_all);
}

}  // namespace
}  // namespace zeb::platform::os
