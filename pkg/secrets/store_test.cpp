#include "pkg/secrets/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "pkg/token/token.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::secrets {
namespace {

using pkg::token::Options;

// What the commands do at their edge: resolve the options once, then read or store the secret.
platform::base::Status Fill(Options& opts, const StoreEnv& env) {
  auto who = pkg::token::Resolve(opts);
  if (!who.ok()) return who.error();
  return FillStoredSecret(opts, *who, env);
}

platform::base::Status Store(Options opts, const StoreEnv& env) {
  auto who = pkg::token::Resolve(opts);
  if (!who.ok()) return who.error();
  return StoreSecret(opts, *who, env);
}

SecretRef SecretOfOptions(Options opts) {
  if (opts.iam_endpoint.empty()) opts.iam_endpoint = "https://iam.cloud.example";
  auto who = pkg::token::Resolve(opts);
  EXPECT_TRUE(who.ok());
  return who.ok() ? SecretOf(*who) : SecretRef();
}

TEST(SecretStoreTest, StoreNames) {
  EXPECT_EQ(*ParseStoreKind(""), StoreKind::kKubeconfig);
  for (StoreKind kind :
       {StoreKind::kKubeconfig, StoreKind::kFile, StoreKind::kKeyring, StoreKind::kPrompt}) {
    EXPECT_EQ(*ParseStoreKind(StoreName(kind)), kind);
  }
  auto bad = ParseStoreKind("vault");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "unknown secret store \"vault\": use kubeconfig, file, keyring or prompt");
}

