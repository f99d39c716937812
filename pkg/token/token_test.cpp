#include <gtest/gtest.h>

#include "pkg/token/token.h"
#include "platform/os/file.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

TEST(ValidateTokenOptionsTest, OrderAndMessages) {
  struct Case {
    const char* name;
    Options opts;
    std::string err;  // empty: valid
    std::string project_name;
  } cases[] = {
      {"empty endpoint reported alone", {}, "IAM endpoint should not be empty", ""},
      {"no project and no region",
       {.iam_endpoint = "https://iam.cloud.example", .domain_name = "d", .password = "p"},
       "project name and project ID should not be empty at the same time",
       ""},
      {"region becomes the project name",
       {.iam_endpoint = "https://iam.r1.cloud.example", .domain_name = "d", .password = "p"},
       "",
       "r1"},
      {"region with a port",
       {.iam_endpoint = "https://iam.r1.cloud.example:443",
        .access_key_id = "a",
        .secret_access_key = "s"},
       "",
       "r1"},
      {"five pieces give no region",
       {.iam_endpoint = "https://iam.r1.cloud.example/v3.0", .domain_name = "d", .password = "p"},
       "project name and project ID should not be empty at the same time",
       ""},
      {"project ID alone derives nothing",
       {.iam_endpoint = "https://iam.r1.cloud.example",
        .domain_name = "d",
        .password = "p",
        .project_id = "id"},
       "",
       ""},
      {"region kept when credentials fail",
       {.iam_endpoint = "https://iam.r1.cloud.example"},
       "should at least use one pair of AK/SK or DomainName/Password to get authenticated from IAM",
       "r1"},
      {"user name and password without domain",
       {.iam_endpoint = "https://iam.cloud.example",
        .user_name = "u",
        .password = "p",
        .project_name = "r"},
       "should at least use one pair of AK/SK or DomainName/Password to get authenticated from IAM",
       "r"},
      {"access key without secret",
       {.iam_endpoint = "https://iam.cloud.example", .access_key_id = "a", .project_name = "r"},
       "should at least use one pair of AK/SK or DomainName/Password to get authenticated from IAM",
       "r"},
      // A secret that is not UTF-8 would reach IAM or the kubeconfig as other bytes.
      {"password not UTF-8",
       {.iam_endpoint = "https://iam.r1.cloud.example", .domain_name = "d", .password = "p\xffq"},
       "the password is not valid UTF-8 text (--password, PASSWORD)",
       "r1"},
      {"secret key not UTF-8",
       {.iam_endpoint = "https://iam.cloud.example",
        .access_key_id = "a",
        .secret_access_key = "s\xe9k",
        .project_name = "r"},
       "the secret access key is not valid UTF-8 text (--sk, SECRET_ACCESS_KEY)",
       "r"},
      // So would a name, as U+FFFD: another account's, or none.
      {"domain name not UTF-8",
       {.iam_endpoint = "https://iam.r1.cloud.example", .domain_name = "d\xff", .password = "p"},
       "the domain name is not valid UTF-8 text (--domain-name, DOMAIN_NAME)",
       "r1"},
      {"user name not UTF-8",
       {.iam_endpoint = "https://iam.r1.cloud.example",
        .domain_name = "d",
        .user_name = "\xc3(",
        .password = "p"},
       "the user name is not valid UTF-8 text (--user-name, USER_NAME)",
       "r1"},
      {"access key ID not UTF-8",
       {.iam_endpoint = "https://iam.r1.cloud.example",
        .access_key_id = "A\x80K",
        .secret_access_key = "s"},
       "the access key ID is not valid UTF-8 text (--ak, ACCESS_KEY_ID)",
       "r1"},
      {"project name not UTF-8",
       {.iam_endpoint = "https://iam.cloud.example",
        .access_key_id = "a",
        .secret_access_key = "s",
        .project_name = "r\xfe"},
       "the project name is not valid UTF-8 text (--project-name, PROJECT_NAME)",
       "r\xfe"},
      {"names the method does not use are not looked at",
       {.iam_endpoint = "https://iam.r1.cloud.example",
        .domain_name = "d\xff",
        .user_name = "\xff",
        .access_key_id = "a",
        .secret_access_key = "s"},
       "",
       "r1"},
      {"an unused secret is not looked at",
       {.iam_endpoint = "https://iam.cloud.example",
        .domain_name = "d",
        .password = "p\xc3\xa9",
        .secret_access_key = "s\xe9k",
        .project_name = "r"},
       "",
       "r"},
  };
  for (auto& c : cases) {
    platform::base::Status s = ValidateTokenOptions(c.opts);
    if (c.err.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), c.err) << c.name;
    }
    EXPECT_EQ(c.opts.project_name, c.project_name) << c.name;
  }
}

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.home_dir = [this]() -> platform::base::Result<std::string> { return home_; };
    env_.make_remote = NewRemoteSource;
  }
  platform::testing::TempDir dir_;
  std::string home_ = dir_.Path();
  SourceEnv env_;
};

