#include "cmd/kubeconfig/kubeconfig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "cmd/options/options.h"
#include "pkg/cloud/endpoints.h"
#include "pkg/entry/exec_entry.h"
#include "platform/base/strings.h"
#include "platform/crypto/digest.h"
#include "platform/os/os.h"
#include "platform/testing/testing.h"

namespace zeb::cmd::kubeconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// One command as a process would have it: its flags, a registry and path options reading a
// private environment, and a home directory under `dir`.
class Harness {
 public:
  explicit Harness(const std::string& dir) : home_(dir + "/home") {
    std::filesystem::create_directories(home_);
    env["HOME"] = home_;
    const platform::os::EnvLookup lookup = platform::testing::LiveMapEnv(env);
    registry_ = std::make_unique<platform::config::Registry>(lookup);
    paths_ = pkg::kubeconfig::NewDefaultPathOptions(lookup);
    run_env.program_args = {"/opt/zeb/bin/zeb-iam-authenticator"};
    run_env.logging_flags = [] { return std::vector<std::string>(); };
    run_env.source_env.home_dir = [this]() -> platform::base::Result<std::string> {
      ++home_lookups;
      return home_;
    };
    run_env.store_env.home_dir = run_env.source_env.home_dir;
    run_env.store_env.env = lookup;
    AddFlags(cmd_);
  }

  // Gives the flags as on a command line ("--name=value", or "--name" for true) and runs the
  // handler's work; `plan` is what it wrote.
  platform::base::Status Run(const std::vector<std::string>& flags) {
    for (const std::string& f : flags) {
      std::string body = f.substr(2);
      size_t eq = body.find('=');
      platform::cli::Flag* flag = cmd_.Flags().Lookup(body.substr(0, eq));
      if (flag == nullptr) return platform::base::Error("test: no flag " + f);
      platform::base::Status set = cmd_.Flags().SetFromCommandLine(
          *flag, eq == std::string::npos ? "true" : body.substr(eq + 1));
      if (!set.ok()) return set;
    }
    auto written = RunGenerateKubeconfig(cmd_, out, *registry_, run_env, paths_);
    if (!written.ok()) return written.error();
    plan = std::move(*written);
    return platform::base::OkStatus();
  }

  std::string HomeFile() const { return home_ + "/.kube/config"; }
  // Reads through fresh path options that name just this file, so the result shows what is on disk
  // and not what the harness holds in memory. On a read error the test is marked failed and an
  // empty config returned, so a later at() throws instead of reading an invalid result.
  pkg::kubeconfig::Config Written(const std::string& path) const {
    auto cfg = pkg::kubeconfig::PathOptions{.explicit_path = path}.GetStartingConfig();
    EXPECT_TRUE(cfg.ok()) << cfg.error().message();
    return cfg.ok() ? *cfg : pkg::kubeconfig::Config();
  }

  std::map<std::string, std::string> env;
  RunEnv run_env;
  std::optional<Plan> plan;
  platform::cli::StringOutput out;
  int home_lookups = 0;

 private:
  std::string home_;
  std::unique_ptr<platform::config::Registry> registry_;
  pkg::kubeconfig::PathOptions paths_;
  platform::cli::Command cmd_;
};

class GenerateKubeconfigTest : public ::testing::Test {
 protected:
  void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
  }

  platform::testing::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

// Four host labels with r1 as the second, so tests that use it expect the region r1 and entry
// names containing it.
const std::string kRegional = "--zeb-endpoint=https://zeb.r1.cloud.example";

