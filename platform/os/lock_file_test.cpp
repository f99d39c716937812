#include "platform/os/lock_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/testing/testing.h"

namespace zeb::platform::os {
namespace {

using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Gone only because the tests' own process tables say so; the system is not asked, so a real
// process with this number changes nothing.
constexpr int64_t kGonePid = 999999;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The system's wording of the error that a fault of `kind` stands for.
std::string Reason(FileError kind) {
  const std::string message = SystemError("x", "y", CodeOf(kind)).message();
  return message.substr(message.rfind(": ") + 2);
}

// Options on a fake clock: every pause moves it on and is recorded; `kGonePid` is the only
// process that does not exist.
struct FakeWait {
  // The lambdas capture `this`, so the object must stay where it was built for as long as `opts`
  // or a copy of it is in use.
  FakeWait() {
    opts.what = "kubeconfig lock file";
    opts.self = LockHolder{"this-host", 4242};
    opts.process_exists = [](int64_t pid) { return pid != kGonePid; };
    opts.now = [this] { return now; };
    opts.sleep = [this](milliseconds d) {
      pauses.push_back(d);
      now += d;
      // Runs after the pause is recorded and the clock moved, so the count starts at 1 and
      // `pauses.back()` is the pause just made.
      if (on_pause) on_pause(pauses.size());
    };
  }
  LockOptions opts;
  std::chrono::steady_clock::time_point now;
  std::vector<milliseconds> pauses;
  std::function<void(size_t)> on_pause;
};

TEST(LockHolderTest, OnlyOurOwnContentNamesAHolder) {
  const std::string ours = FormatLockHolder({"node-1.example", 1234});
  EXPECT_EQ(ParseLockHolder(ours), (LockHolder{"node-1.example", 1234}));
  // Several texts come from the formatter itself: it writes whatever it is given, and the parser
  // has to refuse an empty host or a process ID such as 99999999999, which fits the 64-bit field
  // but not 32 bits.
  struct Case {
    const char* name;
    std::string text;
  } rejected[] = {
      {"kubectl's empty lock file", ""},
      {"another program's text", "locked by someone\n"},
      {"cut short", ours.substr(0, ours.size() - 1)},
      {"trailing bytes", ours + "x"},
      {"no host", FormatLockHolder({"", 1234})},
      {"host with a space", FormatLockHolder({"a b", 1234})},
      {"pid zero", FormatLockHolder({"h", 0})},
      {"pid beyond any process", FormatLockHolder({"h", 99999999999})},
      {"pid with a leading zero", "zeb-iam-authenticator lock file\nhost=h\npid=012\n"},
      {"pid with a sign", "zeb-iam-authenticator lock file\nhost=h\npid=-12\n"},
      {"too long", "zeb-iam-authenticator lock file\nhost=" + std::string(600, 'h') + "\npid=1\n"},
  };
  for (const Case& c : rejected) EXPECT_EQ(ParseLockHolder(c.text), std::nullopt) << c.name;
}

TEST(LockFileTest, ExistingLockFile) {
  const std::string ours_gone = FormatLockHolder({"this-host", kGonePid});
  struct Case {
    const char* name;
    std::optional<std::string> existing;  // the lock file's content; none: no lock file
    bool held = false;                    // a live holder keeps its flock
    int removed_after_pauses = 0;         // the holder finishes after this many pauses
    bool taken;
    size_t pauses = 0;  // for a taken lock
  } cases[] = {
      {"no lock file", std::nullopt, false, 0, true},
      {"ours, holder gone from this host: taken over at once", ours_gone, false, 0, true},
      {"ours, holder on another host", FormatLockHolder({"other-host", kGonePid}), false, 0, false},
      {"ours, holder still running", FormatLockHolder({"this-host", 77}), false, 0, false},
      {"ours, flock held although the process table does not show the holder", ours_gone, true, 0,
       false},
      {"kubectl's empty lock file", "", false, 0, false},
      {"another program's text", "pid=1\n", false, 0, false},
      {"damaged lock file of ours", ours_gone.substr(0, 20), false, 0, false},
      {"released by its holder during the wait", "", false, 3, true, 3},
  };
  for (const Case& c : cases) {
    platform::testing::TempDir dir;
    const std::string file = dir.Join("config");
    const std::string lock_path = file + ".lock";
    std::optional<LockFile> holder;
    if (c.held) {
      FakeWait live;
      live.opts.self.pid = kGonePid;
      auto held = LockFile::Acquire(lock_path, file, live.opts);
      ASSERT_TRUE(held.ok()) << c.name;
      holder.emplace(std::move(*held));
    } else if (c.existing) {
      Write(lock_path, *c.existing);
      // What a holder killed just after placing its lock file leaves as well: the temporary
      // file it was made as, which no one holds.
      if (*c.existing == ours_gone) Write(dir.Join(".config.lock.zeb-tmp.abcdefghijkl"), "");
    }
    FakeWait wait;
    wait.on_pause = [&](size_t n) {
      if (static_cast<int>(n) == c.removed_after_pauses) std::filesystem::remove(lock_path);
    };
    auto lock = LockFile::Acquire(lock_path, file, wait.opts);
    if (c.taken) {
      ASSERT_TRUE(lock.ok()) << c.name << ": " << lock.error().message();
      EXPECT_EQ(wait.pauses.size(), c.pauses) << c.name;
      EXPECT_EQ(ParseLockHolder(platform::testing::ReadFileText(lock_path)), wait.opts.self)
          << c.name;
      { LockFile taken = std::move(*lock); }
      EXPECT_TRUE(std::filesystem::is_empty(dir.Path())) << c.name << ": released, nothing left";
      continue;
    }
    ASSERT_FALSE(lock.ok()) << c.name;
    EXPECT_EQ(lock.error().message(),
              "kubeconfig lock file \"" + lock_path +
                  "\" exists: it was not released within 10s; remove it if no other program is "
                  "writing \"" +
                  file + "\"")
        << c.name;
    EXPECT_TRUE(std::filesystem::exists(lock_path)) << c.name << ": never removed";
    if (c.existing) {
      EXPECT_EQ(platform::testing::ReadFileText(lock_path), *c.existing) << c.name;
    }
    // Short pauses at first, growing to the cap, about the time-out in all.
    ASSERT_GE(wait.pauses.size(), 3u) << c.name;
    EXPECT_EQ(wait.pauses[0], milliseconds(5)) << c.name;
    EXPECT_EQ(wait.pauses[1], milliseconds(10)) << c.name;
    EXPECT_EQ(*std::max_element(wait.pauses.begin(), wait.pauses.end()), milliseconds(200));
    milliseconds total{};
    for (milliseconds p : wait.pauses) total += p;
    EXPECT_GE(total, milliseconds(10000)) << c.name;
    EXPECT_LE(total, milliseconds(10201)) << c.name;
  }
}

// A wait that the user ends (the program was asked to stop) gives up at the next pause, leaving
// the other program's lock file and nothing of its own.
TEST(LockFileTest, InterruptedWait) {
  platform::testing::TempDir dir;
  const std::string file = dir.Join("config");
  const std::string lock_path = file + ".lock";
  Write(lock_path, "");
  FakeWait wait;
  bool stop = false;
  wait.opts.interrupted = [&stop] { return stop; };
  wait.on_pause = [&stop](size_t n) { stop = n == 2; };
  auto lock = LockFile::Acquire(lock_path, file, wait.opts);
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().message(),
            "kubeconfig lock file \"" + lock_path + "\": the wait for it was interrupted");
  EXPECT_EQ(wait.pauses.size(), 2u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  EXPECT_EQ(platform::testing::ReadFileText(lock_path), "");
}

// A lock file that cannot be made is an error naming it, whoever runs the test; nothing is left.
// A file system without hard links gets the lock file made in place.
TEST(LockFileTest, LockFilesThatCannotBeMadeOrLinked) {
  using Op = FileSystem::Op;
  platform::testing::TempDir dir;
  const std::string file = dir.Join("kube/config");
  const std::string lock_path = file + ".lock";
  struct Case {
    Op op;
    std::string path;
    FileError err;
    std::string want;  // empty: taken; else the error before the system's reason
  } cases[] = {
      // First, while the directory is missing.
      {Op::kMkdir, dir.Join("kube"), FileError::kPermission, "mkdir " + dir.Join("kube")},
      {Op::kOpen, lock_path, FileError::kPermission, "create lock file " + lock_path},
      {Op::kOpen, lock_path, FileError::kReadOnly, "create lock file " + lock_path},
      {Op::kWrite, lock_path, FileError::kNoSpace, "write " + lock_path},
      {Op::kLink, lock_path, FileError::kNotSupported, ""},
  };
  for (const Case& c : cases) {
    platform::testing::FaultyFileSystem fs;
    fs.Fail(c.op, c.path, c.err);
    FakeWait wait;
    wait.opts.file_system = &fs;
    auto locks = LockFilesForWriting({file}, wait.opts);
    if (c.want.empty()) {
      ASSERT_TRUE(locks.ok()) << locks.error().message();
      EXPECT_EQ(ParseLockHolder(platform::testing::ReadFileText(lock_path)), wait.opts.self);
      locks->clear();
    } else {
      ASSERT_FALSE(locks.ok()) << c.want;
      EXPECT_EQ(locks.error().message(), c.want + ": " + Reason(c.err));
    }
    if (std::filesystem::exists(dir.Join("kube"))) {
      EXPECT_TRUE(std::filesystem::is_empty(dir.Join("kube"))) << c.want;
    }
  }
}

// Other writers take the lock in turn: each new holder starts the time-out again, up to the
// longest wait in all.
TEST(LockFileTest, WritersThatComeAndGo) {
  struct Case {
    const char* name;
    milliseconds released_after;  // never: milliseconds::max()
    bool touched;                 // the same holder, seen making progress
    std::string err;              // empty: taken
  } cases[] = {
      {"taken after 25s of changing holders", milliseconds(25000), false, ""},
      {"taken after 25s of a holder in a wait of its own", milliseconds(25000), true, ""},
      {"gives up after the longest wait", milliseconds::max(), false,
       "exists: other writers kept it for 60s; remove it if no other program is writing"},
  };
  for (const Case& c : cases) {
    platform::testing::TempDir dir;
    const std::string file = dir.Join("config");
    const std::string lock_path = file + ".lock";
    Write(lock_path, FormatLockHolder({"this-host", 100}));
    FakeWait wait;
    milliseconds waited{};
    wait.on_pause = [&](size_t n) {
      waited += wait.pauses.back();
      // Tested before the progress branches, so a holder that is due to finish is not renewed
      // instead. With `milliseconds::max()` this is never reached.
      if (waited >= c.released_after) {
        std::filesystem::remove(lock_path);
      } else if (n % 25 == 0 && c.touched) {  // progress about every 5s
        // Almost no real time passes between pauses, so the pause count is added in seconds to
        // make each stamp clearly differ: 25 s ahead at the 25th pause, 50 s at the 50th.
        std::filesystem::last_write_time(
            lock_path, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(n));
      } else if (n % 25 == 0) {
        // The new process IDs (125, 150 and so on) all exist in the fake table, so the wait sees a
        // change of holder and not a stale file to take over. At the 200 ms cap, 25 pauses are 5
        // s, within the 10 s time-out.
        Write(lock_path, FormatLockHolder({"this-host", 100 + static_cast<int64_t>(n)}));
      }
    };
    int progress = 0;
    auto lock = LockFile::Acquire(lock_path, file, wait.opts, [&] { ++progress; });
    EXPECT_GE(progress, 4) << c.name << ": each new holder is progress for those behind us";
    if (c.err.empty()) {
      EXPECT_TRUE(lock.ok()) << c.name << ": " << lock.error().message();
      EXPECT_GE(waited, c.released_after) << c.name;
    } else {
      ASSERT_FALSE(lock.ok()) << c.name;
      EXPECT_THAT(lock.error().message(), ::testing::HasSubstr(c.err)) << c.name;
      EXPECT_GE(waited, milliseconds(60000)) << c.name;
      // As with the single time-out, the last pause may overrun the limit by up to the 200 ms cap.
      EXPECT_LE(waited, milliseconds(60201)) << c.name;
    }
  }
}

// Several processes find the same stale lock file at once: exactly one takes it over, the
// others wait for that one, and none removes the lock file that replaced the stale one.
TEST(LockFileTest, TakeoverRace) {
  platform::testing::TempDir dir;
  const std::string file = dir.Join("config");
  const std::string lock_path = file + ".lock";
  constexpr int kRounds = 20;
  constexpr int kRunners = 4;
  for (int round = 0; round < kRounds; ++round) {
    Write(lock_path, FormatLockHolder({"this-host", kGonePid}));
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> failed{0};
    // The runners start together. Not a std::latch: the Windows build's libstdc++ waits for one
    // with a check outside the lock of its condition variable, and a runner can sleep through
    // the last arrival for ever.
    std::mutex start_mu;
    std::condition_variable start_cv;
    int arrived = 0;
    std::vector<std::thread> runners;
    for (int i = 0; i < kRunners; ++i) {
      runners.emplace_back([&] {
        LockOptions opts = DefaultLockOptions();
        opts.self.host = "this-host";
        opts.timeout = std::chrono::seconds(20);
        opts.first_pause = milliseconds(1);
        opts.process_exists = [](int64_t pid) { return pid != kGonePid; };
        {
          std::unique_lock<std::mutex> gate(start_mu);
          if (++arrived == kRunners) start_cv.notify_all();
          start_cv.wait(gate, [&] { return arrived == kRunners; });
        }
        auto lock = LockFile::Acquire(lock_path, file, opts);
        if (!lock.ok()) {
          ++failed;
          return;
        }
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(milliseconds(2));
        --inside;
      });
    }
    for (std::thread& t : runners) t.join();
    ASSERT_EQ(failed.load(), 0) << "round " << round;
    ASSERT_EQ(most.load(), 1) << "round " << round;
    ASSERT_FALSE(std::filesystem::exists(lock_path)) << "round " << round;
  }
}

// One file named two ways: the second writer meets the first one's lock.
TEST(LockFileTest, OneLockPerFileWhateverTheSpelling) {
  platform::testing::TempDir dir;
  const std::string target = dir.Join("real/config");
  std::filesystem::create_directories(dir.Join("real"));
  Write(target, "");
  std::error_code no_links;
  std::filesystem::create_symlink(target, dir.Join("link"), no_links);
  if (no_links) GTEST_SKIP() << "no symbolic links here: " << no_links.message();
  std::filesystem::create_symlink("real", dir.Join("linkdir"));
  struct Case {
    const char* name;
    std::string first, second;
    std::vector<std::string> held;  // lock files present while the first holds
  } cases[] = {
      {"through a link, then the target",
       dir.Join("link"),
       target,
       {dir.Join("link.lock"), target + ".lock"}},
      {"the target, then through a link", target, dir.Join("link"), {target + ".lock"}},
      {"through a linked directory", dir.Join("linkdir/config"), target, {target + ".lock"}},
      {"with a dot-dot", dir.Join("real/../real/config"), target, {target + ".lock"}},
  };
  for (const Case& c : cases) {
    FakeWait wait;
    wait.opts.timeout = milliseconds(0);
    auto first = LockFilesForWriting({c.first}, wait.opts);
    ASSERT_TRUE(first.ok()) << c.name << ": " << first.error().message();
    for (const std::string& held : c.held) {
      EXPECT_TRUE(std::filesystem::exists(held)) << c.name << ": " << held;
    }
    EXPECT_EQ(first->size(), c.held.size()) << c.name;
    auto second = LockFilesForWriting({c.second}, wait.opts);
    ASSERT_FALSE(second.ok()) << c.name;
    EXPECT_THAT(second.error().message(), ::testing::HasSubstr(" exists: ")) << c.name;
    first->clear();
    EXPECT_TRUE(LockFilesForWriting({c.second}, wait.opts).ok()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(target + ".lock")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.Join("link.lock"))) << c.name;
  }
}

}  // namespace
}  // namespace zeb::platform::os
