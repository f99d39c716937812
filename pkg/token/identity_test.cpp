#include "pkg/token/identity.h"

#include <gtest/gtest.h>

#include <set>

namespace zeb::pkg::token {
namespace {

TEST(IdentityTest, MethodAccountAndCacheIdentityFollowOneRule) {
  struct Case {
    const char* name;
    Options opts;
    Method method;
    std::string account, user_id, salt;
  } cases[] = {
      {"key pair",
       {.access_key_id = "AK", .secret_access_key = "SK", .project_name = "r1"},
       Method::kAccessKey,
       "AK",
       "AK__r1",
       "AK_SK"},
      {"key pair wins over the password",
       {.domain_name = "dom",
        .user_name = "alice",
        .password = "pw",
        .access_key_id = "AK",
        .secret_access_key = "SK",
        .project_name = "r1"},
       Method::kAccessKey,
       "AK",
       "AK__r1",
       "AK_SK"},
      {"key pair scoped by ID",
       {.access_key_id = "AK", .secret_access_key = "SK", .project_id = "pid"},
       Method::kAccessKey,
       "AK",
       "AK__#pid",
       "AK_SK"},
      {"main account: the user name defaults to the domain name",
       {.domain_name = "dom", .password = "pw", .project_name = "r1"},
       Method::kPassword,
       "dom",
       "dom_r1",
       "dom_pw"},
      {"user name equal to the domain name",
       {.domain_name = "dom", .user_name = "dom", .password = "pw", .project_id = "pid"},
       Method::kPassword,
       "dom",
       "dom_#pid",
       "dom_pw"},
      {"IAM user, the project name wins over the ID",
       {.domain_name = "dom",
        .user_name = "alice",
        .password = "pw",
        .project_id = "pid",
        .project_name = "r1"},
       Method::kPassword,
       "alice",
       "dom_alice_r1",
       "alice_pw"},
      {"case-sensitive comparison with the domain name",
       {.domain_name = "dom", .user_name = "Dom", .password = "pw", .project_name = "r1"},
       Method::kPassword,
       "Dom",
       "dom_Dom_r1",
       "Dom_pw"},
      // Half a key pair does not switch the method, and the names follow the method.
      {"a lone access key ID with a password",
       {.domain_name = "dom", .password = "pw", .access_key_id = "AK", .project_name = "r1"},
       Method::kPassword,
       "dom",
       "dom_r1",
       "dom_pw"},
      // With a store to read the key from, the key ID alone keeps the access-key method: a
      // password in the environment of an entry of a stored key does not make it a password
      // login.
      {"a lone access key ID with a password and the file store",
       {.domain_name = "dom",
        .password = "pw",
        .access_key_id = "AK",
        .project_name = "r1",
        .secret_store = "file"},
       Method::kAccessKey,
       "AK",
       "AK__r1",
       "AK_"},
      {"a lone access key ID with a password and the keyring",
       {.domain_name = "dom",
        .password = "pw",
        .access_key_id = "AK",
        .project_name = "r1",
        .secret_store = "keyring"},
       Method::kAccessKey,
       "AK",
       "AK__r1",
       "AK_"},
      {"a lone access key ID with a password, the store named kubeconfig",
       {.domain_name = "dom",
        .password = "pw",
        .access_key_id = "AK",
        .project_name = "r1",
        .secret_store = "kubeconfig"},
       Method::kPassword,
       "dom",
       "dom_r1",
       "dom_pw"},
      {"a lone access key ID with a password, a store that is none",
       {.domain_name = "dom",
        .password = "pw",
        .access_key_id = "AK",
        .project_name = "r1",
        .secret_store = "vault"},
       Method::kPassword,
       "dom",
       "dom_r1",
       "dom_pw"},
      {"a lone secret key with a password",
       {.domain_name = "dom",
        .user_name = "alice",
        .password = "pw",
        .secret_access_key = "SK",
        .project_name = "r1"},
       Method::kPassword,
       "alice",
       "dom_alice_r1",
       "alice_pw"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MethodOf(c.opts), c.method) << c.name;
    Options opts = c.opts;
    opts.iam_endpoint = "https://iam.cloud.example";
    auto who = Resolve(opts);
    if (!ParseStoreKind(c.opts.secret_store).ok()) {
      EXPECT_FALSE(who.ok()) << c.name << ": a store that is none is refused";
      continue;
    }
    ASSERT_TRUE(who.ok()) << c.name;
    EXPECT_EQ(who->method, c.method) << c.name;
    EXPECT_EQ(who->account, c.account) << c.name;
    EXPECT_EQ(who->identity.user_id, c.user_id) << c.name;
    EXPECT_EQ(who->identity.credential_salt, c.salt) << c.name;
  }
}

// Names that earlier versions shared between identities ("acme_ops" + "r1" and "acme" + "ops" +
// "r1"; a key "AK" in "x_proj" and a key "AK_x" in "proj"; the same text as a key and as a domain,
// as a project name and as a project ID) are each one identity's now, for the cache directory and
// for the stored secret; the earlier name is read only where no other identity can have had it.
TEST(IdentityTest, NamesAreUnambiguous) {
  struct Case {
    const char* name;
    Options opts;
    std::string user_id, secret_name;
    std::optional<std::string> earlier;
  } cases[] = {
      {"domain with an underscore",
       {.domain_name = "acme_ops", .password = "pw", .project_name = "r1"},
       "acme+5Fops_r1",
       "acme_ops/acme_ops/r1",
       std::nullopt},
      {"domain and user",
       {.domain_name = "acme", .user_name = "ops", .password = "pw", .project_name = "r1"},
       "acme_ops_r1",
       "acme/ops/r1",
       std::nullopt},
      {"key in a project with an underscore",
       {.access_key_id = "AK", .secret_access_key = "SK", .project_name = "x_proj"},
       "AK__x+5Fproj",
       "AK/x_proj",
       std::nullopt},
      {"key with an underscore",
       {.access_key_id = "AK_x", .secret_access_key = "SK", .project_name = "proj"},
       "AK+5Fx__proj",
       "AK_x/proj",
       std::nullopt},
      {"a key named like a domain",
       {.access_key_id = "acme", .secret_access_key = "SK", .project_name = "r1"},
       "acme__r1",
       "acme/r1",
       "acme_r1"},
      {"the domain",
       {.domain_name = "acme", .password = "pw", .project_name = "r1"},
       "acme_r1",
       "acme/acme/r1",
       "acme_r1"},
      {"the project by ID",
       {.domain_name = "acme", .password = "pw", .project_id = "r1"},
       "acme_#r1",
       "acme/acme/#r1",
       "acme_r1"},
      {"a project name that starts like an ID",
       {.domain_name = "acme", .password = "pw", .project_name = "#r1"},
       "acme_+23r1",
       "acme/acme/%23r1",
       "acme_#r1"},
      {"escape characters and a slash",
       {.domain_name = "a+b%c", .user_name = "u/v", .password = "pw", .project_name = "p+5F"},
       "a+2Bb%c_u/v_p+2B5F",
       "a+b%25c/u%2Fv/p+5F",
       std::nullopt},
  };
  std::set<std::string> dirs, names;
  for (const Case& c : cases) {
    Identity id = IdentityOf(c.opts, MethodOf(c.opts));
    SecretName secret = SecretNameOf(c.opts, MethodOf(c.opts));
    EXPECT_EQ(id.user_id, c.user_id) << c.name;
    EXPECT_EQ(secret.name, c.secret_name) << c.name;
    EXPECT_EQ(secret.earlier, c.earlier) << c.name;
    EXPECT_TRUE(dirs.insert(id.user_id).second) << c.name;
    EXPECT_TRUE(names.insert(secret.name).second) << c.name;
  }
}

// A cached token serves only the scope it was issued for: the same URL, method, account and
// project as the request names it. What the request does not carry leaves the scope alone.
TEST(IdentityTest, ScopeFollowsWhatTheRequestCarries) {
  const Options password = {.iam_endpoint = "https://iam.r1.cloud.example",
                            .domain_name = "dom",
                            .password = "pw",
                            .project_name = "abc"};
  const Options key = {.iam_endpoint = "https://iam.r1.cloud.example",
                       .access_key_id = "AK",
                       .secret_access_key = "SK",
                       .project_name = "abc"};
  auto with = [](Options o, auto change) {
    change(o);
    return o;
  };
  struct Case {
    const char* name;
    Options a, b;
    bool same;
  } cases[] = {
      {"another endpoint", password,
       with(password, [](Options& o) { o.iam_endpoint = "https://iam.r2.cloud.example"; }), false},
      {"the same token URL spelled otherwise", password,
       with(password, [](Options& o) { o.iam_endpoint += "/v3/?x=1#f"; }), true},
      {"the access-key method takes the endpoint as it is", key,
       with(key, [](Options& o) { o.iam_endpoint += "/"; }), false},
      {"project ID abc instead of project name abc", password,
       with(password,
            [](Options& o) {
              o.project_id = "abc";
              o.project_name.clear();
            }),
       false},
      {"the same for the access-key method", key,
       with(key,
            [](Options& o) {
              o.project_id = "abc";
              o.project_name.clear();
            }),
       false},
      {"a name beside the ID is not sent by the password method",
       with(password, [](Options& o) { o.project_id = "pid"; }),
       with(password, [](Options& o) { o.project_id = "pid", o.project_name = "xyz"; }), true},
      {"but it is by the access-key method", with(key, [](Options& o) { o.project_id = "pid"; }),
       with(key, [](Options& o) { o.project_id = "pid", o.project_name = "xyz"; }), false},
      {"another domain", password, with(password, [](Options& o) { o.domain_name = "dom2"; }),
       false},
      {"the user name given as the domain name", password,
       with(password, [](Options& o) { o.user_name = "dom"; }), true},
      {"another user", password, with(password, [](Options& o) { o.user_name = "alice"; }), false},
      {"another access key", key, with(key, [](Options& o) { o.access_key_id = "AK2"; }), false},
      {"another password: the salt's business", password,
       with(password, [](Options& o) { o.password = "pw2"; }), true},
      {"the method", with(password, [](Options& o) { o.access_key_id = "dom"; }),
       with(password,
            [](Options& o) {
              o.access_key_id = "dom";
              o.secret_access_key = "pw";
            }),
       false},
      {"values that run into each other",
       with(password,
            [](Options& o) { o.domain_name = std::string("d"), o.user_name = std::string("om"); }),
       with(password,
            [](Options& o) { o.domain_name = std::string("do"), o.user_name = std::string("m"); }),
       false},
      {"switches that do not reach the request", password,
       with(password,
            [](Options& o) {
              o.insecure_skip_tls_verify = true;
              o.cache = true;
              o.token_only = true;
            }),
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdentityOf(c.a, MethodOf(c.a)).scope == IdentityOf(c.b, MethodOf(c.b)).scope, c.same)
        << c.name;
  }
}

}  // namespace
}  // namespace zeb::pkg::token