TEST_F(GenerateKubeconfigTest, DerivesServerRegionAndNames) {
  const std::string global = pkg::cloud::kGlobalIAMEndpoint;
  struct Want {
    std::string server, cluster, user, context, iam_endpoint, project_name;
  };
  // A success in region r1, with the global IAM endpoint, for the identity `who`.
  const auto r1 = [&global](const std::string& who) {
    return Want{.server = "https://zeb.r1.cloud.example",
                .cluster = "zeb-cluster-r1",
                .user = "zeb-user-r1-" + who,
                .context = "zeb-context-r1-" + who,
                .iam_endpoint = global,
                .project_name = "r1"};
  };
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::map<std::string, std::string> env;
    std::string err;  // empty: success with `want`
    Want want;
  } cases[] = {
      {.name = "regional endpoint with port and path, region replaces the project name",
       .flags = {"--zeb-endpoint=https://zeb.r1.cloud.example:8443/some/path",
                 "--project-name=other", "--domain-name=dom", "--password=pw"},
       .want = {.server = "https://zeb.r1.cloud.example:8443",
                .cluster = "zeb-cluster-r1",
                .user = "zeb-user-r1-dom",
                .context = "zeb-context-r1-dom",
                .iam_endpoint = global,
                .project_name = "r1"}},
      // Without a scheme the text parses as a path: no host, no server to write.
      {.name = "bare host",
       .flags = {"--zeb-endpoint=zeb.r1.cloud.example", "--project-id=pid", "--domain-name=d",
                 "--password=p"},
       .err = "Error: ZEB endpoint \"zeb.r1.cloud.example\" names no host; expected the form "
              "https://zeb.REGION.cloud.example"},
      {.name = "scheme without a host",
       .flags = {"--zeb-endpoint=https://:8443/x", "--domain-name=d", "--password=p"},
       .err = "Error: ZEB endpoint \"https://:8443/x\" names no host; expected the form "
              "https://zeb.REGION.cloud.example"},
      {.name = "three labels with a project name",
       .flags = {"--zeb-endpoint=https://zeb.cloud.example", "--project-name=proj",
                 "--domain-name=d", "--password=p"},
       .want = {.server = "https://zeb.cloud.example",
                .cluster = "zeb-cluster-",
                .user = "zeb-user--d",
                .context = "zeb-context--d",
                .iam_endpoint = global,
                .project_name = "proj"}},
      {.name = "five labels without a project",
       .flags = {"--zeb-endpoint=https://zeb.a.r1.cloud.example", "--domain-name=d",
                 "--password=p"},
       .err = "Guessing region name with zeb endpoint failed, please specify project id or name"},
      {.name = "empty iam-endpoint becomes the regional one",
       .flags = {kRegional, "--iam-endpoint=", "--domain-name=d", "--password=p"},
       .want = {.server = "https://zeb.r1.cloud.example",
                .cluster = "zeb-cluster-r1",
                .user = "zeb-user-r1-d",
                .context = "zeb-context-r1-d",
                .iam_endpoint = pkg::cloud::RegionalIAMEndpoint("r1"),
                .project_name = "r1"}},
      {.name = "IAM user name as identity",
       .flags = {kRegional, "--user-name=alice", "--domain-name=d", "--password=p"},
       .want = r1("alice")},
      {.name = "both methods: the access key ID",
       .flags = {kRegional, "--ak=AK1", "--sk=SK1", "--user-name=alice", "--domain-name=d",
                 "--password=p"},
       .want = r1("AK1")},
      // Half a key pair leaves the password method, and the names follow the method.
      {.name = "only the access key ID, with a password",
       .flags = {kRegional, "--ak=AK1", "--domain-name=d", "--password=p"},
       .want = r1("d")},
      {.name = "only the secret key, with a password",
       .flags = {kRegional, "--sk=SK1", "--user-name=alice", "--domain-name=d", "--password=p"},
       .want = r1("alice")},
      {.name = "options from the environment",
       .flags = {kRegional},
       .env = {{"DOMAIN_NAME", "envdom"},
               {"PASSWORD", "envpw"},
               {"ZEB_ENDPOINT", "https://x.r9.a.b"},
               {"SECRET_ACCESS_KEY", "stray"}},
       .want = r1("envdom")},
      {.name = "empty endpoint",
       .flags = {"--zeb-endpoint=", "--domain-name=d", "--password=p"},
       .err = "Error: ZEB endpoint not specified"},
      {.name = "unparsable endpoint",
       .flags = {"--zeb-endpoint=https://h:abc/", "--domain-name=d", "--password=p"},
       .err = "Error: Parse ZEB endpoint \"https://h:abc/\" failed: parse \"https://h:abc/\": "
              "invalid port \":abc\" after host"},
      {.name = "no credentials",
       .flags = {kRegional},
       .err = "should at least use one pair of AK/SK or DomainName/Password to get authenticated "
              "from IAM"},
      {.name = "secret key not UTF-8",
       .flags = {kRegional, "--ak=AK1", "--sk=s\xe9k"},
       .err = "the secret access key is not valid UTF-8 text (--sk, SECRET_ACCESS_KEY)"},
  };
  for (const Case& c : cases) {
    Harness h(dir_ + "/" + std::to_string(&c - cases));
    h.env.insert(c.env.begin(), c.env.end());
    std::vector<std::string> flags = c.flags;
    flags.push_back("--validation=false");
    platform::base::Status s = h.Run(flags);
    if (!c.err.empty()) {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), c.err) << c.name;
      EXPECT_FALSE(h.plan.has_value()) << c.name;
      EXPECT_FALSE(std::filesystem::exists(h.HomeFile())) << c.name;
      EXPECT_EQ(h.out.Text(), "") << c.name;
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    EXPECT_EQ(h.plan->server, c.want.server) << c.name;
    EXPECT_EQ(h.plan->cluster_name, c.want.cluster) << c.name;
    EXPECT_EQ(h.plan->user_entry_name, c.want.user) << c.name;
    EXPECT_EQ(h.plan->context_name, c.want.context) << c.name;
    EXPECT_EQ(h.plan->token_options.iam_endpoint, c.want.iam_endpoint) << c.name;
    EXPECT_EQ(h.plan->token_options.project_name, c.want.project_name) << c.name;
    EXPECT_EQ(h.out.Text(), "Switched to context \"" + c.want.context + "\".\n") << c.name;
    pkg::kubeconfig::Config written = h.Written(h.HomeFile());
    EXPECT_EQ(written.current_context, c.want.context) << c.name;
    EXPECT_EQ(written.clusters.at(c.want.cluster).server, c.want.server) << c.name;
  }
}

