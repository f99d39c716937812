#include "pkg/token/cache.h"

#include <glog/logging.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/token/cache_internal.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

using platform::testing::At;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// What the fake getter is asked and what it answers; owned by the test, so it outlives the
// getter that the cache owns.
struct RemoteState {
  std::string userID = "dom_user_proj";
  std::string credentialID = "salt-1";
  std::vector<std::string> calls;
  int fetches = 0;
  // Unset: a new token "tok-<n>" on every fetch, with `expiry`.
  std::function<platform::base::Result<TokenPtr>()> fetch;
  platform::timeutil::Instant expiry = At("2024-01-31T23:00:00Z");
};

class fakeRemoteGetter : public RemoteTokenGetter {
 public:
  explicit fakeRemoteGetter(RemoteState* s) : s_(s) {}
  std::string CredentialID() const override {
    s_->calls.push_back("CredentialID");
    return s_->credentialID;
  }
  platform::base::Result<TokenPtr> GetToken() override {
    s_->calls.push_back("GetToken");
    ++s_->fetches;
    if (s_->fetch) return s_->fetch();
    return std::make_unique<Token>(Token{"tok-" + std::to_string(s_->fetches), s_->expiry});
  }
  std::string UserID() const override {
    s_->calls.push_back("UserID");
    return s_->userID;
  }

 private:
  RemoteState* s_;
};

constexpr char kMiss[] = "Cache failed, try to fetch token from IAM";
constexpr char kParseWarning[] = "Parse token from cache failed, try to fetch and overwrite";

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(root_.c_str(), 0750), 0);
    clock_.now = At("2024-01-31T12:00:00Z");
  }

  // A new cache per call, as every run of the program makes one.
  platform::base::Result<TokenPtr> Get() {
    cachedTokenImp cache(std::make_unique<fakeRemoteGetter>(&remote_), root_, clock_);
    return cache.GetToken();
  }
  std::string Get(const char* what) {
    auto t = Get();
    EXPECT_TRUE(t.ok()) << what << ": " << t.error().message();
    return t.ok() ? (*t)->Text : "";
  }
  std::optional<versionedToken> Validate(std::string_view data) {
    cachedTokenImp cache(std::make_unique<fakeRemoteGetter>(&remote_), root_, clock_);
    return cache.parseAndValidate(data);
  }
  void Reset() {
    remote_.calls.clear();
    logs_.Clear();
  }

  std::string IdentityDir() const { return root_ + "/" + remote_.userID; }
  std::string TokenFile() const { return IdentityDir() + "/token.json"; }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void Write(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    ASSERT_TRUE(out.good()) << path;
  }

  platform::testing::TempDir dir_;
  const std::string tmp_ = dir_.path();
  std::string root_ = tmp_ + "/cache";
  platform::testing::FakeClock clock_;
  RemoteState remote_;
  platform::testing::LogCapture logs_{4};
};

TEST_F(CacheTest, MissStoresThenHitServesWithoutFetching) {
  auto first = Get();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ((*first)->Text, "tok-1");
  EXPECT_THAT(remote_.calls, ElementsAre("UserID", "GetToken", "CredentialID"));
  EXPECT_THAT(logs_.Texts(), ElementsAre(kMiss));
  EXPECT_EQ(Mode(IdentityDir()), 0700u);
  EXPECT_EQ(Mode(TokenFile()), 0600u);

  Reset();
  clock_.now = clock_.now.AddSeconds(10 * 60);
  auto second = Get();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ((*second)->Text, "tok-1");
  EXPECT_EQ((*second)->ExpiredAt, remote_.expiry);
  EXPECT_THAT(remote_.calls, ElementsAre("UserID", "CredentialID"));
  EXPECT_THAT(logs_.Texts(), IsEmpty());
  EXPECT_EQ(remote_.fetches, 1);
}

