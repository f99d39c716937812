#include "pkg/util/logs/logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/cli/command.h"
#include "platform/log/log.h"
#include "platform/testing/testing.h"

namespace zeb::pkg::util::logs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// The header of a line logged from this file, then the message.
std::string LineRe(char severity, const std::string& file, const std::string& message) {
  // Matches for example "W1215 10:20:30.123456    1234 logs_test.cpp:42] hello" and a newline. The
  // number before the file name is padded with spaces to seven places, and "[]]" is a bracket
  // expression for a literal "]".
  return std::string(1, severity) + "[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{6} [ 0-9]{7} " +
         file + ":[0-9]+[]] " + message + "\n";
}

// Matches `text` against lines of the given messages, in order and nothing else.
void ExpectLines(const std::string& text, const std::vector<std::pair<char, std::string>>& lines,
                 const std::string& file = "logs_test[.]cpp") {
  // MatchesRegex must match the whole text, so an extra, missing or reordered line fails. The file
  // argument is itself a pattern, which is why its dot is written "[.]".
  std::string re;
  for (const auto& [severity, message] : lines) re += LineRe(severity, file, message);
  EXPECT_THAT(text, MatchesRegex(re));
}

// The names in a directory, sorted.
std::vector<std::string> Names(const platform::testing::TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  // A directory iterator gives entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

// Every test starts from the logger's defaults with a fresh flag set standing in for the
// framework's global flags; Given() plays the parsed command line and the initializer.
class LogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger outlives each test, so options left by the one before are cleared first. Applying
    // the untouched flags then changes nothing, as in a run without logging flags.
    platform::log::Configure({});
    ExposeLoggerFlags(flags_);
    ApplyLoggerFlags(flags_);
    // The old value is saved before it is overwritten; an empty optional records that the variable
    // was not set, so that TearDown removes it instead of setting it to an empty string.
    if (const char* tmp = std::getenv("TMPDIR")) saved_tmpdir_ = tmp;
    ::setenv("TMPDIR", tmpdir_.Path().c_str(), 1);
  }
  void TearDown() override {
    // Buffered lines go out while $TMPDIR still names the test's own directory.
    FlushLogs();
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // Flags set by an earlier call in the same test stay set. A failed ASSERT returns from this
  // helper only, before the flags are applied, and the test body goes on.
  void Given(const std::vector<std::pair<std::string, std::string>>& args) {
    for (const auto& [name, value] : args) {
      platform::cli::Flag* flag = flags_.Lookup(name);
      ASSERT_NE(flag, nullptr) << name;
      ASSERT_TRUE(flags_.SetFromCommandLine(*flag, value).ok()) << name;
    }
    ApplyLoggerFlags(flags_);
  }

  platform::cli::FlagSet flags_;
  platform::testing::TempDir dir_;
  platform::testing::TempDir tmpdir_;  // $TMPDIR during the test
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(LogsTest, ExposesTheWhiteListedOptions) {
  std::vector<std::string> names, table;
  for (const platform::cli::Flag* f : flags_.Sorted()) names.emplace_back(f->name);
  for (const LoggerFlag& f : LoggerFlags()) table.push_back(f.name);
  EXPECT_THAT(names, ElementsAre("alsologtostderr", "log_dir", "log_file", "logtostderr", "v"));
  EXPECT_EQ(names, table);

  std::map<std::string, std::string> defaults;
  for (const platform::cli::Flag* f : flags_.Sorted())
    defaults[std::string(f->name)] = f->def_value;
  EXPECT_EQ(defaults, (std::map<std::string, std::string>{{"alsologtostderr", "false"},
                                                          {"log_dir", ""},
                                                          {"log_file", ""},
                                                          {"logtostderr", "true"},
                                                          {"v", "0"}}));
  EXPECT_TRUE(flags_.Lookup("alsologtostderr")->IsBool());
  EXPECT_TRUE(flags_.Lookup("logtostderr")->IsBool());
  EXPECT_EQ(flags_.LookupShort('v'), flags_.Lookup("v"));
  EXPECT_EQ(flags_.Lookup("v")->Type(), "int");
  EXPECT_EQ(flags_.Lookup("log_file")->usage, "If non-empty, use this log file");

  ExposeLoggerFlags(flags_);
  EXPECT_EQ(flags_.Sorted().size(), 5u);
}

TEST_F(LogsTest, LoggingFlagToSliceReportsGivenFlagsInNameOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> given;
    std::vector<std::string> want;
  };
  // The expected text is the parsed value written back, not what was typed: "f" and "0" both come
  // out as "false". A space in a value is kept without quoting, since each element is one
  // argument.
  const std::vector<Case> cases = {
      {"none given", {}, {}},
      {"v given with its default", {{"v", "0"}}, {"--v=0"}},
      {"v", {{"v", "4"}}, {"--v=4"}},
      // The framework sets a bare boolean to "true".
      {"bare boolean", {{"alsologtostderr", "true"}}, {"--alsologtostderr=true"}},
      {"log_dir while logging to stderr",
       {{"log_dir", "/var/log/zeb"}},
       {"--log_dir=/var/log/zeb"}},
      {"all, given out of order",
       {{"v", "1"},
        {"logtostderr", "f"},
        {"log_file", "a b"},
        {"alsologtostderr", "0"},
        {"log_dir", "d"}},
       {"--alsologtostderr=false", "--log_dir=d", "--log_file=a b", "--logtostderr=false",
        "--v=1"}},
      {"other global flags are not logging flags", {{"zz-other", "x"}}, {}},
  };
  for (const Case& c : cases) {
    // A flag once marked as given stays so, hence a new set for each case.
    platform::cli::FlagSet flags;
    ExposeLoggerFlags(flags);
    // Shows that a flag outside the table is left out of the report even when it was given.
    flags.String("zz-other", "", "not a logging flag");
    for (const auto& [name, value] : c.given) {
      ASSERT_TRUE(flags.SetFromCommandLine(*flags.Lookup(name), value).ok()) << c.name;
    }
    EXPECT_EQ(LoggingFlagToSlice(flags), c.want) << c.name;
  }
}

