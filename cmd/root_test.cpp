#include "cmd/root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cmd/complete.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace zeb::cmd {
namespace {

using ::testing::HasSubstr;

// The third case shows that a prefix changes the message and not the notes, which still come first
// in the order they were added.
TEST(ExitStatusTest, NotesThenTheMessage) {
  struct Case {
    platform::base::Status status;
    int want;
    std::string err;
  } cases[] = {
      {platform::base::OkStatus(), 0, ""},
      {platform::base::Error("Get token failed: Authentication failed"), 1,
       "Get token failed: Authentication failed\n"},
      {platform::base::Error("Authentication failed")
           .WithNote("IAM said: \"The account is locked\"")
           .WithNote("try again later")
           .Prefixed("Get token failed: "),
       1,
       "IAM said: \"The account is locked\"\ntry again later\n"
       "Get token failed: Authentication failed\n"},
  };
  for (const Case& c : cases) {
    platform::cli::StringOutput err;
    EXPECT_EQ(ExitStatus(c.status, err), c.want);
    EXPECT_EQ(err.Text(), c.err);
  }
}

// A failing command line flushes the log file before it reports, so that the file explains the
// failure; the message goes to the error output once, bare.
TEST(AppTest, FailureFlushesTheLogFileFirst) {
  platform::testing::TempDir dir;
  const std::string log_file = dir.Join("zeb.log");
  const std::string log_file_flag = "--log_file=" + log_file;
  App app({"zeb-iam-authenticator", "token", "--logtostderr=false", log_file_flag, "--v=2",
           "--iam-endpoint=https://iam.r1.cloud.example", "--cache=false"},
          kCompleteCommands);
  platform::cli::StringOutput out, err;
  EXPECT_EQ(app.Run(out, err), 1);
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(err.Text(),
            "should at least use one pair of AK/SK or DomainName/Password to get authenticated "
            "from IAM\n");
  EXPECT_THAT(platform::testing::ReadFileText(log_file),
              HasSubstr("extract r1 as project name from iam endpoint"));
  platform::log::Configure({});
}

}  // namespace
}  // namespace zeb::cmd
