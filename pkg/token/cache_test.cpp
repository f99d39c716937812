#include "pkg/token/cache.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/token/cache_internal.h"
#include "pkg/token/failure.h"
#include "platform/os/file_lock.h"
#include "platform/os/os.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

using platform::os::Dir;
using platform::testing::At;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// What the fake remote answers and how often it was asked; owned by the test, so it outlives
// the source that the cache owns.
struct RemoteState {
  // Get() reads these three anew on each call to build the Identity, so a test changes who is
  // asking simply by assigning to them between calls.
  std::string user_id = "dom_user_proj";
  std::string credential_id = "salt-1";
  std::string scope = "scope-1";
  // Counts failed fetches too, and is not set back by Reset(), so tests compare it with a value
  // taken just before the call.
  int fetches = 0;
  // Unset: a new token "tok-<n>" on every fetch, with `expiry`.
  std::function<platform::base::Result<Token>()> fetch;
  // Eleven hours past the fixture's starting clock, so the 30-minute rule decides unless a test
  // sets a nearer expiry.
  platform::timeutil::Instant expiry = At("2024-01-31T23:00:00Z");
};

// Holds a borrowed pointer, because the cache owns this object and destroys it when Get() returns,
// while the count has to live on into the next run.
class FakeRemote : public TokenSource {
 public:
  explicit FakeRemote(RemoteState* s) : s_(s) {}
  platform::base::Result<Token> GetToken() override {
    // Counted before the hook runs, so a fetch that fails still counts, and the first default
    // token is "tok-1".
    ++s_->fetches;
    if (s_->fetch) return s_->fetch();
    return Token{"tok-" + std::to_string(s_->fetches), s_->expiry};
  }

 private:
  RemoteState* s_;
};

// Tests compare whole log lines in order, so a change of wording or an extra line in the cache
// shows up as a failure here.
constexpr char kMiss[] = "Cache failed, try to fetch token from IAM";
constexpr char kParseWarning[] = "Parse token from cache failed, try to fetch and overwrite";

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With 0750 the group may read the root but not write to it, which the cache accepts;
    // DirectoriesOthersControlAreNotUsed covers the modes it refuses.
    ASSERT_EQ(mkdir(root_.c_str(), 0750), 0);
    clock_.now = At("2024-01-31T12:00:00Z");
  }

  // A new cache per call, as every run of the program makes one.
  platform::base::Result<Token> Get() {
    CachedTokenSource cache(std::make_unique<FakeRemote>(&remote_),
                            Identity{remote_.user_id, remote_.credential_id, remote_.scope}, root_,
                            clock_, bounds_, fs_, [this] { return caller_; });
    cache.SetRenewal(renewal_);
    if (platform::base::Status prepared = cache.PrepareRoot(); !prepared.ok()) {
      return prepared.error();
    }
    return cache.GetToken();
  }
  std::string Get(const char* what) {
    auto t = Get();
    EXPECT_TRUE(t.ok()) << what << ": " << t.error().message();
    return t.ok() ? t->text : "";
  }
  std::optional<VersionedToken> Validate(std::string_view data) {
    return ValidateCachedToken(
        data, Identity{remote_.user_id, remote_.credential_id, remote_.scope}, clock_.now);
  }
  void Reset() { logs_.Clear(); }
  // A record as a run with the current credentials stores it now.
  VersionedToken Record(std::string text) const {
    VersionedToken r;
    r.text = std::move(text);
    r.expires_at = At("2024-01-31T23:00:00Z");
    r.credential_salt = remote_.credential_id;
    r.scope = remote_.scope;
    r.update_time = clock_.now;
    r.version_hash = HashCachedToken(r);
    return r;
  }

  std::string IdentityDir() const { return root_ + "/" + EncodePathElement(remote_.user_id); }
  std::string TokenFile() const { return IdentityDir() + "/token.json"; }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
  }
  static bool IsRegular(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static std::vector<std::string> Listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  static void Write(const std::string& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    ASSERT_TRUE(out.good()) << path;
  }

  platform::testing::TempDir dir_;
  const std::string tmp_ = dir_.Path();
  std::string root_ = tmp_ + "/cache";
  platform::testing::FakeClock clock_;
  RemoteState remote_;
  platform::testing::LogCapture logs_{4};
  FetchBounds bounds_{std::chrono::milliseconds(5000), std::chrono::milliseconds(100)};
  platform::testing::FaultyFileSystem fs_;
  std::string caller_ = "100 1";  // the process that runs the program, as ThisRunsCaller gives it
  Renewal renewal_ = Renewal::kNever;
};

TEST_F(CacheTest, MissStoresThenHitServesWithoutFetching) {
  auto first = Get();
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->text, "tok-1");
  EXPECT_EQ(remote_.fetches, 1);
  EXPECT_THAT(logs_.Texts(), ElementsAre(kMiss));
  EXPECT_EQ(Mode(IdentityDir()), 0700u);
  EXPECT_EQ(Mode(TokenFile()), 0600u);

  Reset();
  clock_.now = clock_.now.AddSeconds(10 * 60);
  const size_t calls_before = fs_.Calls().size();
  auto second = Get();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(second->text, "tok-1");
  EXPECT_EQ(second->expires_at, remote_.expiry);
  EXPECT_THAT(logs_.Texts(), IsEmpty());
  EXPECT_EQ(remote_.fetches, 1);
  // kubectl runs a hit before every command: two directory checks and one read (which gives less
  // than it asked for, so none follows), no lock.
  EXPECT_THAT(std::vector<std::string>(fs_.Calls().begin() + calls_before, fs_.Calls().end()),
              ElementsAre("stat " + root_, "stat " + IdentityDir(), "open " + TokenFile(),
                          "stat " + TokenFile(), "read " + TokenFile()));
}

