#include <windows.h>

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/keyring/keyring.h"

namespace zeb::platform::keyring {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Each test files its items under a schema of its own, and removes them at the end.
class CredentialManagerTest : public ::testing::Test {
 protected:
  CredentialManagerTest()
      : keyring_(KeyringOptions{
            .schema = "zeb-test." + std::to_string(GetCurrentProcessId()) + "." +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name(),
            .attribute_names = {"application", "identity", "kind"}}) {}
  ~CredentialManagerTest() override { (void)keyring_.Remove({}); }

  static Attributes Item(const std::string& identity, const std::string& kind = "password") {
    return {{"application", "zeb"}, {"identity", identity}, {"kind", kind}};
  }

  Keyring keyring_;
};

TEST_F(CredentialManagerTest, StoresReadsReplacesAndRemoves) {
  auto missing = keyring_.Lookup(Item("KEY_region-1"));
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE(keyring_.Store(Item("KEY_region-1"), "label", "first").ok());
  ASSERT_TRUE(keyring_.Store(Item("KEY_region-1"), "label", "s3cret\n\xc3\xa9").ok());
  auto read = keyring_.Lookup(Item("KEY_region-1"));
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->value_or("-"), "s3cret\n\xc3\xa9");

  auto removed = keyring_.Remove({{"identity", "KEY_region-1"}});
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_THAT(*removed, UnorderedElementsAre(Item("KEY_region-1")));
  auto gone = keyring_.Lookup(Item("KEY_region-1"));
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
  auto again = keyring_.Remove({{"identity", "KEY_region-1"}});
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

// Target names compare without regard to case, and "/", "=", "*" and "%" would otherwise end,
// split or widen a name: identities that differ only there are still separate items, and each
// removal reports exactly the items it took.
TEST_F(CredentialManagerTest, IdentitiesStaySeparate) {
  const std::string identities[] = {"Key_p", "key_p", "a/identity=b", "a", "a*", "50%_p", ""};
  for (const std::string& identity : identities) {
    ASSERT_TRUE(keyring_.Store(Item(identity), "label", "secret of " + identity).ok()) << identity;
  }
  ASSERT_TRUE(keyring_.Store(Item("a", "secret-access-key"), "label", "key of a").ok());
  for (const std::string& identity : identities) {
    auto read = keyring_.Lookup(Item(identity));
    ASSERT_TRUE(read.ok()) << identity;
    EXPECT_EQ(read->value_or("-"), "secret of " + identity);
  }
  auto removed = keyring_.Remove({{"application", "zeb"}, {"identity", "a"}});
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  EXPECT_THAT(*removed, UnorderedElementsAre(Item("a"), Item("a", "secret-access-key")));
  auto kept = keyring_.Lookup(Item("a*"));
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->value_or("-"), "secret of a*");
  auto rest = keyring_.Remove({});
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(rest->size(), std::size(identities) - 1);
}

TEST_F(CredentialManagerTest, SecretAboveTheLimitIsRefusedAndNothingIsStored) {
  auto at_limit = keyring_.Store(Item("id"), "label", std::string(2560, 'x'));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error().message();
  auto read = keyring_.Lookup(Item("id"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->value_or("").size(), 2560u);

  auto stored = keyring_.Store(Item("id"), "label", std::string(2561, 'y'));
  ASSERT_FALSE(stored.ok());
  EXPECT_THAT(stored.error().message(),
              HasSubstr("keeps secrets of at most 2560 bytes, and this one has 2561"));
  read = keyring_.Lookup(Item("id"));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->value_or(""), std::string(2560, 'x'));
}

TEST(CredentialManagerNameTest, NamesTheStore) {
  EXPECT_EQ(KeyringName(), "the Windows Credential Manager");
  EXPECT_TRUE(Reachable([](const std::string&) { return std::nullopt; }).ok());
}

}  // namespace
}  // namespace zeb::platform::keyring