// Through the command framework: the flags are global, the initializer applies them before the
// action, and the report is the same whichever command took them.
TEST_F(LogsTest, EveryCommandTakesTheFlags) {
  const std::vector<std::vector<std::string>> commands = {{}, {"token"}, {"generate-kubeconfig"}};
  for (const auto& command : commands) {
    // Without this reset, the verbosity of 4 from the previous round would still be there and hide
    // an initializer that did not run.
    platform::log::Configure({});
    platform::cli::Command root, token, kubeconfig;
    RegisterFlags(root);
    std::vector<std::string> seen;
    // No case sets -1, so a command whose action never ran fails the check below.
    int verbosity = -1;
    auto run = [&](platform::cli::Command& cmd, const std::vector<std::string>&,
                   platform::cli::Output&) {
      // Reads the flags through the command that ran, which for the subcommands must lead to the
      // flags registered on the root.
      seen = LoggingFlagToSlice(cmd.GlobalFlags());
      verbosity = platform::log::CurrentOptions().verbosity;
      return platform::base::OkStatus();
    };
    root.use = "zeb-iam-authenticator";
    token.use = "token";
    kubeconfig.use = "generate-kubeconfig";
    root.run = token.run = kubeconfig.run = run;
    // Subcommands are passed by pointer and are locals of this round, so they live until Execute
    // returns.
    root.AddCommand(&token);
    root.AddCommand(&kubeconfig);

    std::vector<std::string> args = command;
    // The flags follow the subcommand's name, and in the opposite order to the report, which sorts
    // by name. For the root command they are the only arguments.
    args.insert(args.end(), {"-v", "4", "--alsologtostderr"});
    std::ostringstream out, err;
    ASSERT_TRUE(root.Execute(args, out, err).ok()) << err.str();
    EXPECT_THAT(seen, ElementsAre("--alsologtostderr=true", "--v=4")) << args[0];
    EXPECT_EQ(verbosity, 4) << args[0];
  }
}

TEST_F(LogsTest, LinesCarryTheHeader) {
  ::testing::internal::CaptureStderr();
  LOG(WARNING) << "hello";
  // A message that already ends in a newline must not get a second one.
  LOG(INFO) << "two\n";
  std::string got = ::testing::internal::GetCapturedStderr();
  ExpectLines(got, {{'W', "hello"}, {'I', "two"}});

  char pid[16];
  std::snprintf(pid, sizeof pid, " %7d ", static_cast<int>(getpid()));
  // The severity letter, four digits, a space, the 15 characters of the time and its fraction take
  // positions 0 to 20, so the process id field starts at 21: a space, seven places and a space
  // make nine.
  EXPECT_EQ(got.substr(21, 9), pid);
}

TEST_F(LogsTest, VerbosityGatesInfoLines) {
  auto log_all = [] {
    ::testing::internal::CaptureStderr();
    VLOG(2) << "level two";
    VLOG(3) << "level three";
    LOG(INFO) << "plain";
    return ::testing::internal::GetCapturedStderr();
  };
  // With verbosity 0 both VLOG lines are dropped, while LOG(INFO) is not subject to the level.
  ExpectLines(log_all(), {{'I', "plain"}});
  Given({{"v", "2"}});
  // A level passes when it is at most the verbosity: with 2, level two is written, with severity
  // I, and level three is not.
  ExpectLines(log_all(), {{'I', "level two"}, {'I', "plain"}});
}