TEST_F(CacheTest, ServedForThirtyMinutesFromTheRoundedUpdateTimeWhileAMinuteOfItsOwnRemains) {
  struct Case {
    const char* name;
    const char* stored_at;
    const char* now;
    bool served;
    std::string expired_line;  // logged when not served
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
      // A dead token, or one that dies within the client's command, would earn it a 401.
      {"own expiry passed", "2024-01-31T12:00:00Z", "2024-01-31T12:20:00Z", false,
       "Cached token expires at 2024-01-31 12:10:00 +0000 UTC, in less than 60 seconds",
       "2024-01-31T12:10:00Z"},
      {"own expiry passed, in its own offset", "2024-01-31T12:00:00Z", "2024-01-31T12:20:00Z",
       false, "Cached token expires at 2024-01-31 20:10:00 +0800 +0800, in less than 60 seconds",
       "2024-01-31T20:10:00+08:00"},
      {"20 seconds left", "2024-01-31T12:00:00Z", "2024-01-31T12:09:40Z", false,
       "Cached token expires at 2024-01-31 12:10:00 +0000 UTC, in less than 60 seconds",
       "2024-01-31T12:10:00Z"},
      {"just under a minute left", "2024-01-31T12:00:00Z", "2024-01-31T12:09:00.001Z", false,
       "Cached token expires at 2024-01-31 12:10:00 +0000 UTC, in less than 60 seconds",
       "2024-01-31T12:10:00Z"},
      {"a minute left", "2024-01-31T12:00:00Z", "2024-01-31T12:09:00Z", true, "",
       "2024-01-31T12:10:00Z"},
      {"a minute left, in its own offset", "2024-01-31T12:00:00Z", "2024-01-31T12:09:00Z", true, "",
       "2024-01-31T20:10:00+08:00"},
      {"unknown expiry keeps the 30 minutes", "2024-01-31T12:00:00Z", "2024-01-31T12:29:00Z", true,
       "", "0001-01-01T00:00:00Z"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = "row" + std::to_string(row++);
    remote_.expiry = At(c.expiry);
    clock_.now = At(c.stored_at);
    std::string stored = Get(c.name);
    int fetches = remote_.fetches;

    Reset();
    clock_.now = At(c.now);
    auto again = Get();
    ASSERT_TRUE(again.ok()) << again.error().message();
    if (c.served) {
      EXPECT_EQ(again->text, stored);
      EXPECT_EQ(again->expires_at, remote_.expiry);
      EXPECT_EQ(remote_.fetches, fetches);
      EXPECT_THAT(logs_.Texts(), IsEmpty());
    } else {
      EXPECT_NE(again->text, stored);
      EXPECT_EQ(remote_.fetches, fetches + 1);
      EXPECT_THAT(logs_.Texts(), ElementsAre(c.expired_line, kMiss));
      EXPECT_THAT(platform::testing::ReadFileText(TokenFile()), HasSubstr(again->text));
    }
  }
}

// Another password or secret key, or another endpoint, method, account or project for the same
// directory: the stored token fails the hash test and is fetched and replaced.
TEST_F(CacheTest, NewCredentialOrScopeRefetchesAndOverwritesPrivately) {
  struct Case {
    const char* name;
    std::string RemoteState::*changed;
  } cases[] = {
      {"new credential", &RemoteState::credential_id},
      {"new scope", &RemoteState::scope},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = c.name;
    const int fetches = remote_.fetches;
    std::string first = Get("first");
    ASSERT_EQ(chmod(TokenFile().c_str(), 0644), 0);
    auto old = DecodeVersionedToken(platform::testing::ReadFileText(TokenFile()));
    ASSERT_TRUE(old.has_value());

    Reset();
    remote_.*c.changed += "-changed";
    auto t = Get();
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_NE(t->text, first);
    CachedToken rehashed = *old;
    rehashed.credential_salt = remote_.credential_id;
    rehashed.scope = remote_.scope;
    EXPECT_THAT(logs_.Texts(),
                ElementsAre("Token hash changed, expected: " + HashCachedToken(rehashed) +
                                ", actual: " + old->version_hash,
                            kMiss));
    EXPECT_THAT(platform::testing::ReadFileText(TokenFile()), HasSubstr("\"" + t->text + "\""));
    EXPECT_EQ(Mode(TokenFile()), 0600u) << "the replaced file kept a mode others may read";

    EXPECT_EQ(Get("with the new value"), t->text);
    EXPECT_EQ(remote_.fetches, fetches + 2);
  }
}

// A token file that is there but cannot be read is an error of its own: the getter is not asked,
// so a broken disk does not turn every run into a request to IAM.
TEST_F(CacheTest, UnreadableTokenFileFailsWithoutFetching) {
  using Op = platform::os::FileSystem::Op;
  struct Case {
    const char* name;
    Op op;
    platform::os::FileError err;
    std::string call, reason;
  } cases[] = {
      {"no permission", Op::kOpen, platform::os::FileError::kPermission, "open",
       "permission denied"},
      {"input/output error", Op::kRead, platform::os::FileError::kIo, "read", "input/output error"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = "row" + std::to_string(row++);
    Get("store");
    fs_.Fail(c.op, TokenFile(), c.err);
    int fetches = remote_.fetches;
    auto t = Get();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), c.call + " " + TokenFile() + ": " + c.reason);
    EXPECT_EQ(remote_.fetches, fetches);
  }
}

