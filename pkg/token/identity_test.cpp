#include "pkg/token/identity.h"

#include <gtest/gtest.h>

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
       "AK_r1",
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
       "AK_r1",
       "AK_SK"},
      {"key pair scoped by ID",
       {.access_key_id = "AK", .secret_access_key = "SK", .project_id = "pid"},
       Method::kAccessKey,
       "AK",
       "AK_pid",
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
       "dom_pid",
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
    EXPECT_EQ(Account(c.opts), c.account) << c.name;
    Identity id = IdentityOf(c.opts);
    EXPECT_EQ(id.user_id, c.user_id) << c.name;
    EXPECT_EQ(id.credential_salt, c.salt) << c.name;
  }
}

}  // namespace
}  // namespace zeb::pkg::token
