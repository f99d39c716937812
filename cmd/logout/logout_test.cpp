#include "cmd/logout/logout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/file.h"
#include "platform/testing/testing.h"

namespace zeb::cmd::logout {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The cache folder of access key "AK" in project "r1": on Windows, whose file names ignore case,
// with its capitals escaped.
#ifdef _WIN32
constexpr char kAkFolder[] = "%41%4B__r1";
#else
constexpr char kAkFolder[] = "AK__r1";
#endif

class LogoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.home_dir = [this]() -> platform::base::Result<std::string> { return home_.Path(); };
    env_.env = platform::testing::MapEnv({});  // no bus
#ifdef _WIN32
    // The Credential Manager is always there: the user's own secrets, and other tests', stay.
    env_.use_keyring = false;
#endif
    // Through the file layer, which on Windows sets the DACL that the modes stand for.
    const platform::os::FileSystem& fs = platform::os::RealFileSystem();
    ASSERT_TRUE(fs.Mkdir(home_.Join(".zeb"), 0700).ok());
    ASSERT_TRUE(fs.Mkdir(home_.Join(".zeb/cache"), 0750).ok());
    for (const char* id : {kAkFolder, "dom_r1", "dom_r2"}) {
      ASSERT_TRUE(fs.Mkdir(Cache(id), 0700).ok());
      std::ofstream(Cache(id) + "/token.json") << "{}";
      std::ofstream(Cache(id) + "/rejected-secret") << "x";  // kept for the identity by others
    }
    // Binary: Windows's text mode would write the lines with CRLF, which the file keeps.
    std::ofstream(Credentials(), std::ios::binary)
        << "# mine\n[AK_r1]\nsecret_access_key = s\n\n[dom_r1]\npassword = p\n";
    ASSERT_TRUE(fs.RestrictToOwner(Credentials()).ok());
  }

  std::string Cache(const std::string& id) const { return home_.Join(".zeb/cache/" + id); }
  std::string Credentials() const { return home_.Join(".zeb/credentials"); }

  // Runs `logout` with `args`: its output lines, and the status.
  platform::base::Status Run(const std::vector<std::string>& args,
                             std::vector<std::string>* lines) {
    platform::config::Registry registry(platform::testing::MapEnv({}));
    platform::cli::Command cmd;
    Define(cmd, registry, {});
    platform::base::Status result;
    cmd.run = [&](platform::cli::Command& c, const std::vector<std::string>&,
                  platform::cli::Output& out) {
      result = RunLogout(c, out, registry, env_);
      return platform::base::OkStatus();
    };
    std::ostringstream out, err;
    EXPECT_TRUE(cmd.Execute(args, out, err).ok()) << err.str();
    lines->clear();
    std::istringstream text(out.str());
    for (std::string line; std::getline(text, line);) lines->push_back(line);
    return result;
  }

  platform::testing::TempDir home_;
  pkg::secrets::StoreEnv env_;
};

TEST_F(LogoutTest, RemovesOneIdentityThenEveryOne) {
  std::vector<std::string> lines;
  ASSERT_TRUE(Run({"--ak=AKID", "--project-name=r9"}, &lines).ok());
  EXPECT_THAT(lines, ElementsAre("Nothing to remove for \"AKID/r9\""));

  ASSERT_TRUE(Run({"--ak=AK", "--iam-endpoint=https://iam.r1.cloud.example"}, &lines).ok());
  EXPECT_THAT(lines, ElementsAre("Removed the token cache " + Cache(kAkFolder),
                                 "Removed the secret access key of \"AK_r1\" from the "
                                 "credentials file " +
                                     Credentials()));
  EXPECT_FALSE(std::filesystem::exists(Cache(kAkFolder)));
  EXPECT_TRUE(std::filesystem::exists(Cache("dom_r1")));
  EXPECT_EQ(platform::testing::ReadFileText(Credentials()), "# mine\n[dom_r1]\npassword = p\n");

  ASSERT_TRUE(Run({"--all"}, &lines).ok());
  EXPECT_THAT(lines,
              ::testing::UnorderedElementsAre(
                  "Removed the token cache " + Cache("dom_r1"),
                  "Removed the token cache " + Cache("dom_r2"),
                  "Removed the password of \"dom_r1\" from the credentials file " + Credentials()));
  EXPECT_TRUE(std::filesystem::is_empty(home_.Join(".zeb/cache")));
  EXPECT_TRUE(std::filesystem::exists(Credentials())) << "a person's comment stays";

  ASSERT_TRUE(Run({"--all"}, &lines).ok());
  EXPECT_THAT(lines, ElementsAre("Nothing to remove"));
}

TEST_F(LogoutTest, FailuresAreReportedAndTheRestIsDone) {
  std::vector<std::string> lines;
  platform::base::Status none = Run({"--project-name=p"}, &lines);
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().message(), HasSubstr("logout needs an identity"));
  platform::base::Status not_all = Run({"--all=false", "--project-name=p"}, &lines);
  ASSERT_FALSE(not_all.ok());
  EXPECT_THAT(not_all.error().message(), HasSubstr("logout needs an identity"));

  ASSERT_TRUE(platform::testing::OpenToEveryone(home_.Join(".zeb/cache")));
  platform::base::Status shared = Run({"--domain-name=dom", "--project-name=r1"}, &lines);
  ASSERT_FALSE(shared.ok());
  EXPECT_THAT(shared.error().message(), HasSubstr("cannot remove the cached tokens"));
  EXPECT_THAT(lines, ElementsAre("Removed the password of \"dom_r1\" from the credentials file " +
                                 Credentials()));
  EXPECT_TRUE(std::filesystem::exists(Cache("dom_r1")));
}

}  // namespace
}  // namespace zeb::cmd::logout