TEST_F(CacheTest, OnlySmallRegularFilesAreReadAndLinksAreReplacedNotFollowed) {
  const std::string outside = tmp_ + "/notes.txt";
  struct Case {
    const char* name;
    std::function<void(const std::string& token_file, const std::string& valid_record)> arrange;
    bool stored;  // a regular 0600 token file afterwards
  } cases[] = {
      {"a symbolic link to a valid record",
       [&](const std::string& f, const std::string& valid) {
         Write(outside, valid);
         ASSERT_EQ(symlink(outside.c_str(), f.c_str()), 0);
       },
       true},
      {"a dangling symbolic link",
       [&](const std::string& f, const std::string&) {
         ASSERT_EQ(symlink((tmp_ + "/planted").c_str(), f.c_str()), 0);
       },
       true},
      {"a FIFO, which would block a reader",
       [](const std::string& f, const std::string&) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
       true},
      {"a valid record padded past the size limit",
       [](const std::string& f, const std::string& valid) {
         Write(f, valid + std::string(kMaxTokenFileBytes, ' '));
       },
       true},
      {"a directory",
       [](const std::string& f, const std::string&) { ASSERT_EQ(mkdir(f.c_str(), 0700), 0); },
       false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = "row" + std::to_string(row++);
    remote_.fetch = [] { return Token{"planted", At("2024-01-31T23:00:00Z")}; };
    Get("store a valid record");
    std::string valid = platform::testing::ReadFileText(TokenFile());
    ASSERT_EQ(unlink(TokenFile().c_str()), 0);
    remote_.fetch = nullptr;
    c.arrange(TokenFile(), valid);
    const std::string outside_before = platform::testing::ReadFileText(outside);

    Reset();
    int fetches = remote_.fetches;
    std::string got = Get(c.name);
    EXPECT_NE(got, "planted");
    EXPECT_EQ(remote_.fetches, fetches + 1);
    EXPECT_EQ(platform::testing::ReadFileText(outside), outside_before)
        << "written through the link";
    EXPECT_FALSE(Exists(tmp_ + "/planted"));
    ASSERT_FALSE(logs_.Lines().empty());
    EXPECT_EQ(logs_.Lines()[0].severity, platform::log::kWarning);
    EXPECT_THAT(logs_.Lines()[0].text, HasSubstr(TokenFile()));
    if (c.stored) {
      EXPECT_TRUE(IsRegular(TokenFile()));
      EXPECT_EQ(Mode(TokenFile()), 0600u);
      EXPECT_EQ(Get("served from the new file"), got);
    }
  }
}

TEST_F(CacheTest, DirectoriesOthersControlAreNotUsed) {
  struct Case {
    const char* name;
    bool root;  // the cache root rather than the identity directory
    std::function<void(const std::string& dir)> arrange;
    bool needs_root = false;
  } cases[] = {
      {"identity directory others may write", false,
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0777), 0); }},
      {"identity directory the group may write", false,
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 0770), 0); }},
      {"identity directory of another user", false,
       [](const std::string& d) { ASSERT_EQ(chown(d.c_str(), 4242, 4242), 0); }, true},
      {"cache root others may write", true,
       [](const std::string& d) { ASSERT_EQ(chmod(d.c_str(), 01777), 0); }},
      {"a plain file in the identity directory's place", false,
       [](const std::string& d) {
         ASSERT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
         Write(d, "x");
       }},
      {"a symbolic link in the identity directory's place", false,
       [this](const std::string& d) {
         ASSERT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
         ASSERT_EQ(symlink((tmp_ + "/gone/dir").c_str(), d.c_str()), 0);
       }},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && geteuid() != 0) continue;  // only root can give a directory away
    remote_.user_id = "row" + std::to_string(row++);
    Get("store");
    const std::string dir = c.root ? root_ : IdentityDir();
    c.arrange(dir);

    for (int run = 0; run < 2; ++run) {
      Reset();
      int fetches = remote_.fetches;
      std::string got = Get(c.name);
      EXPECT_EQ(got, "tok-" + std::to_string(fetches + 1)) << "not fetched anew";
      ASSERT_EQ(logs_.Lines().size(), 1u);
      EXPECT_EQ(logs_.Lines()[0].severity, platform::log::kWarning);
      EXPECT_EQ(logs_.Lines()[0].text,
                "Not using the token cache: " + dir +
                    " is not a directory of this user that only this user may write");
      if (IsRegular(TokenFile())) {
        EXPECT_THAT(platform::testing::ReadFileText(TokenFile()), Not(HasSubstr(got)))
            << "stored in an unsafe place";
      }
    }
    if (c.root) {
      ASSERT_EQ(chmod(root_.c_str(), 0750), 0);
    }
  }
  EXPECT_FALSE(Exists(tmp_ + "/gone"));
}

TEST_F(CacheTest, UnusableContentIsRefetchedAndOverwritten) {
  const VersionedToken good = Record("tok-0");
  auto good_text = EncodeVersionedToken(good);
  ASSERT_TRUE(good_text.ok());
  // Records whose hash matches but whose token a header cannot carry.
  const VersionedToken control = Record("tok\r\n");
  const VersionedToken empty = Record("");
  CachedToken unhashed;
  unhashed.credential_salt = remote_.credential_id;
  unhashed.scope = remote_.scope;

  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> logs;
  } cases[] = {
      {"empty object fails the hash test",
       "{}",
       {"Token hash changed, expected: " + HashCachedToken(unhashed) + ", actual: ", kMiss}},
      {"empty file", "", {kParseWarning, kMiss}},
      {"truncated file", good_text->substr(0, good_text->size() / 2), {kParseWarning, kMiss}},
      {"not JSON", "token", {kParseWarning, kMiss}},
      {"not an object", "[\"tok-0\"]", {kParseWarning, kMiss}},
      {"member of the wrong type", R"({"Token":1})", {kParseWarning, kMiss}},
      {"instant that is not RFC 3339",
       R"({"ExpiredAt":"2024-01-31 23:00:00"})",
       {kParseWarning, kMiss}},
      {"token with control characters", *EncodeVersionedToken(control), {kParseWarning, kMiss}},
      {"empty token", *EncodeVersionedToken(empty), {kParseWarning, kMiss}},
      {"other members are ignored", "{\"CredentialSalt\":\"x\"," + good_text->substr(1), {}},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = "row" + std::to_string(row++);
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
      auto stored = Validate(platform::testing::ReadFileText(TokenFile()));
      ASSERT_TRUE(stored.has_value()) << "the file was not overwritten with a valid record";
      EXPECT_EQ(stored->text, got);
    }
  }
}

// Once the getter has a token, trouble with the disk costs only the cache: the token is returned
// and the warning names the failed call. Whatever was stored stays, and no temporary file is left.
TEST_F(CacheTest, StoreFailuresStillGiveTheToken) {
  using Op = platform::os::FileSystem::Op;
  struct Case {
    const char* name;
    bool stored_before;
    Op op;
    platform::os::FileError err;
    std::string warning;  // after the path the call failed on
  } cases[] = {
      {"identity directory that may not be made", false, Op::kMkdir,
       platform::os::FileError::kPermission, ": permission denied"},
      {"read-only cache root", false, Op::kMkdir, platform::os::FileError::kReadOnly,
       ": read-only file system"},
      {"full disk", true, Op::kWrite, platform::os::FileError::kNoSpace,
       ": no space left on device"},
      {"input/output error on the rename", true, Op::kRename, platform::os::FileError::kIo,
       ": input/output error"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = "row" + std::to_string(row++);
    clock_.now = At("2024-01-31T12:00:00Z");
    if (c.stored_before) Get("store");
    const std::string before = platform::testing::ReadFileText(TokenFile());
    fs_.Fail(c.op, c.op == Op::kMkdir ? IdentityDir() : TokenFile(), c.err);
    clock_.now = At("2024-01-31T13:00:00Z");
    for (int run = 1; run <= 2; ++run) {
      Reset();
      int fetches = remote_.fetches;
      EXPECT_EQ(Get(c.name), "tok-" + std::to_string(fetches + 1)) << "run " << run;
      ASSERT_FALSE(logs_.Lines().empty());
      EXPECT_EQ(logs_.Lines().back().severity, platform::log::kWarning);
      const std::string call = c.op == Op::kMkdir   ? "Create token cache dir failed: mkdir "
                               : c.op == Op::kWrite ? "Store cached token failed: write "
                                                    : "Store cached token failed: rename ";
      EXPECT_EQ(logs_.Lines().back().text,
                call + (c.op == Op::kMkdir ? IdentityDir() : TokenFile()) + c.warning);
    }
    EXPECT_EQ(platform::testing::ReadFileText(TokenFile()), before);
    if (c.stored_before) {
      EXPECT_THAT(Listing(IdentityDir()), ElementsAre("token.json", "token.lock"));
    } else {
      EXPECT_FALSE(Exists(IdentityDir()));
    }
  }
}

TEST_F(CacheTest, FetchFailuresLeaveTheFileAlone) {
  for (bool with_file : {true, false}) {
    SCOPED_TRACE(with_file);
    remote_.user_id = with_file ? "stale" : "none";
    remote_.fetch = nullptr;
    clock_.now = At("2024-01-31T12:00:00Z");
    if (with_file) Get("store");
    std::string before = platform::testing::ReadFileText(TokenFile());

    clock_.now = At("2024-01-31T13:00:00Z");
    remote_.fetch = [] {
      return platform::base::Result<Token>(platform::base::Error("iam said no"));
    };
    auto t = Get();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), "iam said no");
    if (with_file) {
      EXPECT_EQ(platform::testing::ReadFileText(TokenFile()), before);
    } else {
      EXPECT_FALSE(Exists(TokenFile()));
    }
  }
}

