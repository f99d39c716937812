#include "platform/config/registry.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/testing/testing.h"

namespace zeb::platform::config {
namespace {

struct Fixture {
  std::map<std::string, std::string> env;
  platform::cli::FlagSet flags;
  Registry registry{platform::testing::LiveMapEnv(env)};
  platform::cli::Flag& text = flags.String("password", "", "");
  platform::cli::Flag& boolean = flags.Bool("cache", true, "");
  Fixture() {
    registry.Bind("token.password", &text, "PASSWORD");
    registry.Bind("token.cache", &boolean, "CACHE");
  }
};

TEST(RegistryTest, TextResolution) {
  struct Case {
    const char* name;
    std::optional<std::string> flag;  // given on the command line
    std::optional<std::string> env;
    std::string want;
  } cases[] = {
      {"flag given empty wins over env", "", "secret", ""},
      {"flag given wins", "a", "b", "a"},
      {"env when flag not given", std::nullopt, "b", "b"},
      {"empty env counts as unset", std::nullopt, "", ""},
      {"default when neither", std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.flag) {
      ASSERT_TRUE(f.flags.SetFromCommandLine(f.text, *c.flag).ok());
    }
    // Without this entry the lookup returns nullopt, which keeps an unset variable distinct from
    // an empty one.
    if (c.env) f.env["PASSWORD"] = *c.env;
    EXPECT_EQ(f.registry.GetString("token.password"), c.want) << c.name;
  }
}

// The flag's default is true, so a false result for "yes" or "tRUE" shows that the variable was
// used, while empty text falls through to the default.
TEST(RegistryTest, BooleanResolution) {
  struct Case {
    std::optional<std::string> flag;
    std::optional<std::string> env;
    bool want;
  } cases[] = {
      {std::nullopt, std::nullopt, true},  // the flag's default
      {std::nullopt, "", true},
      {std::nullopt, "0", false},
      {std::nullopt, "false", false},
      {std::nullopt, "no", false},
      {std::nullopt, "yes", false},
      {std::nullopt, "on", false},
      {std::nullopt, "1", true},
      {std::nullopt, "t", true},
      {std::nullopt, "T", true},
      {std::nullopt, "TRUE", true},
      {std::nullopt, "true", true},
      {std::nullopt, "True", true},
      {std::nullopt, "tRUE", false},
      {"false", "true", false},
      {"true", "0", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.flag) {
      ASSERT_TRUE(f.flags.SetFromCommandLine(f.boolean, *c.flag).ok());
    }
    if (c.env) f.env["CACHE"] = *c.env;
    EXPECT_EQ(f.registry.GetBool("token.cache"), c.want)
        << "flag=" << c.flag.value_or("-") << " env=" << c.env.value_or("-");
  }
}

// Keys are found whatever the order of reading, and a key bound again takes its new flag and
// variable.
TEST(RegistryTest, KeysReadInAnyOrderAndBoundAgain) {
  Fixture f;
  f.env["PASSWORD"] = "from env";
  ASSERT_TRUE(f.flags.SetFromCommandLine(f.boolean, "false").ok());
  for (int round = 0; round < 2; ++round) {
    EXPECT_FALSE(f.registry.GetBool("token.cache"));
    EXPECT_EQ(f.registry.GetString("token.password"), "from env");
    EXPECT_EQ(f.registry.GetString("token.nothing"), "");
    EXPECT_EQ(f.registry.GetString("token.password"), "from env");
  }
  platform::cli::Flag& other = f.flags.String("secret", "kept", "");
  f.registry.Bind("token.password", &other, "");
  EXPECT_EQ(f.registry.GetString("token.password"), "kept");
  EXPECT_FALSE(f.registry.GetBool("token.cache"));
}

TEST(RegistryTest, UnboundKeyIsEmpty) {
  Fixture f;
  EXPECT_EQ(f.registry.GetString("token.nothing"), "");
  EXPECT_FALSE(f.registry.GetBool("token.nothing"));
}

}  // namespace
}  // namespace zeb::platform::config
