#include "cmd/token/token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include "pkg/cloud/endpoints.h"
#include "cmd/options/options.h"

namespace zeb::cmd::token {
namespace {

using pkg::token::TokenGeneratorOptions;

auto Fields(const TokenGeneratorOptions& o) {
  return std::tie(o.IAMEndpoint, o.InsecureSkipTLSVerify, o.CacheToken, o.DomainName, o.UserName,
                  o.Password, o.AccessKeyID, o.SecretAccessKey, o.ProjectID, o.ProjectName);
}

// A token command of its own with the token flags, a registry whose environment is a map, and
// an action that binds and reads the options the way the real run does.
struct Harness {
  std::map<std::string, std::string> env;
  platform::config::Registry registry{
      [this](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
      }};
  platform::cli::Command cmd;
  std::ostringstream out, err;

  Harness() {
    platform::cli::ResetGlobalsForTesting();
    cmd.use = "token";
    options::TokenOptions(cmd);
  }
  ~Harness() { platform::cli::ResetGlobalsForTesting(); }

  // Parses the command line and runs `action` as the command's run.
  void Execute(const std::vector<std::string>& args, std::function<void()> action) {
    cmd.run = [&](platform::cli::Command&, const std::vector<std::string>&) { action(); };
    platform::base::Status s = cmd.Execute(args, out, err);
    ASSERT_TRUE(s.ok()) << err.str();
  }

  TokenGeneratorOptions Read(const std::vector<std::string>& args) {
    TokenGeneratorOptions opts;
    Execute(args, [&] {
      options::BindTokenOptions(cmd, registry);
      opts = options::ReadTokenOptions(registry);
    });
    return opts;
  }
};

TEST(ReadTokenOptionsTest, FlagsThenEnvironmentThenDefaults) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::function<void(TokenGeneratorOptions&)> want;
  } cases[] = {
      {"defaults", {}, {}, [](auto&) {}},
      {"every option from the environment",
       {},
       {{"DOMAIN_NAME", "dom"},
        {"USER_NAME", "usr"},
        {"PASSWORD", "pw"},
        {"ACCESS_KEY_ID", "AK"},
        {"SECRET_ACCESS_KEY", "SK"},
        {"PROJECT_ID", "pid"},
        {"PROJECT_NAME", "pname"},
        {"IAM_ENDPOINT", "https://iam.r.cloud.example"},
        {"INSECURE_SKIP_TLS_VERIFY", "true"},
        {"CACHE", "false"}},
       [](auto& o) {
         o = {"https://iam.r.cloud.example",
              true,
              false,
              "dom",
              "usr",
              "pw",
              "AK",
              "SK",
              "pid",
              "pname"};
       }},
      {"every option from flags",
       {"--domain-name=dom", "--user-name", "usr", "--password=pw", "--ak=AK", "--sk=SK",
        "--project-id=pid", "--project-name=pname", "--iam-endpoint=https://iam.r.cloud.example",
        "--insecure-skip-tls-verify", "--cache=false"},
       {},
       [](auto& o) {
         o = {"https://iam.r.cloud.example",
              true,
              false,
              "dom",
              "usr",
              "pw",
              "AK",
              "SK",
              "pid",
              "pname"};
       }},
      {"a flag given empty beats the environment",
       {"--password="},
       {{"PASSWORD", "secret"}},
       [](auto& o) { o.Password = ""; }},
      {"a flag beats the environment",
       {"--project-id", "p1"},
       {{"PROJECT_ID", "p2"}},
       [](auto& o) { o.ProjectID = "p1"; }},
      {"an empty variable counts as unset",
       {},
       {{"DOMAIN_NAME", ""}, {"IAM_ENDPOINT", ""}, {"CACHE", ""}},
       [](auto&) {}},
      {"CACHE=0", {}, {{"CACHE", "0"}}, [](auto& o) { o.CacheToken = false; }},
      {"CACHE=false", {}, {{"CACHE", "false"}}, [](auto& o) { o.CacheToken = false; }},
      {"CACHE=no", {}, {{"CACHE", "no"}}, [](auto& o) { o.CacheToken = false; }},
      {"CACHE=True", {}, {{"CACHE", "True"}}, [](auto&) {}},
      {"--cache=false beats CACHE=true",
       {"--cache=false"},
       {{"CACHE", "true"}},
       [](auto& o) { o.CacheToken = false; }},
      // The boolean takes no separate value: false is an ignored positional word.
      {"--cache false keeps caching on", {"--cache", "false"}, {}, [](auto&) {}},
      {"--cache false with CACHE=0 is the flag's true",
       {"--cache", "false"},
       {{"CACHE", "0"}},
       [](auto&) {}},
      {"INSECURE_SKIP_TLS_VERIFY=True",
       {},
       {{"INSECURE_SKIP_TLS_VERIFY", "True"}},
       [](auto& o) { o.InsecureSkipTLSVerify = true; }},
      {"INSECURE_SKIP_TLS_VERIFY=on", {}, {{"INSECURE_SKIP_TLS_VERIFY", "on"}}, [](auto&) {}},
      {"positional words are ignored",
       {"extra", "--ak=AK", "words"},
       {},
       [](auto& o) { o.AccessKeyID = "AK"; }},
  };
  for (const Case& c : cases) {
    Harness h;
    h.env = c.env;
    TokenGeneratorOptions got = h.Read(c.args);
    TokenGeneratorOptions want;
    want.IAMEndpoint = pkg::cloud::kGlobalIAMEndpoint;
    want.CacheToken = true;
    c.want(want);
    EXPECT_EQ(Fields(got), Fields(want)) << c.name;
  }
}