TEST_F(CacheTest, RejectedCredentialsAreNotSentAgainWithinTheWindow) {
  remote_.fetch = [] {
    return platform::base::Result<Token>(
        Rejection("Authentication failed", R"({"error":{"message":"The account is locked."}})"));
  };
  const std::string failure_file = IdentityDir() + "/failure.json";
  const std::string note =
      "IAM rejected these credentials at 2024-01-31T12:00:00Z: The account is locked.; they are "
      "not sent again before 2024-01-31T12:15:00Z unless they change (to try at once, remove " +
      failure_file + ")";
  auto first = Get();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "Authentication failed");
  EXPECT_THAT(first.error().Notes(), ElementsAre(note));
  EXPECT_EQ(Mode(failure_file), 0600u);
  EXPECT_THAT(platform::testing::ReadFileText(failure_file), Not(HasSubstr(remote_.credential_id)));

  // The further runs of the same kubectl command repeat only the message; every other caller
  // (the next command, a poller) is told why once. None asks IAM.
  struct Run {
    int64_t later;
    std::string caller;
    bool told;
  } runs[] = {
      {0, "100 1", false},  {1, "100 1", false},          {2, "200 5", true},
      {60, "200 5", false}, {15 * 60 - 1, "300 9", true}, {15 * 60 - 1, "", true},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.later);
    SCOPED_TRACE(r.caller);
    clock_.now = At("2024-01-31T12:00:00Z").AddSeconds(r.later);
    caller_ = r.caller;
    auto again = Get();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), "Authentication failed");
    EXPECT_TRUE(again.error().Is(platform::base::Error::Code::kUnauthenticated));
    if (r.told) {
      EXPECT_THAT(again.error().Notes(), ElementsAre(note));
    } else {
      EXPECT_THAT(again.error().Notes(), IsEmpty());
    }
    EXPECT_EQ(remote_.fetches, 1);
  }
  // The window's end, a changed secret and another scope are each asked at once.
  struct Case {
    const char* name;
    int64_t after;
    std::string credential_id, scope;
  } cases[] = {
      {"window over", 15 * 60, "salt-1", "scope-1"},
      {"secret changed", 0, "salt-2", "scope-1"},
      {"scope changed", 0, "salt-1", "scope-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs_.ReplaceFile(failure_file,
                                EncodeFailure({At("2024-01-31T12:00:00Z"),
                                               true,
                                               CredentialDigest(Identity{"", "salt-1", "scope-1"}),
                                               "Authentication failed",
                                               {}}),
                                PrivateReplace())
                    .ok());
    clock_.now = At("2024-01-31T12:00:00Z").AddSeconds(c.after);
    remote_.credential_id = c.credential_id;
    remote_.scope = c.scope;
    const int fetches = remote_.fetches;
    EXPECT_FALSE(Get().ok());
    EXPECT_EQ(remote_.fetches, fetches + 1);
  }

  // A success forgets the rejection.
  remote_.fetch = nullptr;
  clock_.now = clock_.now.AddSeconds(kRejectionWindowSeconds);
  Get("accepted");
  EXPECT_FALSE(Exists(failure_file));
}

// kubectl runs its plugin again in the same process after a 401: the token it comes back with was
// refused (revoked), and is renewed, once a minute at most whoever asks; a run by hand, a new
// client process and --refresh are served as they were.
TEST_F(CacheTest, ATokenTheClientComesBackWithIsRenewedAtMostOnceAMinute) {
  constexpr auto kClient = Renewal::kWhenRefused;
  constexpr auto kByHand = Renewal::kNever;
  struct Run {
    const char* name;
    int64_t at;  // seconds after the first run
    std::string caller;
    Renewal renewal;
    std::string want;   // the token, or the error's message
    int fetches;        // in all, after the run
    bool told = false;  // that the token is not renewed again so soon
    bool rejecting = false;
  } runs[] = {
      {"a client's first run fetches", 0, "100 1", kClient, "tok-1", 1},
      {"the same client again: refused, renewed", 1, "100 1", kClient, "tok-2", 2},
      {"a new client is served", 2, "200 5", kClient, "tok-2", 2},
      {"refused again within the minute: served as it is", 10, "200 5", kClient, "tok-2", 2, true},
      {"another client, within the minute", 20, "30000 99999", kClient, "tok-2", 2},
      {"refused", 21, "30000 99999", kClient, "tok-2", 2, true},
      {"refused again: told once", 22, "30000 99999", kClient, "tok-2", 2},
      {"by hand, from the same process", 30, "30000 99999", kByHand, "tok-2", 2},
      {"by hand, again", 30, "30000 99999", kByHand, "tok-2", 2},
      // A shorter note replaces the longer one whole.
      {"a client after the minute", 62, "200 5", kClient, "tok-2", 2},
      {"refused after the minute: renewed", 63, "200 5", kClient, "tok-3", 3},
      {"a client of unknown origin", 64, "", kClient, "tok-3", 3},
      {"the same unknown client", 65, "", kClient, "tok-3", 3},
      {"asked for", 66, "", Renewal::kAlways, "tok-4", 4},
      {"asked for within the minute", 67, "", Renewal::kAlways, "tok-5", 5},
      {"a client while IAM refuses the secret", 200, "400 2", kClient, "tok-5", 5, false, true},
      {"refused: the renewal meets the refusal", 201, "400 2", kClient, "Authentication failed", 6,
       false, true},
      {"a new client still gets the stored token", 300, "500 3", kClient, "tok-5", 6, false, true},
      {"refused: the refusal is not sent again", 301, "500 3", kClient, "Authentication failed", 6,
       false, true},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    clock_.now = At("2024-01-31T12:00:00Z").AddSeconds(r.at);
    caller_ = r.caller;
    renewal_ = r.renewal;
    if (r.rejecting) {
      remote_.fetch = [] {
        return platform::base::Result<Token>(Rejection("Authentication failed", ""));
      };
    }
    Reset();
    auto got = Get();
    EXPECT_EQ(got.ok() ? got->text : got.error().message(), r.want);
    EXPECT_EQ(remote_.fetches, r.fetches);
    const std::vector<std::string> lines = logs_.Texts();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.find("is not renewed again before") != line.npos;
                            }),
              r.told ? 1 : 0);
  }
  EXPECT_EQ(Mode(IdentityDir() + "/given"), 0600u);
  EXPECT_EQ(Mode(IdentityDir() + "/renewed"), 0600u);
}