TEST_F(TempHome, CacheRootMadeOnlyWhenCaching) {
  Options opts{.iam_endpoint = "https://iam.r1.cloud.example",
               .cache = false,
               .domain_name = "d",
               .password = "p"};
  bool looked = false;
  SourceEnv no_lookup{.home_dir = [&]() -> platform::base::Result<std::string> {
                        looked = true;
                        return platform::base::Error("no lookup expected");
                      },
                      .make_remote = NewRemoteSource};
  ASSERT_TRUE(NewTokenSource(opts, no_lookup).ok());
  EXPECT_FALSE(looked);

  opts.cache = true;
  ASSERT_TRUE(NewTokenSource(opts, env_).ok());
  // Read through the file layer, which on Windows reads the DACL as mode bits.
  auto info = platform::os::RealFileSystem().Stat(home_ + "/.zeb/cache");
  ASSERT_TRUE(info.ok() && *info);
  EXPECT_TRUE((*info)->IsDirectory());
#ifdef _WIN32
  // Windows has no group: a folder others may read reads back as 0755. No one else may write it.
  EXPECT_EQ((*info)->permissions & 0722, 0700u) << std::oct << (*info)->permissions;
#else
  EXPECT_EQ((*info)->permissions & 0777, 0750u & ~0022u) << std::oct << (*info)->permissions;
#endif
}

TEST_F(TempHome, HomeAndCacheRootErrors) {
  Options opts{.iam_endpoint = "https://iam.r1.cloud.example",
               .cache = true,
               .domain_name = "d",
               .password = "p"};
  SourceEnv no_home{.home_dir = []() -> platform::base::Result<std::string> {
                      return platform::base::Error("user: unknown userid 4242");
                    },
                    .make_remote = NewRemoteSource};
  auto g = NewTokenSource(opts, no_home);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message(), "user: unknown userid 4242");

  // A file where the cache's folder is to be.
  ASSERT_TRUE(platform::os::RealFileSystem()
                  .Open(home_ + "/.zeb", {.access = platform::os::OpenOptions::Access::kWrite,
                                          .create = platform::os::OpenOptions::Create::kExclusive})
                  .ok());
  g = NewTokenSource(opts, env_);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message().rfind("create cache dir failed: ", 0), 0u) << g.error().message();
}

TEST_F(TempHome, PasswordMethodDefaultsUserName) {
  Options opts{
      .iam_endpoint = "https://iam.r1.cloud.example", .domain_name = "dom", .password = "p"};
  ASSERT_TRUE(NewTokenSource(opts, env_).ok());
  // The default lands in the caller's own record, not just in the source.
  EXPECT_EQ(opts.user_name, "dom");

  // With both pairs complete the access key wins, which shows in the user name staying empty: the
  // password branch would have set it to "dom".
  Options both{.iam_endpoint = "https://iam.r1.cloud.example",
               .domain_name = "dom",
               .password = "p",
               .access_key_id = "a",
               .secret_access_key = "s"};
  ASSERT_TRUE(NewTokenSource(both, env_).ok());
  EXPECT_EQ(both.user_name, "");  // the access-key method leaves it as it was
}