TEST_F(GenerateKubeconfigTest, ExecEntry) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> logging_flags;
    std::string program;
    std::vector<std::string> args;
    pkg::kubeconfig::ExecEnvVar env;
  } cases[] = {
      {"password method with the domain name as user name",
       {kRegional, "--iam-endpoint=", "--domain-name=dom", "--password=pw"},
       {},
       "/opt/zeb/bin/zeb-iam-authenticator",
       {"token", "--iam-endpoint=" + pkg::cloud::RegionalIAMEndpoint("r1"),
        "--insecure-skip-tls-verify=false", "--cache=true", "--token-only=false",
        "--project-id=", "--project-name=r1", "--user-name=dom", "--domain-name=dom", "--ak="},
       {"PASSWORD", "pw"}},
      {"access-key method wins, logging flags last",
       {kRegional, "--project-id=pid", "--ak=AK1", "--sk=SK1", "--user-name=u", "--domain-name=d",
        "--password=pw"},
       {"--logtostderr=false", "--v=6"},
       "zeb-iam-authenticator",
       {"token", std::string("--iam-endpoint=") + pkg::cloud::kGlobalIAMEndpoint,
        "--insecure-skip-tls-verify=false", "--cache=true", "--token-only=false",
        "--project-id=pid", "--project-name=r1", "--ak=AK1", "--logtostderr=false", "--v=6"},
       {"SECRET_ACCESS_KEY", "SK1"}},
      {"switches as given, token-only ignored, program through a link",
       {"--zeb-endpoint=https://zeb.cloud.example", "--project-id=pid", "--iam-endpoint=https://i",
        "--insecure-skip-tls-verify", "--cache=false", "--token-only=true", "--ak=AK1",
        "--domain-name=d", "--password=pw"},
       {},
       "links/zeb-alias/",
       {"token", "--iam-endpoint=https://i", "--insecure-skip-tls-verify=true", "--cache=false",
        "--token-only=false", "--project-id=pid", "--project-name=", "--user-name=d",
        "--domain-name=d", "--ak="},
       {"PASSWORD", "pw"}},
  };
  for (const Case& c : cases) {
    Harness h(dir_ + "/" + std::to_string(&c - cases));
    h.run_env.program_args = {c.program, "generate-kubeconfig"};
    std::vector<std::string> logging = c.logging_flags;
    h.run_env.logging_flags = [logging] { return logging; };
    std::vector<std::string> flags = c.flags;
    flags.push_back("--validation=false");
    platform::base::Status s = h.Run(flags);
    ASSERT_TRUE(s.ok()) << c.name << ": " << s.error().message();

    // The entry as it reads back from the file.
    pkg::kubeconfig::AuthInfo user = h.Written(h.HomeFile()).auth_infos.at(h.plan->user_entry_name);
    ASSERT_TRUE(user.exec.has_value()) << c.name;
    EXPECT_EQ(user.exec->api_version, "client.authentication.k8s.io/v1beta1");
    EXPECT_EQ(user.exec->command,
              c.program == "links/zeb-alias/" ? "zeb-alias" : "zeb-iam-authenticator");
    EXPECT_THAT(user.exec->args, ElementsAreArray(c.args)) << c.name;
    EXPECT_THAT(user.exec->env, ElementsAre(c.env)) << c.name;
    EXPECT_EQ(user.client_certificate + user.client_key + user.token_file, "");
  }
}

