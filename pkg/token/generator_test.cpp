/*
 * Tests the way from raw options to a generator, and the document a token is printed as. Option
 * checks run without a file system; the tests that build generators use a temporary home
 * directory, handed in through GeneratorEnv, so the real home is left alone. No test calls
 * GetToken, so nothing is asked of IAM. Several checks look at the options after the call, because
 * validation and construction fill in defaults there.
 */
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "pkg/token/generator.h"
#include "pkg/token/token.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

TEST(ValidateTokenOptionsTest, OrderAndMessages) {
  struct Case {
    const char* name;
    TokenGeneratorOptions opts;
    std::string err;  // empty: valid
    // The project name expected in the options after the call, whether or not it succeeded.
    std::string projectName;
  } cases[] = {
      {"empty endpoint reported alone", {}, "IAM endpoint should not be empty", ""},
      {"no project and no region",
       {.IAMEndpoint = "https://iam.cloud.example", .DomainName = "d", .Password = "p"},
       "project name and project ID should not be empty at the same time",
       ""},
      {"region becomes the project name",
       {.IAMEndpoint = "https://iam.r1.cloud.example", .DomainName = "d", .Password = "p"},
       "",
       "r1"},
      {"region with a port",
       {.IAMEndpoint = "https://iam.r1.cloud.example:443",
        .AccessKeyID = "a",
        .SecretAccessKey = "s"},
       "",
       "r1"},
      {"five pieces give no region",
       {.IAMEndpoint = "https://iam.r1.cloud.example/v3.0", .DomainName = "d", .Password = "p"},
       "project name and project ID should not be empty at the same time",
       ""},
      {"project ID alone derives nothing",
       {.IAMEndpoint = "https://iam.r1.cloud.example",
        .DomainName = "d",
        .Password = "p",
        .ProjectID = "id"},
       "",
       ""},
      {"region kept when credentials fail",
       {.IAMEndpoint = "https://iam.r1.cloud.example"},
       "should at least use one pair of AK/SK or DomainName/Password to get authenticated from IAM",
       "r1"},
      {"user name and password without domain",
       {.IAMEndpoint = "https://iam.cloud.example",
        .UserName = "u",
        .Password = "p",
        .ProjectName = "r"},
       "should at least use one pair of AK/SK or DomainName/Password to get authenticated from IAM",
       "r"},
      {"access key without secret",
       {.IAMEndpoint = "https://iam.cloud.example", .AccessKeyID = "a", .ProjectName = "r"},
       "should at least use one pair of AK/SK or DomainName/Password to get authenticated from IAM",
       "r"},
  };
  // Not const, since validation may write the project name into the case's options.
  for (auto& c : cases) {
    platform::base::Status s = ValidateTokenOptions(c.opts);
    if (c.err.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    } else {
      // Ends the test on an unexpected success, before the error of an OK status is read.
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), c.err) << c.name;
    }
    EXPECT_EQ(c.opts.ProjectName, c.projectName) << c.name;
  }
}

// Gives each test its own home directory and an environment whose lookup returns it.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captures the fixture and reads home_ when called, so env_ must not be used after the fixture
    // is gone.
    env_.homeDir = [this]() -> platform::base::Result<std::string> { return home_; };
  }
  bool Exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
  }
  platform::testing::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it: members are built in the order of
  // declaration.
  std::string home_ = dir_.path();
  GeneratorEnv env_;
};