TEST_F(CacheTest, ServedForThirtyMinutesFromTheRoundedUpdateTime) {
  struct Case {
    const char* name;
    const char* storedAt;
    const char* now;
    bool served;
    std::string expiredLine;  // logged when not served
    const char* expiry = "2024-01-31T23:00:00Z";
  } cases[] = {
      {"29 minutes old", "2024-01-31T12:00:00Z", "2024-01-31T12:29:00Z", true, ""},
      {"one second short of 30 minutes", "2024-01-31T12:00:00Z", "2024-01-31T12:29:59.999Z", true,
       ""},
      {"exactly 30 minutes old", "2024-01-31T12:00:00Z", "2024-01-31T12:30:00Z", false,
       "Cached token expired at 2024-01-31 12:30:00 +0000 UTC"},
      {"half a second rounds the update time up", "2024-01-31T12:00:00.5Z",
       "2024-01-31T12:30:00.9Z", true, ""},
      {"rounded up and then stale", "2024-01-31T12:00:00.5Z", "2024-01-31T12:30:01Z", false,
       "Cached token expired at 2024-01-31 12:30:01 +0000 UTC"},
      {"just under half a second rounds down", "2024-01-31T12:00:00.499999999Z",
       "2024-01-31T12:30:00Z", false, "Cached token expired at 2024-01-31 12:30:00 +0000 UTC"},
      {"a clock in another offset", "2024-01-31T20:00:00+08:00", "2024-01-31T12:30:00Z", false,
       "Cached token expired at 2024-01-31 12:30:00 +0000 UTC"},
      {"own expiry long past is still served", "2024-01-31T12:00:00Z", "2024-01-31T12:20:00Z", true,
       "", "2024-01-30T08:00:00Z"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.userID = "row" + std::to_string(row++);
    remote_.expiry = At(c.expiry);
    clock_.now = At(c.storedAt);
    std::string stored = Get(c.name);
    int fetches = remote_.fetches;

    Reset();
    clock_.now = At(c.now);
    auto again = Get();
    ASSERT_TRUE(again.ok()) << again.error().message();
    if (c.served) {
      EXPECT_EQ((*again)->Text, stored);
      EXPECT_EQ((*again)->ExpiredAt, remote_.expiry);
      EXPECT_EQ(remote_.fetches, fetches);
      EXPECT_THAT(logs_.Texts(), IsEmpty());
    } else {
      EXPECT_NE((*again)->Text, stored);
      EXPECT_EQ(remote_.fetches, fetches + 1);
      EXPECT_THAT(logs_.Texts(), ElementsAre(c.expiredLine, kMiss));
      EXPECT_THAT(Read(TokenFile()), HasSubstr((*again)->Text));
    }
  }
}

TEST_F(CacheTest, NewCredentialRefetchesAndOverwrites) {
  Get("first");
  ASSERT_EQ(chmod(TokenFile().c_str(), 0640), 0);
  std::string before = Read(TokenFile());
  auto old = decodeVersionedToken(before);
  ASSERT_TRUE(old.has_value());

  Reset();
  remote_.credentialID = "salt-2";
  auto t = Get();
  ASSERT_TRUE(t.ok()) << t.error().message();
  EXPECT_EQ((*t)->Text, "tok-2");
  EXPECT_THAT(remote_.calls, ElementsAre("UserID", "CredentialID", "GetToken", "CredentialID"));
  cachedToken withNewSalt = *old;
  withNewSalt.CredentialSalt = "salt-2";
  EXPECT_THAT(logs_.Texts(),
              ElementsAre("Token hash changed, expected: " + hashCachedToken(withNewSalt) +
                              ", actual: " + old->VersionHash,
                          kMiss));
  EXPECT_THAT(Read(TokenFile()), HasSubstr("\"tok-2\""));
  EXPECT_EQ(Mode(TokenFile()), 0640u) << "an existing file keeps its permission bits";

  EXPECT_EQ(Get("with the new credential"), "tok-2");
  EXPECT_EQ(remote_.fetches, 2);
}

TEST_F(CacheTest, ReadErrorsOtherThanMissingFailWithoutFetching) {
  struct Case {
    const char* name;
    std::function<void(const std::string& identityDir)> arrange;
    std::string want;  // after the token file's path
  } cases[] = {
      {"a directory in the token file's place",
       [](const std::string& dir) {
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
         ASSERT_EQ(mkdir((dir + "/token.json").c_str(), 0700), 0);
       },
       "read %s: is a directory"},
      {"a plain file in the identity directory's place",
       [](const std::string& dir) { Write(dir, "x"); }, "open %s: not a directory"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    remote_.userID = "row" + std::to_string(row++);
    c.arrange(IdentityDir());
    auto t = Get();
    ASSERT_FALSE(t.ok());
    std::string want = c.want;
    want.replace(want.find("%s"), 2, TokenFile());
    EXPECT_EQ(t.error().message(), want);
    EXPECT_THAT(remote_.calls, ElementsAre("UserID"));
    EXPECT_THAT(logs_.Texts(), IsEmpty());
  }
  EXPECT_EQ(remote_.fetches, 0);
}

TEST_F(CacheTest, UnusableContentIsRefetchedAndOverwritten) {
  versionedToken good;
  good.Text = "tok-0";
  good.ExpiredAt = At("2024-01-31T23:00:00Z");
  good.CredentialSalt = remote_.credentialID;
  good.UpdateTime = clock_.now;
  good.VersionHash = hashCachedToken(good);
  auto goodText = encodeVersionedToken(good);
  ASSERT_TRUE(goodText.ok());
  cachedToken empty;
  empty.CredentialSalt = remote_.credentialID;

  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> logs;
  } cases[] = {
      {"empty object fails the hash test",
       "{}",
       {"Token hash changed, expected: " + hashCachedToken(empty) + ", actual: ", kMiss}},
      {"empty file", "", {kParseWarning, kMiss}},
      {"truncated file", goodText->substr(0, goodText->size() / 2), {kParseWarning, kMiss}},
      {"not JSON", "token", {kParseWarning, kMiss}},
      {"not an object", "[\"tok-0\"]", {kParseWarning, kMiss}},
      {"member of the wrong type", R"({"Token":1})", {kParseWarning, kMiss}},
      {"instant that is not RFC 3339",
       R"({"ExpiredAt":"2024-01-31 23:00:00"})",
       {kParseWarning, kMiss}},
      {"other members are ignored", "{\"CredentialSalt\":\"x\"," + goodText->substr(1), {}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.userID = "row" + std::to_string(row++);
    ASSERT_EQ(mkdir(IdentityDir().c_str(), 0700), 0);
    Write(TokenFile(), c.content);
    Reset();
    int fetches = remote_.fetches;
    std::string got = Get(c.name);
    EXPECT_EQ(logs_.Texts(), c.logs);
    if (c.logs.empty()) {
      EXPECT_EQ(got, "tok-0");
      EXPECT_EQ(remote_.fetches, fetches);
    } else {
      EXPECT_EQ(remote_.fetches, fetches + 1);
      auto stored = Validate(Read(TokenFile()));
      ASSERT_TRUE(stored.has_value()) << "the file was not overwritten with a valid record";
      EXPECT_EQ(stored->Text, got);
    }
  }
}

TEST_F(CacheTest, IdentityDirThatCannotBeMadeStillGivesTheToken) {
  // Root may write anywhere, so a dangling symlink stands in for an unwritable cache root: the
  // token file reads as missing, and the directory cannot be made.
  ASSERT_EQ(symlink((tmp_ + "/gone/dir").c_str(), IdentityDir().c_str()), 0);
  for (const char* want : {"tok-1", "tok-2"}) {
    Reset();
    EXPECT_EQ(Get(want), want);
    EXPECT_THAT(remote_.calls, ElementsAre("UserID", "GetToken"));
    ASSERT_EQ(logs_.Lines().size(), 2u);
    EXPECT_EQ(logs_.Lines()[1].severity, google::GLOG_WARNING);
    EXPECT_EQ(logs_.Lines()[1].text,
              "Create token cache dir failed: mkdir " + IdentityDir() + ": file exists");
  }
  EXPECT_FALSE(Exists(tmp_ + "/gone"));
}

TEST_F(CacheTest, FetchFailuresLeaveTheFileAlone) {
  struct Case {
    const char* name;
    std::function<platform::base::Result<TokenPtr>()> fetch;
    std::string want;
  } cases[] = {
      {"getter error",
       [] { return platform::base::Result<TokenPtr>(platform::base::Error("iam said no")); },
       "iam said no"},
      {"getter gives no token", [] { return platform::base::Result<TokenPtr>(TokenPtr()); },
       "empty token"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool withFile : {true, false}) {
      remote_.userID = std::string(withFile ? "stale-" : "none-") + c.name;
      remote_.fetch = nullptr;
      clock_.now = At("2024-01-31T12:00:00Z");
      if (withFile) Get("store");
      std::string before = Read(TokenFile());

      clock_.now = At("2024-01-31T13:00:00Z");
      remote_.fetch = c.fetch;
      auto t = Get();
      ASSERT_FALSE(t.ok());
      EXPECT_EQ(t.error().message(), c.want);
      if (withFile) {
        EXPECT_EQ(Read(TokenFile()), before);
      } else {
        EXPECT_FALSE(Exists(IdentityDir()));
      }
    }
  }
}

TEST_F(CacheTest, FileHoldsFourMembersInOrderWithoutTheSalt) {
  remote_.credentialID = "pw:s3cr3t-Pass";
  remote_.fetch = [] {
    return std::make_unique<Token>(Token{"tok", At("2024-01-31T23:00:00.25+08:00")});
  };
  clock_.now = At("2024-01-31T20:00:00.7+08:00");
  Get("store");

  cachedToken record{
      {"tok", At("2024-01-31T23:00:00.25+08:00")}, "pw:s3cr3t-Pass", At("2024-01-31T12:00:01Z")};
  std::string hash = hashCachedToken(record);
  EXPECT_THAT(hash, MatchesRegex("[0-9a-f]{56}"));
  std::string file = Read(TokenFile());
  EXPECT_EQ(file, R"({"Token":"tok","ExpiredAt":"2024-01-31T23:00:00.25+08:00",)"
                  R"("updateTime":"2024-01-31T12:00:01Z","versionHash":")" +
                      hash + "\"}");
  EXPECT_THAT(file, ::testing::Not(HasSubstr("s3cr3t")));
}

TEST_F(CacheTest, TokensAndExpiriesSurviveTheFile) {
  struct Case {
    const char* name;
    std::string text;
    const char* expiry;
  } cases[] = {
      {"nanoseconds", "tok", "2024-01-31T12:00:00.123456789Z"},
      {"eight hours east", "tok", "2024-01-31T20:00:00+08:00"},
      {"fraction and a negative half-hour offset", "tok", "2024-01-31T06:29:59.5-05:30"},
      {"text that JSON escapes", "a\"b\\c\n\t\u00e9/\x01", "2024-01-31T12:00:00Z"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.userID = "row" + std::to_string(row++);
    const Token want{c.text, At(c.expiry)};
    remote_.fetch = [&] { return std::make_unique<Token>(want); };
    Get("store");
    int fetches = remote_.fetches;
    auto t = Get();
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(remote_.fetches, fetches) << "not served from the file";
    EXPECT_EQ((*t)->Text, want.Text);
    EXPECT_EQ((*t)->ExpiredAt, want.ExpiredAt);
  }
}

TEST_F(CacheTest, UnencodableTokenIsReturnedButNotStored) {
  struct Case {
    const char* name;
    Token token;
    std::string warning;
  } cases[] = {
      {"expiry in year 10000",
       {"tok", platform::timeutil::Instant::FromUnix(253402300800)},
       "Marshal cached token failed: Time.MarshalJSON: year outside of range [0,9999]"},
      {"token text that is not UTF-8",
       {"to\xff\xfek", At("2024-01-31T23:00:00Z")},
       "Marshal cached token failed: json: token text is not valid UTF-8"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.userID = "row" + std::to_string(row++);
    remote_.fetch = [&] { return std::make_unique<Token>(c.token); };
    for (int run = 1; run <= 2; ++run) {
      Reset();
      int fetches = remote_.fetches;
      EXPECT_EQ(Get(c.name), c.token.Text);
      EXPECT_EQ(remote_.fetches, fetches + 1);
      ASSERT_EQ(logs_.Lines().size(), 2u);
      EXPECT_EQ(logs_.Lines()[1].severity, google::GLOG_WARNING);
      EXPECT_EQ(logs_.Lines()[1].text, c.warning);
      EXPECT_FALSE(Exists(TokenFile()));
    }
  }
}

TEST_F(CacheTest, IdentityStaysOneDirectoryUnderTheRoot) {
  root_ = tmp_ + "/nest/cache";
  ASSERT_EQ(mkdir((tmp_ + "/nest").c_str(), 0750), 0);
  ASSERT_EQ(mkdir(root_.c_str(), 0750), 0);
  remote_.userID = "../../escape";
  Get("store");
  EXPECT_TRUE(Exists(root_ + "/..%2F..%2Fescape/token.json"));
  EXPECT_FALSE(Exists(tmp_ + "/escape"));
  EXPECT_FALSE(Exists(tmp_ + "/nest/escape"));
  EXPECT_EQ(Get("hit"), "tok-1");
}

TEST(EncodePathElementTest, SafeAndDistinct) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"dom_user_proj", "dom_user_proj"},
      {"Dom.User-1 proj@r1", "Dom.User-1 proj@r1"},
      {"\u540d\u524d", "\u540d\u524d"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {"a/b", "a%2Fb"},
      {"a%2Fb", "a%252Fb"},
      {"%", "%25"},
      {"%2E", "%252E"},
      {"../x", "..%2Fx"},
      {"/", "%2F"},
      {std::string("a\0b", 3), "a%00b"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"", "%"},
  };
  std::set<std::string> outputs;
  for (const auto& c : cases) {
    std::string got = encodePathElement(c.in);
    EXPECT_EQ(got, c.want) << c.in;
    EXPECT_EQ(got.find_first_of(std::string("/\0", 2)), std::string::npos) << c.in;
    EXPECT_TRUE(outputs.insert(got).second) << "two identities share " << got;
  }
}

TEST(HashCachedTokenTest, RecordsThatDifferHashApart) {
  const platform::timeutil::Instant t = At("2024-01-31T12:00:00Z");
  platform::timeutil::Instant tNano = t;
  tNano.nanos = 1;
  struct Case {
    const char* name;
    cachedToken a, b;
  } cases[] = {
      {"text boundary moved into the salt", {{"ab", t}, "c", t}, {{"a", t}, "bc", t}},
      {"length-like text", {{"1:a", t}, "", t}, {{"1", t}, ":a", t}},
      {"salt boundary moved into the update time",
       {{"x", t}, "s1", platform::timeutil::Instant::FromUnix(2)},
       {{"x", t}, "s", platform::timeutil::Instant::FromUnix(12)}},
      {"same moment in another offset",
       {{"x", t}, "s", t},
       {{"x", At("2024-01-31T20:00:00+08:00")}, "s", t}},
      {"nanoseconds", {{"x", t}, "s", t}, {{"x", t}, "s", tNano}},
      {"expiry and update time swapped",
       {{"x", t}, "s", t.AddSeconds(1)},
       {{"x", t.AddSeconds(1)}, "s", t}},
  };
  for (const auto& c : cases) {
    EXPECT_NE(hashCachedToken(c.a), hashCachedToken(c.b)) << c.name;
    EXPECT_THAT(hashCachedToken(c.a), MatchesRegex("[0-9a-f]{56}")) << c.name;
  }
}

}  // namespace
}  // namespace zeb::pkg::token