// --exec-absolute-path: the entry runs the program that the shell found on PATH by its absolute
// path (a link keeps its name); a program that cannot be found fails before IAM is asked.
TEST_F(GenerateKubeconfigTest, AbsoluteCommandPath) {
  Write(dir_ + "/bin/zeb-iam-authenticator", "#!/bin/sh\n", 0755);
  std::vector<std::string> flags = {kRegional, "--domain-name=dom", "--password=pw",
                                    "--exec-absolute-path", "--validation=false"};
  Harness h(dir_);
  h.env["PATH"] = "/nonexistent:" + dir_ + "/bin";
  h.run_env.program_args = {"zeb-iam-authenticator", "generate-kubeconfig"};
  platform::base::Status s = h.Run(flags);
  ASSERT_TRUE(s.ok()) << s.error().message();
  pkg::kubeconfig::AuthInfo user = h.Written(h.HomeFile()).auth_infos.at(h.plan->user_entry_name);
  EXPECT_EQ(user.exec->command, dir_ + "/bin/zeb-iam-authenticator");
  EXPECT_EQ(user.exec->install_hint, pkg::entry::InstallHint()) << "read back from the file";

  Harness missing(dir_ + "/other");
  missing.env["PATH"] = "/nonexistent";
  missing.run_env.program_args = {"zeb-iam-authenticator", "generate-kubeconfig"};
  flags.back() = "--iam-endpoint=https://127.0.0.1:1";  // validation on: it would be asked
  s = missing.Run(flags);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(),
            "cannot find the program's absolute path: no directory of PATH holds an executable "
            "\"zeb-iam-authenticator\"");
  EXPECT_EQ(missing.home_lookups, 0) << "no token was asked for";
  EXPECT_FALSE(std::filesystem::exists(missing.HomeFile()));
}

// A token run of a written entry reads its options from the entry's arguments and environment
// entry first, so whatever a shell exports cannot change the method, the account or the scope.
TEST_F(GenerateKubeconfigTest, EntriesPinMethodAccountAndScope) {
  const std::map<std::string, std::string> stray = {
      {"ACCESS_KEY_ID", "STRAY-AK"},
      {"SECRET_ACCESS_KEY", "stray-sk"},
      {"DOMAIN_NAME", "stray-dom"},
      {"USER_NAME", "stray-user"},
      {"PASSWORD", "stray-pw"},
      {"PROJECT_ID", "stray-pid"},
      {"PROJECT_NAME", "stray-project"},
      {"IAM_ENDPOINT", "https://iam.stray.cloud.example"},
      {"INSECURE_SKIP_TLS_VERIFY", "1"},
      {"CACHE", "false"},
      {"TOKEN_ONLY", "true"}};
  // A host of three labels gives no region, so the scope is only what the entry names.
  const std::vector<std::vector<std::string>> entries = {
      {"--domain-name=dom", "--password=pw", "--project-name=proj"},
      {"--domain-name=dom", "--user-name=alice", "--password=pw", "--project-id=pid"},
      {"--domain-name=dom", "--password=pw", "--sk=lone-secret", "--project-name=proj"},
      {"--ak=AK1", "--sk=SK1", "--project-name=proj"},
      {"--ak=AK1", "--sk=SK1", "--project-id=pid"},
  };
  for (const std::vector<std::string>& credentials : entries) {
    SCOPED_TRACE(testing::PrintToString(credentials));
    Harness h(dir_ + "/" + std::to_string(&credentials - entries.data()));
    std::vector<std::string> flags = {"--zeb-endpoint=https://zeb.cloud.example",
                                      "--validation=false"};
    flags.insert(flags.end(), credentials.begin(), credentials.end());
    ASSERT_TRUE(h.Run(flags).ok());
    const pkg::token::Options& written = h.plan->token_options;
    pkg::kubeconfig::AuthInfo user = h.Written(h.HomeFile()).auth_infos.at(h.plan->user_entry_name);

    std::map<std::string, std::string> env = stray;
    for (const pkg::kubeconfig::ExecEnvVar& e : user.exec->env) env[e.name] = e.value;
    platform::config::Registry registry(platform::testing::LiveMapEnv(env));
    platform::cli::Command token;
    token.use = "token";
    options::RegisterTokenFlags(token);
    pkg::token::Options read;
    token.run = [&](platform::cli::Command& cmd, const std::vector<std::string>&,
                    platform::cli::Output&) {
      options::BindTokenOptions(cmd, registry);
      read = options::ReadTokenOptions(registry);
      return platform::base::OkStatus();
    };
    std::ostringstream out, err;
    ASSERT_EQ(user.exec->args.at(0), "token");
    ASSERT_TRUE(token.Execute({user.exec->args.begin() + 1, user.exec->args.end()}, out, err).ok())
        << err.str();

    auto read_who = pkg::token::Resolve(read);
    ASSERT_TRUE(read_who.ok()) << read_who.error().message();
    const pkg::token::Principal& written_who = h.plan->principal;
    EXPECT_EQ(read_who->method, written_who.method);
    EXPECT_EQ(read_who->account, written_who.account);
    EXPECT_EQ(read_who->identity.user_id, written_who.identity.user_id);
    EXPECT_EQ(pkg::token::CredentialSalt(read, read_who->method),
              pkg::token::CredentialSalt(written, written_who.method));
    EXPECT_EQ(read.project_id, written.project_id);
    EXPECT_EQ(read.project_name, written.project_name);
    EXPECT_EQ(read.iam_endpoint, written.iam_endpoint);
    EXPECT_EQ(read.insecure_skip_tls_verify, written.insecure_skip_tls_verify);
    EXPECT_EQ(read.cache, written.cache);
    EXPECT_FALSE(read.token_only);
  }
}