TEST_F(LogsTest, DefaultsWriteNoFiles) {
  // Only log_dir is given; logtostderr keeps its default of true and wins, so neither directory
  // receives a file.
  Given({{"log_dir", dir_.Path()}});
  ::testing::internal::CaptureStderr();
  LOG(INFO) << "info";
  LOG(ERROR) << "error";
  FlushLogs();
  ExpectLines(::testing::internal::GetCapturedStderr(), {{'I', "info"}, {'E', "error"}});
  EXPECT_THAT(Names(dir_), IsEmpty());
  EXPECT_THAT(Names(tmpdir_), IsEmpty());
}

TEST_F(LogsTest, LogFileTakesEveryLineAndKeepsEarlierContent) {
  const std::string file = dir_.Join("zeb.log");
  std::ofstream(file) << "earlier run\n";
  Given({{"logtostderr", "false"}, {"log_file", file}});
  ::testing::internal::CaptureStderr();
  LOG(INFO) << "info";
  LOG(WARNING) << "warning";
  LOG(ERROR) << "error";
  FlushLogs();
  ExpectLines(::testing::internal::GetCapturedStderr(), {{'E', "error"}});

  std::string content = platform::testing::ReadFileText(file);
  ASSERT_TRUE(content.starts_with("earlier run\n")) << content;
  ExpectLines(content.substr(12), {{'I', "info"}, {'W', "warning"}, {'E', "error"}});
  EXPECT_THAT(Names(tmpdir_), IsEmpty());
}

TEST_F(LogsTest, AlsoLogToStderrCopiesEveryLine) {
  const std::string file = dir_.Join("zeb.log");
  Given({{"logtostderr", "false"}, {"alsologtostderr", "true"}, {"log_file", file}});
  ::testing::internal::CaptureStderr();
  LOG(INFO) << "info";
  FlushLogs();
  ExpectLines(::testing::internal::GetCapturedStderr(), {{'I', "info"}});
  ExpectLines(platform::testing::ReadFileText(file), {{'I', "info"}});
}

// Finds the one file of a severity in `dir` and returns its lines after the file header.
std::string SeverityFileLines(const platform::testing::TempDir& dir, const std::string& severity) {
  std::vector<std::string> found;
  for (const std::string& name : Names(dir)) {
    if (name.find(".log." + severity + ".") != std::string::npos) found.push_back(name);
  }
  EXPECT_EQ(found.size(), 1u) << severity;
  if (found.size() != 1) return "";
  std::string content = platform::testing::ReadFileText(dir.Join(found[0]));
  std::string last_header_line = "file:line] msg\n";
  size_t at = content.find(last_header_line);
  EXPECT_NE(at, std::string::npos) << content;
  return at == std::string::npos ? content : content.substr(at + last_header_line.size());
}

TEST_F(LogsTest, LogDirGetsOneFilePerSeverity) {
  Given({{"logtostderr", "false"}, {"log_dir", dir_.Path()}});
  ::testing::internal::CaptureStderr();
  LOG(INFO) << "info";
  LOG(WARNING) << "warning";
  LOG(ERROR) << "error";
  FlushLogs();
  ExpectLines(::testing::internal::GetCapturedStderr(), {{'E', "error"}});

  // A line goes to the file of its own severity and to those of the lower ones: the error line is
  // in all three files, the warning in two, the info line in one.
  EXPECT_EQ(Names(dir_).size(), 3u);
  ExpectLines(SeverityFileLines(dir_, "INFO"), {{'I', "info"}, {'W', "warning"}, {'E', "error"}});
  ExpectLines(SeverityFileLines(dir_, "WARNING"), {{'W', "warning"}, {'E', "error"}});
  ExpectLines(SeverityFileLines(dir_, "ERROR"), {{'E', "error"}});
  EXPECT_THAT(Names(tmpdir_), IsEmpty());
}

TEST_F(LogsTest, UnusableLogDirFallsBackToTmpdir) {
  // The directory is never created, and the logger turns to $TMPDIR, which the fixture has pointed
  // at tmpdir_.
  Given({{"logtostderr", "false"}, {"log_dir", dir_.Join("missing")}});
  LOG(INFO) << "info";
  FlushLogs();
  ExpectLines(SeverityFileLines(tmpdir_, "INFO"), {{'I', "info"}});
}

// Death test suites run before all others.
using LogsDeathTest = LogsTest;

TEST_F(LogsDeathTest, LogFileThatCannotBeCreatedEndsTheProcess) {
  std::string file = dir_.Join("missing/zeb.log");
  Given({{"logtostderr", "false"}, {"log_file", file}});
  // Given runs outside EXPECT_EXIT and must succeed, so the file is opened at the first line
  // logged, not when the options are set. The child process must exit with status 2 after printing
  // the line itself and then the reason, so that the message is not lost.
  EXPECT_EXIT(LOG(INFO) << "the line", ::testing::ExitedWithCode(2),
              "[]] the line\nlog: exiting because of error: log: cannot create log: open " + file +
                  ": no such file or directory\n$");
}

}  // namespace
}  // namespace zeb::pkg::util::logs
