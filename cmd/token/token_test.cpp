#include "cmd/token/token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include "cmd/options/options.h"
#include "pkg/cloud/endpoints.h"
#include "platform/testing/testing.h"

namespace zeb::cmd::token {
namespace {

using pkg::token::Options;

// The tuple holds references into `o`, so it compares the fields by value but must not outlive the
// record. A field missing from this list is not compared by the options test.
auto Fields(const Options& o) {
  return std::tie(o.iam_endpoint, o.insecure_skip_tls_verify, o.cache, o.domain_name, o.user_name,
                  o.password, o.access_key_id, o.secret_access_key, o.project_id, o.project_name,
                  o.token_only);
}

// A token command of its own with the token flags, a registry whose environment is a map, and
// an action that binds and reads the options the way the real run does.
struct Harness {
  std::map<std::string, std::string> env;
  platform::config::Registry registry{platform::testing::LiveMapEnv(env)};
  platform::cli::Command cmd;
  std::ostringstream out, err;

  Harness() {
    cmd.use = "token";
    options::RegisterTokenFlags(cmd);
  }

  // Parses the command line and runs `action` as the command's run.
  void Execute(const std::vector<std::string>& args, std::function<void()> action) {
    // The closure refers to the parameter `action`, so `cmd` must not be executed again once this
    // call has returned.
    cmd.run = [&](platform::cli::Command&, const std::vector<std::string>&,
                  platform::cli::Output&) {
      action();
      return platform::base::OkStatus();
    };
    platform::base::Status s = cmd.Execute(args, out, err);
    // A failed assertion leaves only this function. The caller goes on, and Read then returns a
    // record that was never filled.
    ASSERT_TRUE(s.ok()) << err.str();
  }

  // Binding happens inside the run, after parsing, so that the registry sees which flags the
  // command line has set.
  Options Read(const std::vector<std::string>& args) {
    Options opts;
    Execute(args, [&] {
      options::BindTokenOptions(cmd, registry);
      opts = options::ReadTokenOptions(registry);
    });
    return opts;
  }
};

// Each case names only what differs from the defaults. For example, CACHE=0 with no flag turns
// caching off, but with `--cache` on the line the flag's true wins and the record equals the
// defaults.
TEST(ReadTokenOptionsTest, FlagsThenEnvironmentThenDefaults) {
  // Assigns a whole new record, which also replaces the defaults the loop has put in. `token_only`
  // is not named and keeps its initial value; RunTokenTest covers that option.
  const auto every = [](Options& o) {
    o = {.iam_endpoint = "https://iam.r.cloud.example",
         .insecure_skip_tls_verify = true,
         .cache = false,
         .domain_name = "dom",
         .user_name = "usr",
         .password = "pw",
         .access_key_id = "AK",
         .secret_access_key = "SK",
         .project_id = "pid",
         .project_name = "pname"};
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::function<void(Options&)> want;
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
       every},
      {"every option from flags",
       {"--domain-name=dom", "--user-name", "usr", "--password=pw", "--ak=AK", "--sk=SK",
        "--project-id=pid", "--project-name=pname", "--iam-endpoint=https://iam.r.cloud.example",
        "--insecure-skip-tls-verify", "--cache=false"},
       {},
       every},
      {"a flag given empty beats the environment",
       {"--password="},
       {{"PASSWORD", "secret"}},
       [](auto& o) { o.password = ""; }},
      {"a flag beats the environment",
       {"--project-id", "p1"},
       {{"PROJECT_ID", "p2"}},
       [](auto& o) { o.project_id = "p1"; }},
      {"an empty variable counts as unset",
       {},
       {{"DOMAIN_NAME", ""}, {"IAM_ENDPOINT", ""}, {"CACHE", ""}},
       [](auto&) {}},
      {"CACHE=0", {}, {{"CACHE", "0"}}, [](auto& o) { o.cache = false; }},
      {"CACHE=false", {}, {{"CACHE", "false"}}, [](auto& o) { o.cache = false; }},
      {"CACHE=no", {}, {{"CACHE", "no"}}, [](auto& o) { o.cache = false; }},
      {"CACHE=True", {}, {{"CACHE", "True"}}, [](auto&) {}},
      {"--cache=false beats CACHE=true",
       {"--cache=false"},
       {{"CACHE", "true"}},
       [](auto& o) { o.cache = false; }},
      // The boolean takes no separate value: false is an ignored positional word.
      {"--cache false keeps caching on", {"--cache", "false"}, {}, [](auto&) {}},
      {"--cache false with CACHE=0 is the flag's true",
       {"--cache", "false"},
       {{"CACHE", "0"}},
       [](auto&) {}},
      {"INSECURE_SKIP_TLS_VERIFY=True",
       {},
       {{"INSECURE_SKIP_TLS_VERIFY", "True"}},
       [](auto& o) { o.insecure_skip_tls_verify = true; }},
      {"INSECURE_SKIP_TLS_VERIFY=on", {}, {{"INSECURE_SKIP_TLS_VERIFY", "on"}}, [](auto&) {}},
      {"positional words are ignored",
       {"extra", "--ak=AK", "words"},
       {},
       [](auto& o) { o.access_key_id = "AK"; }},
  };
  for (const Case& c : cases) {
    Harness h;
    h.env = c.env;
    Options got = h.Read(c.args);
    Options want;
    // These two defaults come from the option table and not from a plain Options record, so they
    // are set by hand before the case makes its changes.
    want.iam_endpoint = pkg::cloud::kGlobalIAMEndpoint;
    want.cache = true;
    c.want(want);
    EXPECT_EQ(Fields(got), Fields(want)) << c.name;
  }
}

// Serves one token or one error.
class FakeSource : public pkg::token::TokenSource {
 public:
  explicit FakeSource(platform::base::Result<pkg::token::Token> answer)
      : answer_(std::move(answer)) {}
  // Returns a copy, so the stored answer survives repeated calls.
  platform::base::Result<pkg::token::Token> GetToken() override { return answer_; }