TEST_F(GenerateKubeconfigTest, WritesANewExplicitFileAndASecondRunChangesNothing) {
  Harness h(dir_);
  const std::string file = dir_ + "/new/config";
  std::vector<std::string> flags = {kRegional, "--domain-name=dom", "--password=pw",
                                    "--validation=false", "--kubeconfig=" + file};
  ASSERT_TRUE(h.Run(flags).ok());
  EXPECT_EQ(h.out.Text(), "Switched to context \"zeb-context-r1-dom\".\n");
  EXPECT_FALSE(std::filesystem::exists(h.HomeFile()));
  EXPECT_EQ(Stat(file).st_mode & 07777, 0600u);

  pkg::kubeconfig::Config cfg = h.Written(file);
  EXPECT_EQ(cfg.current_context, "zeb-context-r1-dom");
  ASSERT_EQ(cfg.clusters.size(), 1u);
  EXPECT_EQ(cfg.clusters.at("zeb-cluster-r1").server, "https://zeb.r1.cloud.example");
  EXPECT_FALSE(cfg.clusters.at("zeb-cluster-r1").insecure_skip_tls_verify);
  ASSERT_EQ(cfg.auth_infos.size(), 1u);
  EXPECT_TRUE(cfg.auth_infos.at("zeb-user-r1-dom").exec.has_value());
  ASSERT_EQ(cfg.contexts.size(), 1u);
  const pkg::kubeconfig::Context& ctx = cfg.contexts.at("zeb-context-r1-dom");
  EXPECT_EQ(ctx.cluster, "zeb-cluster-r1");
  EXPECT_EQ(ctx.user, "zeb-user-r1-dom");
  EXPECT_EQ(ctx.namespace_name, "");

  const std::string first = platform::testing::ReadFileText(file);
  const ino_t inode = Stat(file).st_ino;
  Harness again(dir_);
  ASSERT_TRUE(again.Run(flags).ok());
  EXPECT_EQ(again.out.Text(), h.out.Text());
  EXPECT_EQ(platform::testing::ReadFileText(file), first);
  EXPECT_EQ(Stat(file).st_ino, inode) << "nothing differs, so the file is not rewritten";
}