// With the cache the remote source is made only for a fetch: the options are still checked when
// the source is made, before the home is looked up, so that a run that would hit fails as one
// that fetches does.
TEST_F(TempHome, CachingSourceChecksTheOptionsBeforeAnyLookup) {
  const Options cases[] = {
      {.iam_endpoint = "https://iam.r1.cloud.example", .cache = true, .access_key_id = "a"},
      {.iam_endpoint = "https://iam.r1.cloud.example",
       .cache = true,
       .domain_name = "d",
       .password = "p\xffq"},
      {.iam_endpoint = "https://iam.r1.cloud.example",
       .cache = true,
       .access_key_id = "A\x80K",
       .secret_access_key = "s"},
      {.iam_endpoint = "https://iam.cloud.example",
       .cache = true,
       .domain_name = "d",
       .password = "p",
       .project_name = "r\xfe"},
  };
  SourceEnv no_lookup{.home_dir = []() -> platform::base::Result<std::string> {
    return platform::base::Error("no lookup expected");
  }};
  for (const Options& c : cases) {
    Options checked = c;
    platform::base::Status want = ValidateTokenOptions(checked);
    ASSERT_FALSE(want.ok()) << c.access_key_id << c.password << c.project_name;
    Options opts = c;
    auto source = NewTokenSource(opts, no_lookup);
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error().message(), want.error().message());
  }
  Options valid{.iam_endpoint = "https://iam.r1.cloud.example",
                .cache = true,
                .domain_name = "dom",
                .password = "p"};
  ASSERT_TRUE(NewTokenSource(valid, env_).ok());
  EXPECT_EQ(valid.user_name, "dom");  // named for the caller, as without the cache
}

using platform::testing::At;

TEST(FormatExecCredentialTest, DocumentInEitherVersion) {
  struct Case {
    std::string token;
    const char* expiry;
    // The texts as they stand between the quotes in the document, so escapes are spelled out: the
    // token a"b\c plus a line break has 6 characters and becomes 9.
    std::string want_token, want_expiry;
  } cases[] = {
      {"abc", "2024-01-31T12:00:00Z", "abc", "2024-01-31T12:00:00Z"},
      {"abc", "2024-01-31T12:00:00.5Z", "abc", "2024-01-31T12:00:00.5Z"},
      {"abc", "2024-01-31T20:00:00+08:00", "abc", "2024-01-31T20:00:00+08:00"},
      // A token is written as a JSON string, so a server cannot break or extend the document.
      {"a\"b\\c\n", "2024-01-31T12:00:00Z", "a\\\"b\\\\c\\n", "2024-01-31T12:00:00Z"},
  };
  for (const auto& c : cases) {
    // The expiry is parsed with its offset and fraction, and both must come out again:
    // 20:00:00+08:00 is not turned into 12:00:00Z.
    Token t{c.token, At(c.expiry)};
    for (const char* version : {kExecCredentialAPIVersion, kExecCredentialAPIVersionV1}) {
      auto doc = FormatExecCredential(t, version);
      ASSERT_TRUE(doc.ok());
      // Compares the whole document byte for byte, which fixes the key order, the tabs and the
      // absence of a final line break.
      EXPECT_EQ(*doc, "{\n\t\"apiVersion\": \"" + std::string(version) +
                          "\",\n"
                          "\t\"kind\": \"ExecCredential\",\n\t\"status\": {\n\t\t\"token\": \"" +
                          c.want_token + "\",\n\t\t\"expirationTimestamp\": \"" + c.want_expiry +
                          "\"\n\t}\n}");
    }
  }
}

// A document of the client with its request under the member's name in place of "@request".
std::string Requesting(std::string doc) {
  const std::string placeholder = "\"@request\"";
  const std::string member = std::string("\"") + kExecInfoRequestMember + "\"";
  for (size_t at = doc.find(placeholder); at != std::string::npos; at = doc.find(placeholder)) {
    doc.replace(at, placeholder.size(), member);
  }
  return doc;
}

TEST(ExecInfoInteractiveTest, OnlyAnInteractiveTrueFromTheClient) {
  struct Case {
    std::optional<std::string> exec_info;
    bool want;
  } cases[] = {
      {Requesting(R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1",)"
                  R"("@request":{"interactive":true}})"),
       true},
      {Requesting(
           R"({"apiVersion":"client.authentication.k8s.io/v1","@request":{"cluster":{},"interactive":true}})"),
       true},
      {Requesting(R"({"@request":{"interactive":false}})"), false},
      {Requesting(R"({"@request":{"interactive":"true"}})"), false},
      {Requesting(R"({"@request":{}})"), false},
      {R"({"interactive":true})", false},
      {Requesting(R"({"@request":{"interactive":true})"), false},  // cut short
      {"", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecInfoInteractive(c.exec_info), c.want) << c.exec_info.value_or("(none)");
  }
}