// With a secret store the secret is read only for a fetch: a hit works with the store out of
// reach, and rejections are remembered for the secret that was read.
TEST_F(CacheTest, AStoredSecretIsReadOnlyForAFetch) {
  int reads = 0;
  std::optional<platform::base::Error> unreadable;
  std::string stored = "salt-1";  // the secret in the store
  auto get = [&] {
    CachedTokenSource cache(nullptr, Identity{remote_.user_id, "in the store", remote_.scope},
                            root_, clock_, bounds_, fs_, [this] { return caller_; });
    cache.SetLateFetcher([&]() -> platform::base::Result<Fetcher> {
      ++reads;
      if (unreadable) return *unreadable;
      return Fetcher{std::make_unique<FakeRemote>(&remote_),
                     Identity{remote_.user_id, stored, remote_.scope}};
    });
    EXPECT_TRUE(cache.PrepareRoot().ok());
    auto got = cache.GetToken();
    return got.ok() ? got->text : got.error().message();
  };
  struct Run {
    const char* name;
    int64_t at;  // seconds after the first run
    bool store_readable;
    std::string store_holds;
    bool rejecting;
    std::string want;
    int reads, fetches;
  } runs[] = {
      {"a miss reads the secret", 0, true, "salt-1", false, "tok-1", 1, 1},
      {"a hit does not", 60, true, "salt-1", false, "tok-1", 1, 1},
      {"nor with the store out of reach", 120, false, "salt-1", false, "tok-1", 1, 1},
      {"a miss with the store out of reach", 31 * 60, false, "salt-1", false, "no secret store", 2,
       1},
      {"IAM refuses the stored secret", 32 * 60, true, "salt-1", true, "Authentication failed", 3,
       2},
      {"which is not sent again", 33 * 60, true, "salt-1", true, "Authentication failed", 4, 2},
      {"another stored secret is sent at once", 34 * 60, true, "salt-2", true,
       "Authentication failed", 5, 3},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    clock_.now = At("2024-01-31T12:00:00Z").AddSeconds(r.at);
    if (r.store_readable) {
      unreadable.reset();
    } else {
      unreadable = platform::base::Error("no secret store");
    }
    stored = r.store_holds;
    if (r.rejecting) {
      remote_.fetch = [] {
        return platform::base::Result<Token>(Rejection("Authentication failed", ""));
      };
    }
    EXPECT_EQ(get(), r.want);
    EXPECT_EQ(reads, r.reads);
    EXPECT_EQ(remote_.fetches, r.fetches);
  }
}

// A failure that is not a rejection must not hold back the next run, even one second later. Only a
// run that was already waiting for that fetch shares it, as
// WaiterSharesTheFailureOfTheFetchItWaitedFor shows.
TEST_F(CacheTest, OtherFailuresAreNotRememberedForLaterRuns) {
  remote_.fetch = [] {
    return platform::base::Result<Token>(platform::base::Error("Internal Server Error"));
  };
  for (int run = 1; run <= 2; ++run) {
    clock_.now = At("2024-01-31T12:00:00Z").AddSeconds(run);
    auto t = Get();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().message(), "Internal Server Error");
    EXPECT_THAT(t.error().Notes(), IsEmpty());
    EXPECT_EQ(remote_.fetches, run);
  }
}