// The secret is stored before the kubeconfig is written; when it cannot be, nothing is written.
TEST_F(GenerateKubeconfigTest, SecretStores) {
  Harness h(dir_);
  const std::string file = dir_ + "/config";
  const std::string credentials = dir_ + "/home/.zeb/credentials";
  std::vector<std::string> flags = {kRegional,
                                    "--ak=AK",
                                    "--sk=sk-s3cret",
                                    "--validation=false",
                                    "--kubeconfig=" + file,
                                    "--secret-store=file"};
  {
    platform::testing::LogCapture logs(0);
    ASSERT_TRUE(h.Run(flags).ok());
    // Stored without a token to prove it, in place of any earlier one: the user is told.
    EXPECT_THAT(logs.Texts(),
                testing::Contains(StartsWith(
                    "--validation=false: the secret access key was stored (--secret-store=file) "
                    "without being tried against IAM, in place of the one stored for this account "
                    "before;")));
  }
  EXPECT_THAT(platform::testing::ReadFileText(credentials),
              HasSubstr("\n[AK/r1]\nsecret_access_key = sk-s3cret\n"));
  EXPECT_THAT(platform::testing::ReadFileText(file), Not(HasSubstr("sk-s3cret")));
  EXPECT_THAT(platform::testing::ReadFileText(file), HasSubstr("--secret-store=file"));

  struct Case {
    const char* name;
    std::vector<std::string> flags;
    const char* message;
  } cases[] = {
      {"no session bus", {"--secret-store=keyring"}, "no D-Bus session bus"},
      {"unknown store",
       {"--secret-store=vault", "--validation=true"},
       "unknown secret store \"vault\""},
  };
  for (const Case& c : cases) {
    Harness failing(dir_);
    std::vector<std::string> args = {kRegional, "--domain-name=dom", "--password=pw",
                                     "--validation=false", "--kubeconfig=" + dir_ + "/other"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    platform::base::Status s = failing.Run(args);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_THAT(s.error().message(), HasSubstr(c.message)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/other")) << c.name;
    EXPECT_EQ(failing.home_lookups, 0) << c.name << ": no token was asked for";
  }
}

TEST_F(GenerateKubeconfigTest, ExistingClusterCertificateAuthority) {
  struct Case {
    const char* name;
    bool insecure;
  } cases[] = {{"verification on keeps the file", false}, {"verification off drops it", true}};
  for (const Case& c : cases) {
    Harness h(dir_);
    Write(h.HomeFile(), R"(clusters:
- name: zeb-cluster-r1
  cluster:
    server: https://old.example
    certificate-authority: ca.crt
    certificate-authority-data: Zm9v
    proxy-url: http://proxy.example:3128
)");
    std::vector<std::string> flags = {kRegional, "--domain-name=d", "--password=p",
                                      "--validation=false"};
    if (c.insecure) flags.push_back("--insecure-skip-tls-verify=true");
    ASSERT_TRUE(h.Run(flags).ok()) << c.name;
    pkg::kubeconfig::Cluster cluster = h.Written(h.HomeFile()).clusters.at("zeb-cluster-r1");
    EXPECT_EQ(cluster.server, "https://zeb.r1.cloud.example") << c.name;
    EXPECT_EQ(cluster.insecure_skip_tls_verify, c.insecure) << c.name;
    EXPECT_EQ(cluster.certificate_authority, c.insecure ? "" : "ca.crt") << c.name;
    EXPECT_EQ(cluster.certificate_authority_data, c.insecure ? "" : "Zm9v") << c.name;
    EXPECT_NE(platform::testing::ReadFileText(h.HomeFile())
                  .find("    proxy-url: http://proxy.example:3128\n"),
              std::string::npos)
        << c.name;
  }
}

// A given CA file goes into the cluster entry in base64 and replaces the entry's CA; a later
// run without it keeps it. A file that is no CA, or one given with verification off, stops the
// run before anything is written.
TEST_F(GenerateKubeconfigTest, CertificateAuthorityFile) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const std::string pem_data = platform::crypto::Base64(pem);
  Harness h(dir_);
  Write(dir_ + "/ca.pem", pem, 0644);
  Write(dir_ + "/other.txt", "not a certificate\n", 0644);
  Write(h.HomeFile(), R"(clusters:
- name: zeb-cluster-r1
  cluster:
    server: https://old.example
    certificate-authority: old-ca.crt
)");
  const std::vector<std::string> base = {kRegional, "--domain-name=d", "--password=p",
                                         "--validation=false"};
  auto with = [&base](std::vector<std::string> more) {
    more.insert(more.begin(), base.begin(), base.end());
    return more;
  };

  ASSERT_TRUE(h.Run(with({"--certificate-authority=" + dir_ + "/ca.pem"})).ok());
  pkg::kubeconfig::Cluster cluster = h.Written(h.HomeFile()).clusters.at("zeb-cluster-r1");
  EXPECT_EQ(cluster.certificate_authority_data, pem_data);
  EXPECT_EQ(cluster.certificate_authority, "");
  EXPECT_THAT(platform::testing::ReadFileText(h.HomeFile()),
              HasSubstr("    certificate-authority-data: " + pem_data + "\n"));

  Harness again(dir_);
  ASSERT_TRUE(again.Run(base).ok());
  EXPECT_EQ(
      again.Written(again.HomeFile()).clusters.at("zeb-cluster-r1").certificate_authority_data,
      pem_data);

  const std::string written = platform::testing::ReadFileText(h.HomeFile());
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::string error;
  } cases[] = {
      {"not PEM", with({"--certificate-authority=" + dir_ + "/other.txt"}),
       "certificate authority \"" + dir_ +
           "/other.txt\": not a file of PEM certificates (-----BEGIN CERTIFICATE-----)"},
      {"missing", with({"--certificate-authority=" + dir_ + "/missing.pem"}),
       "certificate authority: open " + dir_ + "/missing.pem: no such file or directory"},
      {"with verification off",
       with({"--certificate-authority=" + dir_ + "/ca.pem", "--insecure-skip-tls-verify"}),
       "--certificate-authority and --insecure-skip-tls-verify contradict each other: give one "
       "of them"},
  };
  for (const Case& c : cases) {
    Harness failing(dir_);
    platform::base::Status s = failing.Run(c.flags);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_THAT(s.error().message(), StartsWith(c.error)) << c.name;
    EXPECT_EQ(platform::testing::ReadFileText(h.HomeFile()), written) << c.name;
  }
}

