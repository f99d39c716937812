#include "pkg/token/options.h"

#include <gtest/gtest.h>

#include <set>

namespace zeb::pkg::token {
namespace {

// A field without a row would be neither a flag nor pinned in exec entries; two rows for one
// name would make the second unreachable.
TEST(TokenOptionTableTest, EveryFieldHasOneRowAndNamesAreUnique) {
  std::set<std::string_view> flags, envs, keys;
  for (const TokenOption& o : TokenOptionTable()) {
    EXPECT_TRUE((o.text == nullptr) != (o.boolean == nullptr)) << o.flag;
    EXPECT_TRUE(flags.insert(o.flag).second) << o.flag;
    EXPECT_TRUE(envs.insert(o.env).second) << o.env;
    EXPECT_TRUE(keys.insert(o.key).second) << o.key;
    EXPECT_TRUE(o.key.starts_with("token.")) << o.key;
    if (o.IsBool()) {
      EXPECT_TRUE(o.default_value == "true" || o.default_value == "false") << o.flag;
    }
  }
  for (auto field : {&Options::iam_endpoint, &Options::domain_name, &Options::user_name,
                     &Options::password, &Options::access_key_id, &Options::secret_access_key,
                     &Options::project_id, &Options::project_name, &Options::secret_store}) {
    EXPECT_EQ(OptionOf(field).text, field);
  }
  for (auto field : {&Options::insecure_skip_tls_verify, &Options::cache, &Options::token_only,
                     &Options::refresh}) {
    EXPECT_EQ(OptionOf(field).boolean, field);
  }
  EXPECT_EQ(TokenOptionTable().size(), 13u);
}

TEST(TokenOptionTableTest, FlagArguments) {
  Options opts{.insecure_skip_tls_verify = true, .project_name = "a b=c"};
  EXPECT_EQ(OptionOf(&Options::insecure_skip_tls_verify).FlagArgument(opts),
            "--insecure-skip-tls-verify=true");
  EXPECT_EQ(OptionOf(&Options::cache).FlagArgument(opts), "--cache=false");
  EXPECT_EQ(OptionOf(&Options::project_name).FlagArgument(opts), "--project-name=a b=c");
  // An unset text option still renders, with nothing after the "=".
  EXPECT_EQ(OptionOf(&Options::access_key_id).FlagArgument(opts), "--ak=");
}

}  // namespace
}  // namespace zeb::pkg::token