// The secret is filed under the identity of the method that it serves, with or without the secret
// at hand: the entry that generate-kubeconfig writes gives the key ID (or the user), no secret and
// the store.
TEST(SecretStoreTest, SecretOfFollowsTheMethod) {
  struct Case {
    const char* name;
    Options opts;
    SecretRef want;
  };
  const Case cases[] = {
      {"key pair",
       {.access_key_id = "AK",
        .secret_access_key = "s",
        .project_name = "p",
        .secret_store = "file"},
       {"AK/p", SecretKind::kSecretAccessKey, "AK_p"}},
      {"key ID alone, with a store",
       {.access_key_id = "AK", .project_name = "p", .secret_store = "file"},
       {"AK/p", SecretKind::kSecretAccessKey, "AK_p"}},
      {"key ID and a password from the environment, with a store",
       {.domain_name = "d",
        .password = "x",
        .access_key_id = "AK",
        .project_name = "p",
        .secret_store = "keyring"},
       {"AK/p", SecretKind::kSecretAccessKey, "AK_p"}},
      {"password, user is the domain",
       {.domain_name = "d", .password = "x", .project_id = "i", .secret_store = "file"},
       {"d/d/#i", SecretKind::kPassword, "d_i"}},
      {"no password, another user",
       {.domain_name = "d", .user_name = "u", .project_name = "p", .secret_store = "file"},
       {"d/u/p", SecretKind::kPassword}},
      {"secret key alone",
       {.domain_name = "d", .secret_access_key = "s", .project_name = "p", .secret_store = "file"},
       {"d/d/p", SecretKind::kPassword, "d_p"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SecretOfOptions(c.opts), c.want) << c.name;
  auto ak = LogoutIdentity({.access_key_id = "AK", .project_name = "p"});
  ASSERT_TRUE(ak.has_value());
  EXPECT_EQ(ak->cache_dir, "AK__p");
  EXPECT_EQ(ak->secret, (SecretRef{"AK/p", SecretKind::kSecretAccessKey, "AK_p"}));
  auto user = LogoutIdentity({.domain_name = "d", .user_name = "u", .project_name = "p"});
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->cache_dir, "d_u_p");
  EXPECT_EQ(user->secret, (SecretRef{"d/u/p", SecretKind::kPassword}));
  EXPECT_FALSE(LogoutIdentity({.project_name = "p"}).has_value());
}

class FileStoreTest : public ::testing::Test {
 protected:
  StoreEnv Env() {
    StoreEnv env;
    env.home_dir = [this]() -> platform::base::Result<std::string> { return home_.Path(); };
    return env;
  }
  std::string Zeb() const { return home_.Join(".zeb"); }
  std::string File() const { return home_.Join(".zeb/credentials"); }

  platform::testing::TempDir home_;
};

TEST_F(FileStoreTest, StoredSecretsServeTokenRunsOfBothMethods) {
  const Options entries[] = {
      {.iam_endpoint = "https://iam.r1.cloud.example",
       .access_key_id = "AK",
       .secret_access_key = "sk with # and \"",
       .secret_store = "file"},
      {.iam_endpoint = "https://iam.r1.cloud.example",
       .domain_name = "dom",
       .user_name = "u",
       .password = " pw ",
       .project_id = "pid",
       .secret_store = "file"},
  };
  for (Options given : entries) {
    ASSERT_TRUE(pkg::token::DeriveProjectName(given).ok());
    ASSERT_TRUE(Store(given, Env()).ok());
  }
  struct stat st {};
  ASSERT_EQ(::stat(File().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(Zeb().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // What the exec entry gives: the account and the project, no secret.
  Options ak = {.iam_endpoint = "https://iam.r1.cloud.example",
                .access_key_id = "AK",
                .secret_store = "file"};
  ASSERT_TRUE(Fill(ak, Env()).ok());
  EXPECT_EQ(ak.secret_access_key, "sk with # and \"");
  EXPECT_EQ(ak.project_name, "r1");
  Options pw = {.iam_endpoint = "https://iam.r1.cloud.example",
                .domain_name = "dom",
                .user_name = "u",
                .project_id = "pid",
                .secret_store = "file"};
  ASSERT_TRUE(Fill(pw, Env()).ok());
  EXPECT_EQ(pw.password, " pw ");
  // A domain and a password from the caller's environment leave the stored key's login alone.
  Options ak_in_a_password_shell = {.iam_endpoint = "https://iam.r1.cloud.example",
                                    .domain_name = "dom",
                                    .user_name = "u",
                                    .password = "stray",
                                    .access_key_id = "AK",
                                    .secret_store = "file"};
  ASSERT_TRUE(Fill(ak_in_a_password_shell, Env()).ok());
  EXPECT_EQ(ak_in_a_password_shell.secret_access_key, "sk with # and \"");
  EXPECT_EQ(pkg::token::MethodOf(ak_in_a_password_shell), pkg::token::Method::kAccessKey);

  // Another project is another identity.
  Options other = pw;
  other.password.clear();
  other.project_id = "other";
  auto missing = Fill(other, Env());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "no password stored for \"dom/u/#other\" in the credentials file " + File() +
                "; store it with generate-kubeconfig --secret-store=file and --password, or give "
                "--password or PASSWORD");

  // A name that is not UTF-8 is refused before any store is asked.
  Options garbled = other;
  garbled.user_name = "u\xff";
  auto refused = Fill(garbled, Env());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "the user name is not valid UTF-8 text (--user-name, USER_NAME)");

  auto removed = OpenStore(StoreKind::kFile, Env());
  ASSERT_TRUE(removed.ok());
  auto gone = (*removed)->Remove(SecretRef{"AK/r1", SecretKind::kSecretAccessKey, "AK_r1"});
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(*gone, (std::vector<SecretRef>{{"AK/r1", SecretKind::kSecretAccessKey}}));
  EXPECT_EQ(platform::testing::ReadFileText(File()).find("AK/r1"), std::string::npos);
  gone = (*removed)->Remove(std::nullopt);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(gone->size(), 1u);
  EXPECT_NE(::access(File().c_str(), F_OK), 0) << "a file of nothing but the header goes";
}

TEST_F(FileStoreTest, AGivenSecretWinsAndTheStoreIsNotRead) {
  ASSERT_EQ(::mkdir(Zeb().c_str(), 0700), 0);
  std::ofstream(File()) << "not a credentials file\n";
  ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
  Options given = {.iam_endpoint = "https://iam.r1.cloud.example",
                   .domain_name = "d",
                   .password = "flag",
                   .secret_store = "file"};
  EXPECT_TRUE(Fill(given, Env()).ok());
  EXPECT_EQ(given.password, "flag");
  Options kubeconfig = {.iam_endpoint = "https://iam.r1.cloud.example", .domain_name = "d"};
  EXPECT_TRUE(Fill(kubeconfig, Env()).ok());
  EXPECT_TRUE(kubeconfig.password.empty());

  Options wanted = {
      .iam_endpoint = "https://iam.r1.cloud.example", .domain_name = "d", .secret_store = "file"};
  auto broken = Fill(wanted, Env());
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().message().find(File() + ", line 1: expected"), std::string::npos)
      << broken.error().message();
}

// Another user must neither read the secrets nor plant a file or a link in their place.
TEST_F(FileStoreTest, RefusesFilesOthersCouldReachAndLinks) {
  const Options opts = {.iam_endpoint = "https://iam.r1.cloud.example",
                        .domain_name = "d",
                        .password = "pw-9f3b1e7c",
                        .secret_store = "file"};
  Options wanted = {
      .iam_endpoint = "https://iam.r1.cloud.example", .domain_name = "d", .secret_store = "file"};
  ASSERT_TRUE(Store(opts, Env()).ok());

  ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
  auto shared = Fill(wanted, Env());
  ASSERT_FALSE(shared.ok());
  EXPECT_NE(shared.error().message().find("mode 0644"), std::string::npos);
  ASSERT_EQ(::chmod(File().c_str(), 0600), 0);

  ASSERT_EQ(::chmod(Zeb().c_str(), 0770), 0);
  auto open_dir = Store(opts, Env());
  ASSERT_FALSE(open_dir.ok());
  EXPECT_NE(open_dir.error().message().find("only this user may write"), std::string::npos);
  EXPECT_EQ(open_dir.error().Notes().size(), 1u);
  EXPECT_NE(open_dir.error().Notes()[0].find("Nothing was written"), std::string::npos);
  EXPECT_EQ(open_dir.error().message().find("pw-9f3b1e7c"), std::string::npos);
  ASSERT_EQ(::chmod(Zeb().c_str(), 0700), 0);

  const std::string elsewhere = home_.Join("elsewhere");
  std::ofstream(elsewhere) << "[d_r1]\npassword = planted\n";
  ASSERT_EQ(::unlink(File().c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), File().c_str()), 0);
  auto linked = Fill(wanted, Env());
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().message().find("not a regular file"), std::string::npos);
  EXPECT_FALSE(Store(opts, Env()).ok());
  EXPECT_EQ(platform::testing::ReadFileText(elsewhere), "[d_r1]\npassword = planted\n");
}

