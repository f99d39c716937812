#include "platform/log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "platform/testing/faulty_file_system.h"
#include "platform/testing/testing.h"

namespace zeb::platform::log {
namespace {

namespace fs = std::filesystem;

TEST(FormatHeaderTest, FixedWidthFields) {
  struct Case {
    char severity;
    int mon, mday, hour, min, sec, usec, pid;
    std::string want;
  };
  const Case cases[] = {
      {'I', 0, 2, 3, 4, 5, 6, 42, "I0102 03:04:05.000006      42 a.cpp:7]"},
      {'E', 11, 31, 23, 59, 59, 999999, 1234567, "E1231 23:59:59.999999 1234567 a.cpp:7]"},
      // Wider process IDs are not cut.
      {'W', 5, 15, 12, 0, 0, 0, 12345678, "W0615 12:00:00.000000 12345678 a.cpp:7]"},
  };
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_mon = c.mon;
    t.tm_mday = c.mday;
    t.tm_hour = c.hour;
    t.tm_min = c.min;
    t.tm_sec = c.sec;
    EXPECT_EQ(FormatHeader(c.severity, t, c.usec, c.pid, "a.cpp", 7), c.want);
  }
}

// Collects the messages that reach the sinks.
class Capture : public Sink {
 public:
  Capture() { AddSink(this); }
  ~Capture() override { RemoveSink(this); }
  void Send(Severity severity, std::string_view, int, std::string_view message) override {
    lines.emplace_back(severity, std::string(message));
  }
  std::vector<std::pair<Severity, std::string>> lines;
};

TEST(LogTest, StreamsTextAndNumbers) {
  Options quiet;
  quiet.write_lines = false;
  Configure(quiet);
  Capture capture;
  LOG(INFO) << "a " << 'b' << ' ' << -7 << ' ' << 42u << ' ' << std::string("c") << ' '
            << std::numeric_limits<int64_t>::min() << ' ' << std::numeric_limits<uint64_t>::max();
  LOG(ERROR) << "with a break\n";
  EXPECT_THAT(capture.lines, ::testing::ElementsAre(
                                 std::pair(kInfo, std::string("a b -7 42 c -9223372036854775808 "
                                                              "18446744073709551615")),
                                 std::pair(kError, std::string("with a break"))));
  Configure({});
}

TEST(LogTest, VlogEvaluatesNothingBelowTheVerbosity) {
  Options options;
  options.write_lines = false;
  options.verbosity = 1;
  Configure(options);
  Capture capture;
  int evaluated = 0;
  auto count = [&] { return ++evaluated; };
  VLOG(2) << "hidden " << count();
  VLOG(1) << "shown " << count();
  EXPECT_EQ(evaluated, 1);
  EXPECT_THAT(capture.lines, ::testing::ElementsAre(std::pair(kInfo, std::string("shown 1"))));
  Configure({});
}

// The flush task runs beside the command's logging; here a second thread flushes without pause
// while lines go into a log file, so that a missing lock shows under ThreadSanitizer and a lost
// or torn line shows in the file.
TEST(LogTest, FlushingWhileLoggingLosesNoLine) {
  platform::testing::TempDir tmp;
  fs::path dir = tmp.Path();
  fs::path file = dir / "zeb.log";
  Options options;
  options.log_to_stderr = false;
  options.log_file = file;
  Configure(options);
  constexpr int kLines = 500;
  std::atomic<bool> done{false};
  std::thread flusher([&] {
    while (!done.load()) Flush();
  });
  for (int i = 0; i < kLines; ++i) LOG(INFO) << "line " << i;
  done = true;
  flusher.join();
  Flush();
  Configure({});

  std::ifstream in(file);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    if (line.ends_with("] line " + std::to_string(lines))) {
      ++lines;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(lines, kLines);
}

std::vector<fs::path> FilesIn(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  return files;
}

unsigned Mode(const fs::path& path) {
  return static_cast<unsigned>(fs::status(path).permissions()) & 0777;
}

// Lines may hold what a request carried: files the logger creates are the user's alone, whatever
// the umask; a log file that exists keeps its mode and its lines.
TEST(LogFileTest, FilesItCreatesArePrivate) {
  platform::testing::TempDir tmp;
  const fs::path dir = tmp.Path();
  fs::create_directory(dir / "logs");
  { std::ofstream(dir / "existing.log") << "earlier\n"; }
  fs::permissions(dir / "existing.log", fs::perms(0644));
  struct Case {
    const char* name;
    std::string log_dir, log_file;
    fs::path file;  // empty: the one file in log_dir
    unsigned mode;
    std::string first_line;
  } cases[] = {
      {"per-severity file", dir / "logs", "", "", 0600, "Log file created at: "},
      {"new log file", "", dir / "new.log", dir / "new.log", 0600, ""},
      {"existing log file", "", dir / "existing.log", dir / "existing.log", 0644, "earlier"},
  };
  const mode_t mask = ::umask(0);
  for (const Case& c : cases) {
    Options options;
    options.log_to_stderr = false;
    options.log_dir = c.log_dir;
    options.log_file = c.log_file;
    Configure(options);
    LOG(INFO) << "a line";
    Configure({});
    fs::path file = c.file;
    if (file.empty()) {
      ASSERT_EQ(FilesIn(c.log_dir).size(), 1u) << c.name;
      file = FilesIn(c.log_dir)[0];
    }
    EXPECT_EQ(Mode(file), c.mode) << c.name;
    const std::string text = platform::testing::ReadFileText(file);
    EXPECT_TRUE(text.starts_with(c.first_line)) << c.name << ": " << text;
    EXPECT_TRUE(text.ends_with("] a line\n")) << c.name << ": " << text;
  }
  ::umask(mask);
}

// A log directory that may not be written, whoever runs the test: the files go to $TMPDIR.
TEST(LogFileTest, UnusableLogDirFallsBackToTmpdir) {
  platform::testing::TempDir tmp;
  const fs::path logs = fs::path(tmp.Path()) / "logs";
  const fs::path fallback = fs::path(tmp.Path()) / "tmp";
  fs::create_directory(logs);
  fs::create_directory(fallback);
  platform::testing::FaultyFileSystem faulty;
  faulty.Fail(platform::os::FileSystem::Op::kOpen, logs.string() + "/",
              platform::os::FileError::kPermission);
  const char* saved = ::getenv("TMPDIR");
  const std::string saved_tmpdir = saved ? saved : "";
  ::setenv("TMPDIR", fallback.c_str(), 1);
  Options options;
  options.log_to_stderr = false;
  options.log_dir = logs;
  options.file_system = &faulty;
  Configure(options);
  LOG(WARNING) << "a warning";
  Configure({});
  if (saved) {
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  EXPECT_TRUE(FilesIn(logs).empty());
  // The warning's file and the info file, which takes every line.
  EXPECT_EQ(FilesIn(fallback).size(), 2u);
}

}  // namespace
}  // namespace zeb::platform::log