TEST_F(CacheTest, DamagedOrForeignFailureRecordIsIgnored) {
  const std::string failure_file = IdentityDir() + "/failure.json";
  // Apart from its size this is a rejection that applies right now: the credentials match and the
  // window is open. Its message alone fills the limit, so the whole record is over it, and if it
  // were read the run would fail without fetching.
  std::string oversized =
      EncodeFailure({clock_.now,
                     true,
                     CredentialDigest(Identity{"", remote_.credential_id, remote_.scope}),
                     std::string(kMaxFailureFileBytes, 'x'),
                     {}});
  struct Case {
    const char* name;
    std::string content;
    bool link;
  } cases[] = {
      {"not JSON", "{\"at\":", false},
      {"wrong types", R"({"at":"x","rejected":1,"digest":"","message":"","notes":[]})", false},
      {"larger than the bound", oversized, false},
      {"a link", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows use one identity, so this fails harmlessly after the first row and its result is
    // not checked.
    mkdir(IdentityDir().c_str(), 0700);
    unlink(failure_file.c_str());
    if (c.link) {
      ASSERT_EQ(symlink((tmp_ + "/elsewhere").c_str(), failure_file.c_str()), 0);
    } else {
      Write(failure_file, c.content);
    }
    // The row before stored a token at the same clock time; left there it would be a hit, and the
    // failure record would not be put to the test.
    unlink(TokenFile().c_str());
    const int fetches = remote_.fetches;
    Get(c.name);
    EXPECT_EQ(remote_.fetches, fetches + 1);
  }
}

TEST_F(CacheTest, FileHoldsFourMembersInOrderWithoutTheSalt) {
  remote_.credential_id = "pw:s3cr3t-Pass";
  remote_.fetch = [] { return Token{"tok", At("2024-01-31T23:00:00.25+08:00")}; };
  clock_.now = At("2024-01-31T20:00:00.7+08:00");
  Get("store");

  CachedToken record{{"tok", At("2024-01-31T23:00:00.25+08:00")},
                     "pw:s3cr3t-Pass",
                     At("2024-01-31T12:00:01Z"),
                     remote_.scope};
  std::string hash = HashCachedToken(record);
  EXPECT_THAT(hash, MatchesRegex("[0-9a-f]{56}"));
  std::string file = platform::testing::ReadFileText(TokenFile());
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
      {"fraction and a negative half-hour offset", "tok", "2024-01-31T07:29:59.5-05:30"},
      {"text that JSON escapes", "a\"b\\c\u00e9/", "2024-01-31T12:00:00Z"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = "row" + std::to_string(row++);
    const Token want{c.text, At(c.expiry)};
    // Ahead of each expiry in the table, the nearest being 12:00:00Z (20:00:00+08:00 is the same
    // moment), so the second run may serve the token.
    clock_.now = At("2024-01-31T11:59:00Z");
    // Refers to this row's `want`, which is gone when the row ends; the next row sets a new hook
    // before it fetches.
    remote_.fetch = [&] { return want; };
    Get("store");
    int fetches = remote_.fetches;
    auto t = Get();
    ASSERT_TRUE(t.ok()) << t.error().message();
    EXPECT_EQ(remote_.fetches, fetches) << "not served from the file";
    EXPECT_EQ(t->text, want.text);
    EXPECT_EQ(t->expires_at, want.expires_at);
  }
}

TEST_F(CacheTest, UnencodableTokenIsReturnedButNotStored) {
  struct Case {
    const char* name;
    std::string text;
    platform::timeutil::Instant expires_at;
    std::string warning;
  } cases[] = {
      {"expiry in year 10000", "tok", platform::timeutil::Instant{253402300800},
       "Marshal cached token failed: Time.MarshalJSON: year outside of range [0,9999]"},
      {"token text that is not UTF-8", "to\xff\xfek", At("2024-01-31T23:00:00Z"),
       "Marshal cached token failed: json: token text is not valid UTF-8"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    remote_.user_id = "row" + std::to_string(row++);
    remote_.fetch = [&] { return Token{c.text, c.expires_at}; };
    // With nothing stored, the second run has to fetch just as the first did.
    for (int run = 1; run <= 2; ++run) {
      Reset();
      int fetches = remote_.fetches;
      EXPECT_EQ(Get(c.name), c.text);
      EXPECT_EQ(remote_.fetches, fetches + 1);
      // The miss and then the warning from the store: encoding fails before a file is written.
      ASSERT_EQ(logs_.Lines().size(), 2u);
      EXPECT_EQ(logs_.Lines()[1].severity, platform::log::kWarning);
      EXPECT_EQ(logs_.Lines()[1].text, c.warning);
      EXPECT_FALSE(Exists(TokenFile()));
    }
  }
}

TEST_F(CacheTest, IdentityStaysOneDirectoryUnderTheRoot) {
  // Two levels below tmp_, so that "../../escape" taken literally would land in tmp_/escape, a
  // place the test can check.
  root_ = tmp_ + "/nest/cache";
  ASSERT_EQ(mkdir((tmp_ + "/nest").c_str(), 0750), 0);
  ASSERT_EQ(mkdir(root_.c_str(), 0750), 0);
  remote_.user_id = "../../escape";
  Get("store");
  EXPECT_TRUE(Exists(root_ + "/..%2F..%2Fescape/token.json"));
  EXPECT_FALSE(Exists(tmp_ + "/escape"));
  EXPECT_FALSE(Exists(tmp_ + "/nest/escape"));
  // The encoded name leads back to the same directory, so the first token is served again.
  EXPECT_EQ(Get("hit"), "tok-1");
}

TEST_F(CacheTest, IdentityTooLongForOneNameIsShortened) {
  // A 300-character domain name: more than a file system takes as one name.
  const std::string domain(300, 'd');
  // The two names are alike for their first 300 characters, more than a shortened name can keep,
  // so the digest at its end has to tell them apart.
  for (const std::string& user : {domain + "_alice_r1", domain + "_bob_r1"}) {
    SCOPED_TRACE(user.substr(300));
    remote_.user_id = user;
    Reset();
    std::string first = Get("store");
    // The miss alone: a name too long for the file system would add a warning about the directory.
    EXPECT_THAT(logs_.Texts(), ElementsAre(kMiss));
    EXPECT_EQ(Get("hit"), first);
    EXPECT_TRUE(IsRegular(TokenFile()));
    EXPECT_EQ(Dir(TokenFile()), root_ + "/" + EncodePathElement(user));
  }
  // One fetch for each user; the second Get() of each is a hit.
  EXPECT_EQ(remote_.fetches, 2) << "two identities shared a directory";
}

// The identity's lock, held by this test as another run would hold it.
class LockedCacheTest : public CacheTest {
 protected:
  platform::os::FileLock Hold(const std::string& user_id) {
    std::string dir = root_ + "/" + EncodePathElement(user_id);
    mkdir(dir.c_str(), 0700);
    auto lock = platform::os::FileLock::Acquire(dir + "/token.lock", std::chrono::milliseconds(0));
    EXPECT_TRUE(lock.ok() && lock->Held());
    return std::move(*lock);
  }
  // Forks a run that waits on the identity's lock while this test holds it for `hold`, stores
  // with `store` what the holder's fetch would, lets go, and returns what the waiter got (its
  // token or error) and how many fetches it made; `*seconds`: how long the waiter took.
  std::string WaiterSees(const std::function<void()>& store,
                         std::chrono::milliseconds hold = std::chrono::milliseconds(200),
                         double* seconds = nullptr) {
    int go[2], result[2];
    if (pipe(go) != 0 || pipe(result) != 0) return "pipe failed";
    pid_t waiter = fork();
    if (waiter == 0) {
      char c;
      (void)!read(go[0], &c, 1);
      const auto began = std::chrono::steady_clock::now();
      auto t = Get();
      std::string answer = (t.ok() ? t->text : t.error().message()) + " " +
                           std::to_string(remote_.fetches) + "\t" +
                           std::to_string(SecondsSince(began));
      (void)!write(result[1], answer.data(), answer.size());
      _exit(0);
    }
    close(go[0]);
    close(result[1]);
    {
      // Taken after the fork, so that the waiter does not share this lock.
      platform::os::FileLock held = Hold(remote_.user_id);
      EXPECT_EQ(write(go[1], "g", 1), 1);
      std::this_thread::sleep_for(hold);
      store();
    }
    char buf[1024] = {};
    const ssize_t n = read(result[0], buf, sizeof buf - 1);
    waitpid(waiter, nullptr, 0);
    close(go[1]);
    close(result[0]);
    if (n <= 0) return "no answer";
    const std::string got(buf);
    const size_t tab = got.rfind('\t');
    if (seconds != nullptr) *seconds = std::stod(got.substr(tab + 1));
    return got.substr(0, tab);
  }
  static double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// The 0 after the token means that the waiter made no fetch of its own.
TEST_F(LockedCacheTest, WaiterTakesWhatTheHolderStored) {
  EXPECT_EQ(
      WaiterSees([&] { Write(TokenFile(), *EncodeVersionedToken(Record("from-the-holder"))); }),
      "from-the-holder 0");
}

TEST_F(LockedCacheTest, WaiterSharesTheFailureOfTheFetchItWaitedFor) {
  EXPECT_EQ(
      WaiterSees([&] {
        // Marked as not rejected, and made with the current credential and scope: a record for
        // another secret or scope would not apply, and the waiter would fetch.
        Write(IdentityDir() + "/failure.json",
              EncodeFailure({clock_.now,
                             false,
                             CredentialDigest(Identity{"", remote_.credential_id, remote_.scope}),
                             "Internal Server Error",
                             {}}));
      }),
      "Internal Server Error 0");
}

// However long the holder takes, a waiter ends within one fetch: it shares the holder's outcome,
// fetches on its own only when its wait was short, and gives up when the lock outlives any fetch.
// IAM here stalls each fetch for the whole exchange bound.
TEST_F(LockedCacheTest, AWaiterEndsWithinOneFetch) {
  bounds_ = {std::chrono::milliseconds(600), std::chrono::milliseconds(150)};
  remote_.fetch = [this] {
    std::this_thread::sleep_for(bounds_.exchange);
    return platform::base::Result<Token>(Token{"tok-" + std::to_string(remote_.fetches), {}});
  };
  const std::string lock_file = IdentityDir() + "/token.lock";
  auto shared_failure = [&] {
    Write(IdentityDir() + "/failure.json",
          EncodeFailure({clock_.now,
                         false,
                         CredentialDigest(Identity{"", remote_.credential_id, remote_.scope}),
                         "Internal Server Error",
                         {}}));
  };
  struct Case {
    const char* name;
    int hold_ms;
    bool fails;  // the holder leaves its failure
    std::string want;
  } cases[] = {
      {"the holder fails just after the waiter's first bound", 680, true,
       "Internal Server Error 0"},
      {"the holder vanishes after a long fetch", 400, false,
       "the run that this one waited for (" + lock_file +
           ") ended without a token or a failure; nothing was asked of IAM, so that this run "
           "ends in time: try again 0"},
      {"the holder vanishes at once", 20, false, "tok-1 1"},
      {"the lock outlives any fetch", 900, false,
       "another run has held " + lock_file +
           " for longer than a token fetch may take; nothing was asked of IAM (a stopped or stuck "
           "process of this user holds it) 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double seconds = 0;
    EXPECT_EQ(WaiterSees(
                  [&] {
                    if (c.fails) shared_failure();
                  },
                  std::chrono::milliseconds(c.hold_ms), &seconds),
              c.want);
    EXPECT_LT(seconds, 0.6 + 0.15 + 0.15);
    std::filesystem::remove(IdentityDir() + "/failure.json");
    std::filesystem::remove(TokenFile());
  }
}

TEST_F(LockedCacheTest, AnotherIdentitysLockIsNotWaitedForAndLockTroubleIsNoFailure) {
  remote_.user_id = "mine";
  platform::os::FileLock held = Hold("someone-else");
  bounds_.exchange = std::chrono::milliseconds(30000);
  auto start = std::chrono::steady_clock::now();
  Get("another identity's lock");
  EXPECT_LT(SecondsSince(start), 3);
  EXPECT_EQ(remote_.fetches, 1);
  EXPECT_TRUE(IsRegular(TokenFile()));

  // A lock file that cannot be made: the token still comes, and the file is still stored.
  remote_.user_id = "lockless";
  ASSERT_EQ(mkdir(IdentityDir().c_str(), 0700), 0);
  ASSERT_EQ(mkdir((IdentityDir() + "/token.lock").c_str(), 0700), 0);
  Reset();
  std::string got = Get("without the lock");
  EXPECT_EQ(got, "tok-" + std::to_string(remote_.fetches));
  EXPECT_THAT(logs_.Texts(), ::testing::Contains("Fetching without the token cache lock: open " +
                                                 IdentityDir() + "/token.lock: is a directory"));
  EXPECT_TRUE(IsRegular(TokenFile()));
}

TEST_F(CacheTest, RemovingTokensGoesThroughTheFileLayerAndOnPastAFailure) {
  for (const char* id : {"a", "b", "c"}) {
    ASSERT_EQ(::mkdir((root_ + "/" + id).c_str(), 0700), 0) << id;
    Write(root_ + "/" + id + "/token.json", "{}");
  }
  fs_.Fail(platform::os::FileSystem::Op::kRemove, root_ + "/b",
           platform::os::FileError::kPermission);
  auto removed = RemoveCachedTokens(root_, std::nullopt, fs_);
  ASSERT_TRUE(removed.ok()) << removed.error().message();
  std::vector<std::string> gone = removed->removed;
  std::sort(gone.begin(), gone.end());
  EXPECT_EQ(gone, (std::vector<std::string>{root_ + "/a", root_ + "/c"}));
  ASSERT_EQ(removed->failures.size(), 1u);
  EXPECT_THAT(removed->failures[0].message(), testing::HasSubstr("remove " + root_ + "/b"));
  EXPECT_EQ(Listing(root_), (std::vector<std::string>{"b"}));

  fs_.Fail(platform::os::FileSystem::Op::kList, root_, platform::os::FileError::kIo);
  auto unlisted = RemoveCachedTokens(root_, std::nullopt, fs_);
  ASSERT_FALSE(unlisted.ok());
  EXPECT_THAT(unlisted.error().message(), testing::HasSubstr("list " + root_));
}

// The JSON parser's reading of a record, member by member: what the decoder must agree with on
// every input, whether it takes a short way for the form it writes itself or not.
std::optional<VersionedToken> ParserReading(std::string_view data) {
  auto doc = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  VersionedToken record;
  if (doc.is_null()) return record;
  if (!doc.is_object()) return std::nullopt;
  auto text = [&](const char* key, std::string* out) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  auto instant = [&](const char* key, platform::timeutil::Instant* out) {
    std::string s;
    if (!text(key, &s)) return false;
    if (doc.find(key) == doc.end() || doc[key].is_null()) return true;
    auto parsed = platform::timeutil::ParseRFC3339(s);
    if (parsed.ok()) *out = *parsed;
    return parsed.ok();
  };
  if (!text("Token", &record.text) || !instant("ExpiredAt", &record.expires_at) ||
      !instant("updateTime", &record.update_time) || !text("versionHash", &record.version_hash)) {
    return std::nullopt;
  }
  return record;
}

TEST(DecodeVersionedTokenTest, ReadsEveryDocumentAsTheJsonParserDoes) {
  // The exact form the encoder writes: compact, with the four members in order. Most cases below
  // depart from it in one respect.
  const std::string written =
      R"({"Token":"tok-1","ExpiredAt":"2024-01-31T12:00:00.5Z","updateTime":"2024-01-31T11:00:00Z","versionHash":"ab12"})";
  // Puts the text between the quotes as it is, without escaping, so a case can hold escapes, raw
  // control bytes or broken UTF-8.
  auto with_token = [&](std::string_view token) {
    std::string s = written;
    s.replace(s.find("tok-1"), 5, token);
    return s;
  };
  // No expected results are listed, as ParserReading supplies them. Several cases sit where a
  // short way could go wrong: a repeated Token, of which the parser keeps the last, a byte order
  // mark, which it skips, a raw tab, which JSON forbids, and a raw 0x7F, which it allows.
  const std::string cases[] = {
      written,
      written + "\n",
      written + "x",
      written.substr(0, written.size() - 1),
      written.substr(0, written.size() - 1) + R"(,"Token":"other"})",
      written.substr(0, written.size() - 1) + R"(,"extra":1})",
      " " + written,
      "\xEF\xBB\xBF" + written,
      with_token(R"(t\u006fk)"),
      with_token(R"(a\/b)"),
      with_token(R"(a\"b)"),
      with_token("t\xC3\xB6k"),
      with_token("t\xFFk"),
      with_token("t\tk"),
      with_token("t\x7Fk"),
      with_token(""),
      R"({"Token":"t","ExpiredAt":"not a time","updateTime":"2024-01-31T11:00:00Z","versionHash":"h"})",
      R"({"Token":"t","ExpiredAt":"","updateTime":"","versionHash":""})",
      R"({"Token":"t","ExpiredAt":null,"updateTime":"2024-01-31T11:00:00Z","versionHash":"h"})",
      R"({"ExpiredAt":"2024-01-31T12:00:00Z","Token":"t","updateTime":"2024-01-31T11:00:00Z","versionHash":"h"})",
      R"({"Token":"t","ExpiredAt":"2024-01-31T12:00:00Z","updateTime":"2024-01-31T11:00:00Z"})",
      R"({"Token" : "t","ExpiredAt":"2024-01-31T12:00:00Z","updateTime":"2024-01-31T11:00:00Z","versionHash":"h"})",
      R"({"token":"t","ExpiredAt":"2024-01-31T12:00:00Z","updateTime":"2024-01-31T11:00:00Z","versionHash":"h"})",
      R"({"Token":1,"ExpiredAt":"2024-01-31T12:00:00Z","updateTime":"2024-01-31T11:00:00Z","versionHash":"h"})",
      R"({"Token":"t","ExpiredAt":"2024-01-31T12:00:00Z","updateTime":"2024-01-31T11:00:00Z","versionHash":"h"}})",
      R"({"Token":"t)",
      "{}",
      "null",
      "",
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    auto want = ParserReading(c);
    auto got = DecodeVersionedToken(c);
    ASSERT_EQ(got.has_value(), want.has_value());
    // Both refused the text, so there are no fields to compare.
    if (!want) continue;
    EXPECT_EQ(got->text, want->text);
    EXPECT_EQ(got->expires_at, want->expires_at);
    EXPECT_EQ(got->update_time, want->update_time);
    EXPECT_EQ(got->version_hash, want->version_hash);
  }
  // Checked against fixed values as well, so that two readings that are wrong in the same way do
  // not pass.
  auto plain = DecodeVersionedToken(written);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->text, "tok-1");
  EXPECT_EQ(plain->version_hash, "ab12");
}

TEST(HashCachedTokenTest, RecordsThatDifferHashApart) {
  const platform::timeutil::Instant t = At("2024-01-31T12:00:00Z");
  platform::timeutil::Instant t_nano = t;
  // The smallest step an instant can take; it must still change the hash.
  t_nano.nanos = 1;
  struct Case {
    const char* name;
    // The values stand in member order: text and expiry in the inner braces, then salt, update
    // time and scope.
    CachedToken a, b;
  } cases[] = {
      {"text boundary moved into the salt", {{"ab", t}, "c", t}, {{"a", t}, "bc", t}},
      {"length-like text", {{"1:a", t}, "", t}, {{"1", t}, ":a", t}},
      {"salt boundary moved into the update time",
       {{"x", t}, "s1", platform::timeutil::Instant{2}},
       {{"x", t}, "s", platform::timeutil::Instant{12}}},
      {"same moment in another offset",
       {{"x", t}, "s", t},
       {{"x", At("2024-01-31T20:00:00+08:00")}, "s", t}},
      {"nanoseconds", {{"x", t}, "s", t}, {{"x", t}, "s", t_nano}},
      {"expiry and update time swapped",
       {{"x", t}, "s", t.AddSeconds(1)},
       {{"x", t.AddSeconds(1)}, "s", t}},
      {"scope", {{"x", t}, "s", t, "scope-a"}, {{"x", t}, "s", t, "scope-b"}},
      {"salt boundary moved into the scope", {{"x", t}, "s1", t, "a"}, {{"x", t}, "s", t, "1a"}},
  };
  // Several pairs give the same characters when their fields are simply joined: "ab" with "c" and
  // "a" with "bc" both make "abc". The hash can differ only if the rendering marks where each
  // field ends. Instants also count by their offset, so noon UTC and 20:00+08:00 hash apart though
  // they are one moment.
  for (const auto& c : cases) {
    EXPECT_NE(HashCachedToken(c.a), HashCachedToken(c.b)) << c.name;
    EXPECT_THAT(HashCachedToken(c.a), MatchesRegex("[0-9a-f]{56}")) << c.name;
  }
}

// Fixed values, worked out apart from the code: SHA3-224 of the rendering
// "5:tok-1" "1706702400,0,0;" "4:salt" "1706700600,0,0;" "31:https://iam.r1.cloud.example|r1"
// and of the second record alike. A change of the rendering would turn every token that a
// cache holds into a miss.
TEST(HashCachedTokenTest, KnownAnswers) {
  struct Case {
    const char* name;
    CachedToken record;
    const char* hash;
  } cases[] = {
      {"plain record",
       {{"tok-1", At("2024-01-31T12:00:00Z")},
        "salt",
        At("2024-01-31T11:30:00Z"),
        "https://iam.r1.cloud.example|r1"},
       "46638af706987f62b148c319d7460d2b46e23c9373161df25e0b2080"},
      {"UTF-8 text, fraction and offset, empty salt and scope",
       {{"t\xC3\xB6k", At("2024-01-31T20:00:00.5+08:00")}, "", At("2024-01-31T11:30:00Z"), ""},
       "b91aff0e3a791275850bbe8c76389d333edb0687605477426347cef3"},
  };
  for (const Case& c : cases) EXPECT_EQ(HashCachedToken(c.record), c.hash) << c.name;
}

}  // namespace
}  // namespace zeb::pkg::token