class fakeGenerator : public pkg::token::TokenGenerator {
 public:
  std::optional<platform::base::Error> getErr;
  std::optional<platform::base::Error> formatErr;

  platform::base::Result<std::string> FormatJSON(const pkg::token::Token* t) const override {
    if (formatErr) return *formatErr;
    return "{document of " + t->Text + "}";
  }
  platform::base::Result<pkg::token::TokenPtr> GetToken() override {
    if (getErr) return *getErr;
    auto t = std::make_unique<pkg::token::Token>();
    t->Text = "tok-123";
    return t;
  }
};

TEST(RunTokenTest, PrintsTheDocumentOrTheBareToken) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
  } cases[] = {
      {{}, {}, "{document of tok-123}\n"},
      {{}, {{"TOKEN_ONLY", "1"}}, "tok-123\n"},
      {{"--token-only"}, {}, "tok-123\n"},
      {{"--token-only=false"}, {{"TOKEN_ONLY", "1"}}, "{document of tok-123}\n"},
      {{}, {{"TOKEN_ONLY", "yes"}}, "{document of tok-123}\n"},
  };
  for (const Case& c : cases) {
    Harness h;
    h.env = c.env;
    std::ostringstream out;
    TokenGeneratorOptions seen;
    h.Execute(c.args, [&] {
      platform::base::Status s = RunToken(h.cmd, out, h.registry, [&](TokenGeneratorOptions& opts) {
        seen = opts;
        return platform::base::Result<std::unique_ptr<pkg::token::TokenGenerator>>(
            std::make_unique<fakeGenerator>());
      });
      EXPECT_TRUE(s.ok());
    });
    EXPECT_EQ(out.str(), c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(seen.IAMEndpoint, pkg::cloud::kGlobalIAMEndpoint);
  }
}

TEST(RunTokenTest, Errors) {
  struct Case {
    const char* name;
    std::function<platform::base::Result<std::unique_ptr<pkg::token::TokenGenerator>>()> make;
    std::string message;
  } cases[] = {
      {"the generator's error is unchanged",
       [] { return platform::base::Error("IAM endpoint should not be empty"); },
       "IAM endpoint should not be empty"},
      {"token request",
       [] {
         auto g = std::make_unique<fakeGenerator>();
         g->getErr = platform::base::Error("status 401");
         return std::unique_ptr<pkg::token::TokenGenerator>(std::move(g));
       },
       "Get token failed: status 401"},
      {"formatting",
       [] {
         auto g = std::make_unique<fakeGenerator>();
         g->formatErr = platform::base::Error("bad instant");
         return std::unique_ptr<pkg::token::TokenGenerator>(std::move(g));
       },
       "Format token failed: bad instant"},
  };
  for (const Case& c : cases) {
    Harness h;
    std::ostringstream out;
    h.Execute({}, [&] {
      platform::base::Status s = RunToken(h.cmd, out, h.registry, [&](auto&) { return c.make(); });
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), c.message);
    });
    EXPECT_EQ(out.str(), "") << c.name;
  }
}

}  // namespace
}  // namespace zeb::cmd::token