TEST_F(TempHome, CacheRootMadeOnlyWhenCaching) {
  TokenGeneratorOptions opts{.IAMEndpoint = "https://iam.r1.cloud.example",
                             .CacheToken = false,
                             .DomainName = "d",
                             .Password = "p"};
  bool looked = false;
  // A lookup that both fails and leaves a trace. Success below shows that its error did not
  // matter, and looked shows that it was not even called.
  GeneratorEnv noLookup{.homeDir = [&]() -> platform::base::Result<std::string> {
    looked = true;
    return platform::base::Error("no lookup expected");
  }};
  ASSERT_TRUE(NewTokenGenerator(opts, noLookup).ok());
  EXPECT_FALSE(looked);

  // The same options again with only the cache switched on, so the directory checked below comes
  // from that switch.
  opts.CacheToken = true;
  ASSERT_TRUE(NewTokenGenerator(opts, env_).ok());
  struct stat st {};
  ASSERT_EQ(stat((home_ + "/.zeb/cache").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The expected mode allows for a umask of 0022, which takes nothing away from 0750 because
  // neither group nor others have write permission there. A stricter umask such as 0077 would
  // leave 0700 and fail the check.
  EXPECT_EQ(st.st_mode & 0777, 0750u & ~0022u);
}

TEST_F(TempHome, HomeAndCacheRootErrors) {
  TokenGeneratorOptions opts{.IAMEndpoint = "https://iam.r1.cloud.example",
                             .CacheToken = true,
                             .DomainName = "d",
                             .Password = "p"};
  // The lookup's own error must come through unchanged, with no prefix.
  GeneratorEnv noHome{.homeDir = []() -> platform::base::Result<std::string> {
    return platform::base::Error("user: unknown userid 4242");
  }};
  auto g = NewTokenGenerator(opts, noHome);
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().message(), "user: unknown userid 4242");

  // A regular file named .zeb stands where a directory is needed, so making .zeb/cache below it
  // fails.
  ASSERT_EQ(std::system(("touch " + home_ + "/.zeb").c_str()), 0);
  g = NewTokenGenerator(opts, env_);
  ASSERT_FALSE(g.ok());
  // Compares only the start, since the rest is the reason given by the system.
  EXPECT_EQ(g.error().message().rfind("create cache dir failed: ", 0), 0u) << g.error().message();
}

TEST_F(TempHome, PasswordMethodDefaultsUserName) {
  TokenGeneratorOptions opts{
      .IAMEndpoint = "https://iam.r1.cloud.example", .DomainName = "dom", .Password = "p"};
  ASSERT_TRUE(NewTokenGenerator(opts, env_).ok());
  // The default is written into the caller's options, not just into the request.
  EXPECT_EQ(opts.UserName, "dom");

  // Both pairs are complete here, so the access key is chosen and the password branch, which sets
  // the default, is skipped.
  TokenGeneratorOptions both{.IAMEndpoint = "https://iam.r1.cloud.example",
                             .DomainName = "dom",
                             .Password = "p",
                             .AccessKeyID = "a",
                             .SecretAccessKey = "s"};
  ASSERT_TRUE(NewTokenGenerator(both, env_).ok());
  EXPECT_EQ(both.UserName, "");  // the access-key method leaves it as it was
}

using platform::testing::At;

TEST(FormatJSONTest, Document) {
  struct Case {
    std::string token;
    const char* expiry;
    // What should stand between the quotes in the document: the token after JSON escaping, and the
    // expiry with its fraction and offset as given. 20:00:00+08:00 is not turned into 12:00:00Z.
    std::string wantToken, wantExpiry;
  } cases[] = {
      {"abc", "2024-01-31T12:00:00Z", "abc", "2024-01-31T12:00:00Z"},
      {"abc", "2024-01-31T12:00:00.5Z", "abc", "2024-01-31T12:00:00.5Z"},
      {"abc", "2024-01-31T20:00:00+08:00", "abc", "2024-01-31T20:00:00+08:00"},
      // A token is written as a JSON string, so a server cannot break or extend the document.
      {"a\"b\\c\n", "2024-01-31T12:00:00Z", "a\\\"b\\\\c\\n", "2024-01-31T12:00:00Z"},
  };
  for (const auto& c : cases) {
    Token t{c.token, At(c.expiry)};
    auto doc = FormatExecCredential(&t);
    ASSERT_TRUE(doc.ok());
    // Compares the whole text, so tabs, key order and the missing final newline are all fixed.
    EXPECT_EQ(*doc,
              "{\n\t\"apiVersion\": \"client.authentication.k8s.io/v1beta1\",\n"
              "\t\"kind\": \"ExecCredential\",\n\t\"status\": {\n\t\t\"token\": \"" +
                  c.wantToken + "\",\n\t\t\"expirationTimestamp\": \"" + c.wantExpiry +
                  "\"\n\t}\n}");
  }
  // A missing token must give an error instead of a document with empty fields.
  auto nil = FormatExecCredential(nullptr);
  ASSERT_FALSE(nil.ok());
  EXPECT_EQ(nil.error().message(), "can not format from a nil token");
}

}  // namespace
}  // namespace zeb::pkg::token
