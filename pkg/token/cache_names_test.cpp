// The names of the cache's identity folders, on every system: one folder per identity whatever
// the system's file names can hold or tell apart.
#include <memory>
#include <set>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/token/cache.h"
#include "pkg/token/cache_internal.h"
#include "pkg/token/failure.h"
#include "platform/base/strings.h"
#include "platform/os/file.h"
#include "platform/os/path.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

using platform::testing::At;

#ifdef _WIN32
// Windows: file names ignore case, and some bytes and names are not ordinary names.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// What two names are on this system: one file when they are equal, on Windows whatever their
// case. The encoded names are ASCII there, so ASCII folding is the system's.
std::string SameFileKey(const std::string& name) {
  return kWindows ? platform::base::ToLowerAscii(name) : name;
}

TEST(EncodePathElementTest, SafeAndDistinct) {
  struct Case {
    std::string in, posix;
    std::string windows = posix;
  } cases[] = {
      {"dom_user_proj", "dom_user_proj"},
      {"Dom.User-1 proj@r1", "Dom.User-1 proj@r1", "%44om.%55ser-1 proj@r1"},
      // Names that differ only in case.
      {"AKID__proj", "AKID__proj", "%41%4B%49%44__proj"},
      {"Akid__proj", "Akid__proj", "%41kid__proj"},
      {"akid__proj", "akid__proj"},
      {"\xc3\x89", "\xc3\x89", "%C3%89"},  // capital E with acute
      {"\xc3\xa9", "\xc3\xa9", "%C3%A9"},  // small e with acute
      {"\u540d\u524d", "\u540d\u524d", "%E5%90%8D%E5%89%8D"},
      {"\xff", "\xff", "%FF"},  // not UTF-8, which Windows would turn into no name
      {"...", "...", "%2E.%2E"},
      {".hidden", ".hidden"},
      {"a/b", "a%2Fb"},
      {"a%2Fb", "a%252Fb", "a%252%46b"},
      {"%", "%25"},
      {"%2E", "%252E", "%252%45"},
      {"%2e", "%252e"},
      {"../x", "..%2Fx"},
      {"/", "%2F"},
      {std::string("a\0b", 3), "a%00b"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"", "%"},
      // What only Windows cannot hold, or takes for a device.
      {"a:b\\c", "a:b\\c", "a%3Ab%5Cc"},
      {"CON", "CON", "%43%4F%4E"},
      {"con", "con", "%63o%6E"},
      {"nul.txt", "nul.txt", "%6Eul.tx%74"},
      {"x.", "x.", "%78%2E"},
      {"x ", "x ", "%78%20"},
  };
  std::set<std::string> outputs;
  for (const auto& c : cases) {
    std::string got = EncodePathElement(c.in);
    EXPECT_EQ(got, kWindows ? c.windows : c.posix) << c.in;
    EXPECT_EQ(got.find_first_of(platform::os::FileNameForbidden()), std::string::npos) << c.in;
    EXPECT_TRUE(outputs.insert(SameFileKey(got)).second) << "two identities share " << got;
  }
  // Too long for one name: shortened, still distinct, still recognisable.
  const std::string a(300, 'a');
  const std::string b = std::string(299, 'a') + "b";
  for (const std::string& in :
       {a, b, a + "%/", std::string(299, 'a') + "B", std::string(300, 'A')}) {
    std::string got = EncodePathElement(in);
    EXPECT_LE(got.size(), 255u);
    EXPECT_TRUE(got.starts_with(EncodePathElement(in.substr(0, 50)))) << got;
    EXPECT_EQ(got.find('/'), std::string::npos);
    EXPECT_TRUE(outputs.insert(SameFileKey(got)).second) << "two identities share " << got;
  }
  EXPECT_EQ(EncodePathElement(std::string(255, 'a')), std::string(255, 'a'));
}

// Answers with a token of its own, or IAM's refusal of the credentials; counts its fetches.
class AccountSource : public TokenSource {
 public:
  AccountSource(std::string token, bool rejected, int* fetches)
      : token_(std::move(token)), rejected_(rejected), fetches_(fetches) {}
  platform::base::Result<Token> GetToken() override {
    ++*fetches_;
    if (rejected_) return Rejection("Authentication failed", "");
    return Token{token_, At("2024-01-31T23:00:00Z")};
  }

 private:
  std::string token_;
  bool rejected_;
  int* fetches_;
};

// Identities whose names differ only in case, each with a secret of its own, on the real file
// system: where its names ignore case, a shared folder would make each success overwrite the
// other's token and forget the other's rejection.
TEST(CacheFolderTest, IdentitiesDifferingInCaseKeepTheirOwnTokensAndFailures) {
  platform::testing::TempDir dir;
  const std::string root = dir.Join("cache");
  ASSERT_TRUE(platform::os::RealFileSystem().Mkdir(root, 0700).ok());
  platform::testing::FakeClock clock(At("2024-01-31T12:00:00Z"));
  struct Account {
    Identity identity;
    bool rejected;
    int fetches = 0;
  } accounts[] = {
      {{"akid__proj", "akid_secret-1", "scope"}, true},
      {{"AKID__proj", "AKID_secret-2", "scope"}, false},
      {{"Akid__proj", "Akid_secret-3", "scope"}, false},
  };
  auto run = [&](Account& account) {
    CachedTokenSource cache(std::make_unique<AccountSource>("token of " + account.identity.user_id,
                                                            account.rejected, &account.fetches),
                            account.identity, root, clock, FetchBounds{},
                            platform::os::RealFileSystem(), [] { return std::string("100 1"); });
    platform::base::Status prepared = cache.PrepareRoot();
    EXPECT_TRUE(prepared.ok()) << prepared.error().message();
    return cache.GetToken();
  };
  for (int round = 0; round < 2; ++round) {
    for (Account& account : accounts) {
      SCOPED_TRACE(account.identity.user_id + ", round " + std::to_string(round));
      auto got = run(account);
      if (account.rejected) {
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(got.error().Is(platform::base::Error::Code::kUnauthenticated));
      } else {
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(got->text, "token of " + account.identity.user_id);
      }
      EXPECT_EQ(account.fetches, 1) << "a token or a rejection of another identity's was lost";
    }
    clock.now = clock.now.AddSeconds(60);
  }
}

}  // namespace
}  // namespace zeb::pkg::token
