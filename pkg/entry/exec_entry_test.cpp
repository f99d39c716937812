#include "pkg/entry/exec_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zeb::pkg::entry {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The entry of `opts` as generate-kubeconfig makes it: resolved once, then written.
pkg::kubeconfig::AuthInfo Entry(pkg::token::Options opts, const std::vector<std::string>& logging) {
  auto who = pkg::token::Resolve(opts);
  EXPECT_TRUE(who.ok());
  return NewExecAuthInfo(opts, *who, "zeb", logging);
}

TEST(ExecEntryTest, CommandNameIsTheLastElementOfTheProgramPath) {
  struct Case {
    std::vector<std::string> argv;
    const char* want;  // null: an error
  } cases[] = {
      {{"/opt/zeb/bin/zeb-iam-authenticator", "generate-kubeconfig"}, "zeb-iam-authenticator"},
      {{"zeb-iam-authenticator"}, "zeb-iam-authenticator"},
      {{"links/zeb-alias/"}, "zeb-alias"},
      {{}, nullptr},
      {{""}, nullptr},
  };
  for (const Case& c : cases) {
    auto name = ExecCommandName(c.argv);
    if (c.want == nullptr) {
      ASSERT_FALSE(name.ok());
      EXPECT_THAT(name.error().message(), HasSubstr("empty argument vector"));
    } else {
      ASSERT_TRUE(name.ok());
      EXPECT_EQ(*name, c.want);
    }
  }
}

TEST(ExecEntryTest, ArgumentsInOrderAndTheSecretInTheEnvironment) {
  pkg::token::Options both;
  both.iam_endpoint = "https://iam.r1.cloud.example";
  both.cache = true;
  both.project_id = "pid";
  both.project_name = "r1";
  both.access_key_id = "AK1";
  both.secret_access_key = "SK-SECRET";
  both.domain_name = "dom";
  both.user_name = "alice";
  both.password = "PW-SECRET";
  pkg::token::Options password = both;
  password.secret_access_key.clear();  // half a key pair: the password method
  password.project_id.clear();
  password.insecure_skip_tls_verify = true;
  password.cache = false;
  pkg::token::Options main_account = password;  // no user name: the domain name logs in
  main_account.user_name.clear();
  main_account.project_id = "pid";
  main_account.project_name.clear();

  struct Case {
    const char* name;
    pkg::token::Options opts;
    std::vector<std::string> logging;
    std::vector<std::string> args;
    pkg::kubeconfig::ExecEnvVar env;
  } cases[] = {
      {"access-key method wins over the password",
       both,
       {"--logtostderr=false", "--v=6"},
       {"token", "--iam-endpoint=https://iam.r1.cloud.example", "--insecure-skip-tls-verify=false",
        "--cache=true", "--token-only=false", "--project-id=pid", "--project-name=r1", "--ak=AK1",
        "--logtostderr=false", "--v=6"},
       {"SECRET_ACCESS_KEY", "SK-SECRET"}},
      {"password method",
       password,
       {},
       {"token", "--iam-endpoint=https://iam.r1.cloud.example", "--insecure-skip-tls-verify=true",
        "--cache=false", "--token-only=false", "--project-id=", "--project-name=r1",
        "--user-name=alice", "--domain-name=dom", "--ak="},
       {"PASSWORD", "PW-SECRET"}},
      {"password method without a user name, scoped by ID",
       main_account,
       {"--v=2"},
       {"token", "--iam-endpoint=https://iam.r1.cloud.example", "--insecure-skip-tls-verify=true",
        "--cache=false", "--token-only=false", "--project-id=pid",
        "--project-name=", "--user-name=", "--domain-name=dom", "--ak=", "--v=2"},
       {"PASSWORD", "PW-SECRET"}},
  };
  for (const Case& c : cases) {
    pkg::kubeconfig::AuthInfo entry = Entry(c.opts, c.logging);
    ASSERT_TRUE(entry.exec.has_value()) << c.name;
    EXPECT_EQ(entry.exec->api_version, pkg::token::kExecCredentialAPIVersion);
    EXPECT_EQ(entry.exec->command, "zeb");
    EXPECT_THAT(entry.exec->args, ElementsAreArray(c.args)) << c.name;
    EXPECT_THAT(entry.exec->env, ElementsAre(c.env)) << c.name;
    EXPECT_THAT(entry.exec->install_hint, HasSubstr("/README.md")) << c.name;
    EXPECT_TRUE(entry.holds_secret);
  }
}

// The entry of a stored secret holds no secret and names the store; the secret flag given empty
// keeps one in kubectl's environment from winning over the stored one.
TEST(ExecEntryTest, StoredSecretsStayOutOfTheEntry) {
  pkg::token::Options ak{.iam_endpoint = "https://iam.r1.cloud.example",
                         .cache = true,
                         .access_key_id = "AK1",
                         .secret_access_key = "SK-SECRET",
                         .project_name = "r1",
                         .secret_store = "keyring"};
  pkg::token::Options password{.iam_endpoint = "https://iam.r1.cloud.example",
                               .domain_name = "dom",
                               .user_name = "dom",
                               .password = "PW-SECRET",
                               .project_name = "r1",
                               .secret_store = "file"};
  pkg::kubeconfig::AuthInfo entry = Entry(ak, {"--v=2"});
  EXPECT_THAT(entry.exec->args,
              ElementsAre("token", "--iam-endpoint=https://iam.r1.cloud.example",
                          "--insecure-skip-tls-verify=false", "--cache=true", "--token-only=false",
                          "--project-id=", "--project-name=r1", "--ak=AK1",
                          "--password=", "--sk=", "--secret-store=keyring", "--v=2"));
  EXPECT_TRUE(entry.exec->env.empty());
  EXPECT_FALSE(entry.holds_secret);
  EXPECT_THAT(entry.exec->install_hint, HasSubstr("/README.md"));
  entry = Entry(password, {});
  EXPECT_THAT(
      entry.exec->args,
      ElementsAre("token", "--iam-endpoint=https://iam.r1.cloud.example",
                  "--insecure-skip-tls-verify=false", "--cache=false", "--token-only=false",
                  "--project-id=", "--project-name=r1", "--user-name=dom", "--domain-name=dom",
                  "--ak=", "--password=", "--sk=", "--secret-store=file"));
  EXPECT_TRUE(entry.exec->env.empty());
  EXPECT_FALSE(entry.holds_secret);

  password.secret_store = "kubeconfig";  // named or not, the entry of today
  entry = Entry(password, {});
  EXPECT_EQ(entry.exec->args.back(), "--ak=");
  EXPECT_THAT(entry.exec->env, ElementsAre(pkg::kubeconfig::ExecEnvVar{"PASSWORD", "PW-SECRET"}));
}

}  // namespace
}  // namespace zeb::pkg::entry