// Without a session bus the keyring fails at once, before libsecret is loaded (the library named
// here does not exist, and the error is about the bus).
TEST(KeyringStoreTest, NoSessionBusFailsAtOnce) {
  StoreEnv env;
  env.env = platform::testing::MapEnv({});
  env.keyring_library = "/nonexistent/libsecret.so";
  Options opts = {.iam_endpoint = "https://iam.r1.cloud.example",
                  .access_key_id = "AK",
                  .secret_store = "keyring"};
  const auto start = std::chrono::steady_clock::now();
  auto filled = Fill(opts, env);
  ASSERT_FALSE(filled.ok());
  EXPECT_NE(filled.error().message().find("no D-Bus session bus"), std::string::npos)
      << filled.error().message();
  opts.secret_access_key = "sk";
  auto stored = Store(opts, env);
  ASSERT_FALSE(stored.ok());
  EXPECT_NE(stored.error().message().find("no D-Bus session bus"), std::string::npos);
  EXPECT_NE(stored.error().Notes()[0].find("--secret-store=file"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// --secret-store=prompt keeps nothing: it asks once for a token run, only where it may, and
// stores nothing for generate-kubeconfig.
TEST_F(FileStoreTest, ThePromptAsksOnlyWhereItMayAndKeepsNothing) {
  struct Case {
    const char* name;
    bool may_ask;
    platform::base::Result<std::string> answer;
    std::string error;  // empty: the answer is the password
  } cases[] = {
      {"asked", true, std::string("typed pw"), ""},
      {"no terminal", false, std::string("unused"),
       "cannot read the password of \"dom/alice/p\" from the terminal (--secret-store=prompt): "
       "there is no one to ask: kubectl (1.22 and later) lets a credential plugin ask only when it "
       "runs in a terminal, with standard input a terminal. Run kubectl in a terminal, or keep "
       "the password with generate-kubeconfig --secret-store=file or --secret-store=keyring"},
      {"end of input", true, platform::base::Error("no answer was typed (end of input)"),
       "cannot read the password of \"dom/alice/p\" from the terminal (--secret-store=prompt): "
       "no answer was typed (end of input)"},
      {"empty answer", true, std::string(""),
       "cannot read the password of \"dom/alice/p\" from the terminal (--secret-store=prompt): "
       "no password was typed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> questions;
    StoreEnv env = Env();
    env.may_ask = [&c] { return c.may_ask; };
    env.ask = [&](const std::string& question) {
      questions.push_back(question);
      return c.answer;
    };
    Options opts = {.iam_endpoint = "https://iam.r1.cloud.example",
                    .domain_name = "dom",
                    .user_name = "alice",
                    .project_name = "p",
                    .secret_store = "prompt"};
    platform::base::Status filled = Fill(opts, env);
    if (c.error.empty()) {
      ASSERT_TRUE(filled.ok()) << c.name << ": " << filled.error().message();
      EXPECT_EQ(opts.password, "typed pw");
      EXPECT_THAT(questions,
                  ::testing::ElementsAre("zeb-iam-authenticator: password for dom/alice/p: "));
    } else {
      ASSERT_FALSE(filled.ok()) << c.name;
      EXPECT_EQ(filled.error().message(), c.error) << c.name;
      EXPECT_EQ(questions.size(), c.may_ask ? 1u : 0u) << c.name;
    }
    opts.password = "given";
    EXPECT_TRUE(Store(opts, env).ok()) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(Zeb())) << "nothing kept at rest";
}

}  // namespace
}  // namespace zeb::pkg::secrets
