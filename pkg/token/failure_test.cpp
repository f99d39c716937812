#include "pkg/token/failure.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/token/cache_internal.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::token {
namespace {

using platform::testing::At;
using ::testing::ElementsAre;

#ifdef __linux__
// The parent's ID and start time (the 22nd field of its stat line, after a command name that
// may hold blanks and parentheses). Other systems say it another way, without /proc.
TEST(ThisRunsCallerTest, NamesTheParentAndWhenItStarted) {
  std::ifstream in("/proc/" + std::to_string(getppid()) + "/stat");
  const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  EXPECT_EQ(ThisRunsCaller(), std::to_string(getppid()) + " " + field);
}
#endif

// The message and the error code stay the same whatever the body holds; only the note depends on
// it. A body that yields no usable reason, because it is not JSON, has no message or has a blank
// one, gives no note rather than an error of its own.
TEST(RejectionTest, ShowsIAMsReasonOnOneShortLine) {
  // Fifty bytes over the limit, so the expected note keeps kMaxReasonBytes of them and ends in
  // "...".
  const std::string long_reason(kMaxReasonBytes + 50, 'a');
  struct Case {
    const char* name;
    // The limit counts bytes, but the cut must not split a character. In the boundary case the
    // two-byte \xc3\xa9 starts at the last allowed byte, so it is dropped whole and one byte less
    // than the limit remains before the dots.
    std::string body;
    std::vector<std::string> notes;
  } cases[] = {
      {"locked account",
       R"({"error":{"code":401,"message":"The account is locked for user: 9f3a.","title":"Unauthorized"}})",
       {"IAM: The account is locked for user: 9f3a."}},
      {"control characters escaped",
       R"({"error":{"message":"line\nbreak\u001b[31m"}})",
       {"IAM: line\\nbreak\\x1b[31m"}},
      {"cut when long",
       R"({"error":{"message":")" + long_reason + R"("}})",
       {"IAM: " + std::string(kMaxReasonBytes, 'a') + "..."}},
      {"cut on a character boundary",
       R"({"error":{"message":")" + std::string(kMaxReasonBytes - 1, 'a') + "\xc3\xa9" + R"("}})",
       {"IAM: " + std::string(kMaxReasonBytes - 1, 'a') + "..."}},
      {"blank message", R"({"error":{"message":"  "}})", {}},
      {"no message", R"({"error":{"title":"Unauthorized"}})", {}},
      {"not JSON", "<html>401</html>", {}},
      {"empty", "", {}},
      {"error not an object", R"({"error":"no"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::base::Error e = Rejection("Authentication failed", c.body);
    EXPECT_EQ(e.message(), "Authentication failed");
    EXPECT_TRUE(e.Is(platform::base::Error::Code::kUnauthenticated));
    EXPECT_EQ(e.Notes(), c.notes);
  }
}

TEST(FailureRecordTest, RoundTripsAndHoldsNoSecret) {
  // The salt carries the password in clear, with a distinctive piece that can be searched for in
  // the encoded text.
  Identity identity{"dom_proj", "dom_S3cret-pw", "scope"};
  // The half second shows that the record keeps fractions of a second; rounding to whole seconds
  // would fail the comparison of at below.
  Failure f{At("2024-01-31T12:00:00.5Z"),
            true,
            CredentialDigest(identity),
            "Authentication failed",
            {"IAM: locked"}};
  std::string text = EncodeFailure(f);
  // The record holds only the digest of the credentials, which is enough to recognise them again
  // without storing them.
  EXPECT_EQ(text.find("S3cret"), std::string::npos);
  auto back = DecodeFailure(text);
  // Decoding yields an optional, so the test has to stop here before it reads through an empty
  // one.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at, f.at);
  EXPECT_EQ(back->rejected, f.rejected);
  EXPECT_EQ(back->digest, f.digest);
  EXPECT_EQ(back->message, f.message);
  EXPECT_EQ(back->notes, f.notes);
  // Digests differ for another secret or another scope.
  EXPECT_NE(CredentialDigest(identity), CredentialDigest({"dom_proj", "dom_S3cret-pw2", "scope"}));
  // The scope counts as well as the secret, so a failure for one project is not taken for a
  // failure of another.
  EXPECT_NE(CredentialDigest(identity), CredentialDigest({"dom_proj", "dom_S3cret-pw", "scope2"}));
}

// Which runs a remembered failure reaches: rejections every run of the same credentials within
// the window; other failures only the runs that were already waiting when the fetch ended.
TEST(FailureMemoryTest, RecallsRejectionsInTheWindowAndOtherFailuresOnlyForWaiters) {
  platform::testing::TempDir dir;
  const Identity identity{"id", "salt", "scope"};
  // The moment of the failure in all the cases. The window is fifteen minutes with its end left
  // out: 12:14:59 still recalls a rejection, 12:15:00 does not, and neither does 11:59:00, which
  // lies before the failure.
  const platform::timeutil::Instant at = At("2024-01-31T12:00:00Z");
  struct Case {
    const char* name;
    bool rejected;
    std::string digest;
    // When the run began, as against now, when it asks. For a failure that is no rejection the
    // start decides: a run begun at 11:59:58 was waiting when the fetch failed at 12:00:00 and
    // gets the failure, one begun at 12:00:01 does not.
    const char* started;
    const char* now;
    bool recalled;
  } cases[] = {
      {"rejection, next run", true, CredentialDigest(identity), "2024-01-31T12:00:01Z",
       "2024-01-31T12:00:01Z", true},
      {"rejection, last second of the window", true, CredentialDigest(identity),
       "2024-01-31T12:14:59Z", "2024-01-31T12:14:59Z", true},
      {"rejection, window over", true, CredentialDigest(identity), "2024-01-31T12:15:00Z",
       "2024-01-31T12:15:00Z", false},
      {"rejection, clock gone back", true, CredentialDigest(identity), "2024-01-31T11:59:00Z",
       "2024-01-31T11:59:00Z", false},
      {"rejection of another secret", true, CredentialDigest({"id", "other", "scope"}),
       "2024-01-31T12:00:01Z", "2024-01-31T12:00:01Z", false},
      {"failure, a waiter", false, CredentialDigest(identity), "2024-01-31T11:59:58Z",
       "2024-01-31T12:00:01Z", true},
      {"failure, a later run", false, CredentialDigest(identity), "2024-01-31T12:00:01Z",
       "2024-01-31T12:00:01Z", false},
      {"failure of another secret, a waiter", false, CredentialDigest({"id", "other", "scope"}),
       "2024-01-31T11:59:58Z", "2024-01-31T12:00:01Z", false},
  };
  const platform::os::FileSystem& fs = platform::os::RealFileSystem();
  // One memory serves all the cases, so each Recall has to go by the record that the loop has just
  // replaced.
  const FailureMemory memory(dir.Path(), identity, fs);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs.ReplaceFile(dir.Path() + "/failure.json",
                               EncodeFailure({at, c.rejected, c.digest, "it failed", {"IAM: why"}}),
                               PrivateReplace())
                    .ok());
    auto recalled = memory.Recall(At(c.started), At(c.now));
    // A mismatch ends the test here, so recalled is not read when it is unexpectedly empty.
    ASSERT_EQ(recalled.has_value(), c.recalled);
    if (!recalled) continue;
    EXPECT_EQ(recalled->message(), "it failed");
    if (c.rejected) {
      // A rejection's note is rewritten: the "IAM: " prefix goes, the reason moves into a sentence
      // with the time of the failure, and the retry time is that time plus fifteen minutes,
      // 12:00:00 to 12:15:00.
      EXPECT_THAT(recalled->Notes(),
                  ElementsAre("IAM rejected these credentials at 2024-01-31T12:00:00Z: why; they "
                              "are not sent again before 2024-01-31T12:15:00Z unless they change "
                              "(to try at once, remove " +
                              dir.Path() + "/failure.json)"));
    } else {
      EXPECT_THAT(recalled->Notes(), ElementsAre("IAM: why"));
    }
  }
}

// The record is a file that anything may have written: what it says reaches the terminal
// escaped, in each form a recall takes.
TEST(FailureMemoryTest, ShowsTheRecordsTextEscaped) {
  platform::testing::TempDir dir;
  const Identity identity{"id", "salt", "scope"};
  const platform::timeutil::Instant at = At("2024-01-31T12:00:00Z");
  const platform::os::FileSystem& fs = platform::os::RealFileSystem();
  // The last argument returns a fixed text that stands for the caller, so both recalls below count
  // as coming from the same one.
  const FailureMemory memory(dir.Path(), identity, fs, [] { return std::string("42 7"); });
  for (bool rejected : {true, false}) {
    SCOPED_TRACE(rejected ? "rejection" : "other failure");
    ASSERT_TRUE(fs.ReplaceFile(dir.Path() + "/failure.json",
                               EncodeFailure({at,
                                              rejected,
                                              CredentialDigest(identity),
                                              "it\x1b[2Jfailed",
                                              {"IAM: why\x1b]0;x\x07"}}),
                               PrivateReplace())
                    .ok());
    // Start, current time and failure time are equal here, and both kinds are recalled: a run that
    // starts at the very moment of the failure still counts as a waiter.
    auto first = memory.Recall(at, at);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message(), "it\\x1b[2Jfailed");
    ASSERT_EQ(first->Notes().size(), 1u);
    // Searches for a part only, since a rejection wraps the reason in a longer sentence. The
    // escape byte comes out as \x1b and the bell byte as \a.
    EXPECT_NE(first->Notes()[0].find("why\\x1b]0;x\\a"), std::string::npos) << first->Notes()[0];
    if (!rejected) continue;
    auto told = memory.Recall(at, at);  // the same caller again: the message alone
    ASSERT_TRUE(told);
    EXPECT_EQ(told->message(), "it\\x1b[2Jfailed");
    EXPECT_TRUE(told->Notes().empty());
  }
}

TEST(FailureMemoryTest, RecordIsPrivate) {
  platform::testing::TempDir dir;
  const FailureMemory memory(dir.Path(), Identity{"dom/proj", "salt", "scope"},
                             platform::os::RealFileSystem());
  const platform::timeutil::Instant at = At("2024-01-31T12:00:00Z");
  (void)memory.Remember(Rejection("Authentication failed", ""), at);
  // Read through the file layer, which on Windows reads the DACL as mode bits.
  auto info = platform::os::RealFileSystem().Stat(dir.Path() + "/failure.json");
  ASSERT_TRUE(info.ok() && *info);
  EXPECT_EQ((*info)->permissions & 0777, 0600u) << std::oct << (*info)->permissions;
  EXPECT_TRUE(memory.Recall(at, at));
}

}  // namespace
}  // namespace zeb::pkg::token