 private:
  platform::base::Result<pkg::token::Token> answer_;
};

// The two documents differ only in `apiVersion`. The final newline in each is the one that
// RunToken adds after the formatted text.
constexpr char kV1Beta1Doc[] =
    "{\n\t\"apiVersion\": \"client.authentication.k8s.io/v1beta1\",\n\t\"kind\": "
    "\"ExecCredential\",\n"
    "\t\"status\": {\n\t\t\"token\": \"tok-123\",\n"
    "\t\t\"expirationTimestamp\": \"2030-01-02T03:04:05Z\"\n\t}\n}\n";
constexpr char kV1Doc[] =
    "{\n\t\"apiVersion\": \"client.authentication.k8s.io/v1\",\n\t\"kind\": \"ExecCredential\",\n"
    "\t\"status\": {\n\t\t\"token\": \"tok-123\",\n"
    "\t\t\"expirationTimestamp\": \"2030-01-02T03:04:05Z\"\n\t}\n}\n";

pkg::token::Token Tok123() {
  // The dereference relies on the literal being a valid RFC 3339 time.
  return {"tok-123", *platform::timeutil::ParseRFC3339("2030-01-02T03:04:05Z")};
}

TEST(RunTokenTest, PrintsTheDocumentOrTheBareToken) {
  const std::string v1_info =
      R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1"})";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string out;
    bool for_client = false;  // told that the client runs it
  } cases[] = {
      {{}, {}, kV1Beta1Doc},
      {{}, {{"TOKEN_ONLY", "1"}}, "tok-123\n"},
      {{"--token-only"}, {}, "tok-123\n"},
      {{"--token-only=false"}, {{"TOKEN_ONLY", "1"}}, kV1Beta1Doc},
      {{}, {{"TOKEN_ONLY", "yes"}}, kV1Beta1Doc},
      // The client's API version, from its exec information.
      {{}, {{"KUBERNETES_EXEC_INFO", v1_info}}, kV1Doc, true},
      {{"--token-only"}, {{"KUBERNETES_EXEC_INFO", v1_info}}, "tok-123\n", true},
      {{},
       {{"KUBERNETES_EXEC_INFO",
         R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1"})"}},
       kV1Beta1Doc,
       true},
      {{}, {{"KUBERNETES_EXEC_INFO", ""}}, kV1Beta1Doc},
      {{}, {{"KUBERNETES_EXEC_INFO", "{not json"}}, kV1Beta1Doc, true},
      {{},
       {{"KUBERNETES_EXEC_INFO",
         R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v2"})"}},
       kV1Beta1Doc,
       true},
      {{},
       {{"KUBERNETES_EXEC_INFO",
         R"({"kind":"Other","apiVersion":"client.authentication.k8s.io/v1"})"}},
       kV1Beta1Doc,
       true},
      {{}, {{"KUBERNETES_EXEC_INFO", R"({"apiVersion":1})"}}, kV1Beta1Doc, true},
  };
  for (const Case& c : cases) {
    Harness h;
    h.env = c.env;
    platform::cli::StringOutput out;
    Options seen;
    bool seen_for_client = false;
    h.Execute(c.args, [&] {
      platform::base::Status s = RunToken(
          h.cmd, out, h.registry,
          [&](Options& opts, bool for_client) {
            seen = opts;
            seen_for_client = for_client;
            return platform::base::Result<std::unique_ptr<pkg::token::TokenSource>>(
                std::make_unique<FakeSource>(Tok123()));
          },
          platform::testing::LiveMapEnv(h.env));
      EXPECT_TRUE(s.ok());
    });
    EXPECT_EQ(out.Text(), c.out) << testing::PrintToString(c.args) << testing::PrintToString(c.env);
    EXPECT_EQ(seen.iam_endpoint, pkg::cloud::kGlobalIAMEndpoint);
    EXPECT_EQ(seen_for_client, c.for_client) << testing::PrintToString(c.env);
  }
}

TEST(RunTokenTest, Errors) {
  using Made = platform::base::Result<std::unique_ptr<pkg::token::TokenSource>>;
  struct Case {
    const char* name;
    std::function<Made()> make;
    std::string message;
  } cases[] = {
      {"the generator's error is unchanged",
       [] { return Made(platform::base::Error("IAM endpoint should not be empty")); },
       "IAM endpoint should not be empty"},
      {"token request",
       [] { return Made(std::make_unique<FakeSource>(platform::base::Error("status 401"))); },
       "Get token failed: status 401"},
      {"formatting",
       [] {
         return Made(std::make_unique<FakeSource>(
             pkg::token::Token{"tok", platform::timeutil::Instant{253402300800}}));
       },
       "Format token failed: Time.MarshalJSON: year outside of range [0,9999]"},
  };
  for (const Case& c : cases) {
    Harness h;
    platform::cli::StringOutput out;
    h.Execute({}, [&] {
      platform::base::Status s =
          RunToken(h.cmd, out, h.registry, [&](auto&, bool) { return c.make(); });
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), c.message);
    });
    EXPECT_EQ(out.Text(), "") << c.name;
  }
}

}  // namespace
}  // namespace zeb::cmd::token