// The client's exec information is read without the JSON parser when it has the plain form
// kubectl writes; every answer is the parser's.
TEST(ExecCredentialAPIVersionTest, PlainReadingAgreesWithTheParser) {
  const std::string v1 = kExecCredentialAPIVersionV1, beta = kExecCredentialAPIVersion;
  struct Case {
    std::string info;
    std::string want;
  } cases[] = {
      {Requesting(
           R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1","@request":{"cluster":{"server":"https://127.0.0.1:6443","certificate-authority-data":"LS0t+/=","config":null},"interactive":false}})"),
       v1},
      {Requesting(
           R"({"kind":"ExecCredential","apiVersion":"client.authentication.k8s.io/v1beta1","@request":{"interactive":true}})"),
       beta},
      {" {\n\t\"apiVersion\" : \"client.authentication.k8s.io/v1\" } \r\n", v1},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","apiVersion":"x"})", beta},
      {R"({"apiVersion":"x","apiVersion":"client.authentication.k8s.io/v1"})", v1},
      {Requesting(
           R"({"@request":{"kind":"Other","apiVersion":"x"},"apiVersion":"client.authentication.k8s.io/v1"})"),
       v1},
      {R"({"kind":null,"apiVersion":"client.authentication.k8s.io/v1"})", beta},
      {R"({"kind":"Other","apiVersion":"client.authentication.k8s.io/v1"})", beta},
      {R"({"apiVersion":["client.authentication.k8s.io/v1"]})", beta},
      {R"(["client.authentication.k8s.io/v1"])", beta},
      {R"("client.authentication.k8s.io/v1")", beta},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","n":[-0,12,true,false,null,{}]})", v1},
      // Left to the parser: escapes, other bytes, fractions and large numbers, a byte order mark.
      {R"({"apiVersion":"client.authentication.k8s.io\/v1"})", v1},
      {R"({"api\u0056ersion":"client.authentication.k8s.io/v1"})", v1},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","s":"caf\u00e9"})", v1},
      {"{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"s\":\"caf\xc3\xa9\"}", v1},
      {"{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"s\":\"\xff\"}", beta},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","n":1.5e3})", v1},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","n":1e999})", beta},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","n":123456789012345678901234567890})",
       v1},
      {"\xef\xbb\xbf{\"apiVersion\":\"client.authentication.k8s.io/v1\"}", v1},
      {std::string(100, '[') + std::string(100, ']'), beta},
      // Not JSON.
      {R"({"apiVersion":"client.authentication.k8s.io/v1")", beta},
      {R"({"apiVersion":"client.authentication.k8s.io/v1"} x)", beta},
      {R"({"apiVersion":"client.authentication.k8s.io/v1",})", beta},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","n":01})", beta},
      {R"({"apiVersion":"client.authentication.k8s.io/v1","n":tru})", beta},
      {"", beta},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExecCredentialAPIVersion(c.info), c.want) << c.info;
    EXPECT_EQ(ParsedExecCredentialAPIVersion(c.info), c.want) << c.info;
  }
}

TEST(CheckTokenTextTest, OnlyPrintableTextAHeaderCanCarry) {
  const std::string refused =
      "IAM returned a token that an HTTP header cannot carry or a terminal would not show as it is "
      "(control or bidirectional characters, or invalid UTF-8)";
  struct Case {
    // A std::string so that a case can hold a NUL byte: built with length 4, "to\0k" keeps it,
    // whereas a plain literal would end at "to" and pass. Some literals are split after a hex
    // escape because the escape would swallow following hex digits, such as the 31 after \x9b.
    std::string text;
    std::string err;  // empty: usable
  } cases[] = {
      {"gAAAAABl-x_Y.z+/=", ""},
      {"caf\xc3\xa9", ""},  // UTF-8 passes through unchanged
      {std::string(kMaxTokenBytes, 'a'), ""},
      {"", "IAM returned an empty token"},
      {std::string(kMaxTokenBytes + 1, 'a'),
       "IAM returned a token of 32769 bytes; tokens longer than 32768 bytes are refused"},
      {"tok\r\nX-Injected: 1", refused},
      {std::string("to\0k", 4), refused},
      {"tok\x7f", refused},
      {"to\xff\xfek", refused},
      {"tok\xc2\x9b"
       "31m",
       refused},  // C1 control (CSI)
      {"tok\xe2\x80\xae"
       "evil",
       refused},  // right-to-left override
      {"tok\xe2\x81\xa6"
       "x\xe2\x81\xa9",
       refused},  // left-to-right isolate
  };
  for (const auto& c : cases) {
    platform::base::Status st = CheckTokenText(c.text);
    // Puts success and failure into one comparison, an empty message standing for success. Cutting
    // the label to 40 bytes keeps the 32 KiB cases out of the failure output.
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.err) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace zeb::pkg::token