TEST_F(GenerateKubeconfigTest, ReplacesUserAndContextEntries) {
  Harness h(dir_);
  Write(h.HomeFile(), R"(users:
- name: zeb-user-r1-d
  user:
    token: stale
contexts:
- name: zeb-context-r1-d
  context: {cluster: other, user: other, namespace: team-ns}
- name: mine
  context: {cluster: other, user: other, namespace: kept}
current-context: mine
)");
  ASSERT_TRUE(h.Run({kRegional, "--domain-name=d", "--password=p", "--validation=false"}).ok());
  pkg::kubeconfig::Config cfg = h.Written(h.HomeFile());
  const pkg::kubeconfig::Context& ctx = cfg.contexts.at("zeb-context-r1-d");
  EXPECT_EQ(ctx.namespace_name, "");
  EXPECT_EQ(ctx.cluster, "zeb-cluster-r1");
  EXPECT_EQ(platform::testing::ReadFileText(h.HomeFile()).find("stale"), std::string::npos);
  EXPECT_EQ(cfg.contexts.at("mine").namespace_name, "kept");
  EXPECT_EQ(cfg.current_context, "zeb-context-r1-d");
}

// With a list whose first file is missing, new entries go to the first file that exists, and the
// missing one is not created.
TEST_F(GenerateKubeconfigTest, KubeconfigListWithOnlyTheSecondFile) {
  Harness h(dir_);
  Write(dir_ + "/b", "clusters:\n- name: theirs\n  cluster: {server: https://t.example}\n");
  // Set after construction and still effective, because the path options look the variable up
  // during the run.
  h.env["KUBECONFIG"] = dir_ + "/a:" + dir_ + "/b";
  ASSERT_TRUE(h.Run({kRegional, "--domain-name=d", "--password=p", "--validation=false"}).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a"));
  EXPECT_FALSE(std::filesystem::exists(h.HomeFile()));
  pkg::kubeconfig::Config b = h.Written(dir_ + "/b");
  // The entry "theirs" and the new zeb-cluster-r1 make two, so the file was extended and not
  // replaced.
  EXPECT_EQ(b.clusters.size(), 2u);
  EXPECT_EQ(b.current_context, "zeb-context-r1-d");
}

TEST_F(GenerateKubeconfigTest, ValidationProvesTheCredentials) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    bool home_is_a_file;
    std::string err_prefix;  // empty: success
    int home_lookups;
  } cases[] = {
      {"validation off makes no request",
       {"--validation=false", "--iam-endpoint=https://127.0.0.1:1"},
       false,
       "",
       0},
      {"no generator",
       {"--cache=true"},
       true,
       "Validation: Create token generator failed: create cache dir failed: ",
       1},
      {"IAM cannot be reached",
       {"--cache=false", "--iam-endpoint=https://127.0.0.1:1"},
       false,
       "Validation: Get token failed: ",
       0},
  };
  for (const Case& c : cases) {
    std::string dir = dir_ + "/" + std::to_string(&c - cases);
    Harness h(dir);
    if (c.home_is_a_file) {
      Write(dir + "/plain-file", "");
      h.run_env.source_env.home_dir = [&h, dir]() -> platform::base::Result<std::string> {
        ++h.home_lookups;
        return dir + "/plain-file";
      };
    }
    std::vector<std::string> flags = {kRegional, "--domain-name=d", "--password=wrong"};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    platform::base::Status s = h.Run(flags);
    EXPECT_EQ(h.home_lookups, c.home_lookups) << c.name;
    if (c.err_prefix.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().message();
      EXPECT_TRUE(std::filesystem::exists(h.HomeFile())) << c.name;
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_THAT(s.error().message(), StartsWith(c.err_prefix)) << c.name;
      EXPECT_THAT(s.error().message(), Not(HasSubstr("wrong"))) << c.name;
      EXPECT_FALSE(std::filesystem::exists(h.HomeFile())) << c.name;
    }
  }
}

TEST_F(GenerateKubeconfigTest, EmptyArgumentVectorFailsBeforeAnything) {
  Harness h(dir_);
  h.run_env.program_args.clear();
  platform::base::Status s = h.Run({kRegional, "--domain-name=d", "--password=p"});
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("empty argument vector"));
  EXPECT_EQ(h.home_lookups, 0);
  EXPECT_FALSE(std::filesystem::exists(h.HomeFile()));
  EXPECT_EQ(h.out.Text(), "");
}

// The deviation from writing the secret into a file as permissive as it was: it is restricted
// first, and the warning says so without the secret.
TEST_F(GenerateKubeconfigTest, SecretsStayOutOfOutputAndLogs) {
  Harness h(dir_);
  // Readable by everyone and free of entries, so the run has a reason to tighten the mode before
  // it puts a secret in.
  Write(h.HomeFile(), "preferences: {}\n", 0644);
  platform::testing::LogCapture logs(10);
  // Both secrets contain the word SECRET, so one search finds either. The lone secret key is not
  // used by the chosen password method and must stay out of the logs all the same.
  ASSERT_TRUE(h.Run({kRegional, "--iam-endpoint=", "--domain-name=d", "--password=pw-SECRET-1",
                     "--sk=sk-SECRET-2", "--validation=false"})
                  .ok());
  EXPECT_EQ(Stat(h.HomeFile()).st_mode & 07777, 0600u);
  std::vector<std::string> lines = logs.Texts();
  // These positive checks prove that the detailed lines were captured; without them the search for
  // secrets could pass on an empty log.
  EXPECT_THAT(lines, testing::Contains(
                         "ZEB endpoint url scheme: \"https\", host: \"zeb.r1.cloud.example\""));
  EXPECT_THAT(lines,
              testing::Contains(
                  "Guessing region name based on zeb endpoint \"zeb.r1.cloud.example\" as r1"));
  EXPECT_THAT(lines, testing::Contains("IAM endpoint not specified, guessing as \"" +
                                       pkg::cloud::RegionalIAMEndpoint("r1") + "\""));
  EXPECT_THAT(lines, testing::Contains(HasSubstr("restricted it to 0600")));
  for (const std::string& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("SECRET"))) << line;
  }
  EXPECT_THAT(h.out.Text(), Not(HasSubstr("SECRET")));
  pkg::kubeconfig::AuthInfo user = h.Written(h.HomeFile()).auth_infos.at("zeb-user-r1-d");
  // Arguments can be seen in the system's process list, so the secret may stand only in the
  // entry's environment.
  for (const std::string& arg : user.exec->args) EXPECT_THAT(arg, Not(HasSubstr("SECRET")));
}

TEST(KubeconfigCmdTest, HelpTextAndFlags) {
  // What the help must keep: the summary as its first line, the odd tab line of the loading
  // rules, both examples on the cloud's example endpoint, and no line break at the end.
  platform::config::Registry registry;
  const std::vector<std::string_view> argv = {"zeb-iam-authenticator"};
  platform::cli::Command command;
  Define(command, registry, argv);
  const std::string& help = command.long_desc;
  const std::vector<std::string> lines = platform::base::Split(help, '\n');
  ASSERT_EQ(lines.size(), 19u) << help;
  EXPECT_EQ(lines[0], command.short_desc + ".");
  EXPECT_EQ(lines[5], "\t ");
  const std::string example =
      std::string("   zeb-iam-authenticator generate-kubeconfig --zeb-endpoint=") +
      ZEB_EXAMPLE_ZEB_ENDPOINT;
  EXPECT_EQ(lines[16], example + " --ak=*** --sk=***");
  EXPECT_EQ(lines[18], example + " --domain-name=*** --password=***");

  platform::cli::Command cmd;
  AddFlags(cmd);
  std::vector<std::string> names;
  for (const platform::cli::Flag* f : cmd.Flags().Sorted()) names.emplace_back(f->name);
  EXPECT_THAT(names, ElementsAre("ak", "cache", "certificate-authority", "domain-name",
                                 "exec-absolute-path", "iam-endpoint", "insecure-skip-tls-verify",
                                 "kubeconfig", "password", "project-id", "project-name", "refresh",
                                 "secret-store", "sk", "token-only", "user-name", "validation",
                                 "zeb-endpoint"));
  EXPECT_THAT(cmd.RequiredFlags(), ElementsAre("zeb-endpoint"));
  const platform::cli::Flag* validation = cmd.Flags().Lookup("validation");
  EXPECT_EQ(validation->def_value, "true");
  EXPECT_EQ(validation->usage, "Validate kubeconfig by trying to access ZEB with existing config");
  EXPECT_EQ(cmd.Flags().Lookup("kubeconfig")->usage, "use a particular kubeconfig file");
  EXPECT_EQ(cmd.Flags().Lookup("kubeconfig")->def_value, "");
}

}  // namespace
}  // namespace zeb::cmd::kubeconfig
