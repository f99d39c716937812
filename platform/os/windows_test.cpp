// The Windows twins of platform/os, run under Wine in the tests of the Windows build. Wine has one
// user and shows a DACL made from the file's POSIX mode, so the DACL rule is tested on descriptors
// built in memory.
#include "platform/os/internal_windows.h"  // first: <windows.h> and what it renames

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os/file.h"
#include "platform/os/file_lock.h"
#include "platform/os/internal_windows.h"
#include "platform/os/os.h"
#include "platform/os/path.h"
#include "platform/testing/testing.h"

namespace zeb::platform::os {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream(std::filesystem::u8path(path), std::ios::binary) << text;
}

// A DACL of the given ACEs, each allowing (or denying) a SID full access or the rights given.
class Dacl {
 public:
  void Allow(PSID sid, BYTE flags = 0, ACCESS_MASK rights = GENERIC_ALL) {
    Add(sid, ACCESS_ALLOWED_ACE_TYPE, flags, rights);
  }
  void Deny(PSID sid) { Add(sid, ACCESS_DENIED_ACE_TYPE, 0, GENERIC_ALL); }
  const ACL* Get() {
    DWORD size = sizeof(ACL);
    for (const auto& e : entries_) size += sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(e.sid);
    buf_.assign(size, 0);
    PACL acl = reinterpret_cast<PACL>(buf_.data());
    EXPECT_TRUE(::InitializeAcl(acl, size, ACL_REVISION));
    for (const auto& e : entries_) {
      BOOL ok = e.type == ACCESS_ALLOWED_ACE_TYPE
                    ? ::AddAccessAllowedAceEx(acl, ACL_REVISION, e.flags, e.rights, e.sid)
                    : ::AddAccessDeniedAceEx(acl, ACL_REVISION, e.flags, e.rights, e.sid);
      EXPECT_TRUE(ok);
    }
    return acl;
  }

 private:
  struct Entry {
    PSID sid;
    BYTE type;
    BYTE flags;
    ACCESS_MASK rights;
  };
  void Add(PSID sid, BYTE type, BYTE flags, ACCESS_MASK rights) {
    entries_.push_back({sid, type, flags, rights});
  }
  std::vector<Entry> entries_;
  std::vector<unsigned char> buf_;
};

// A well-known SID, kept for the test.
class WellKnown {
 public:
  explicit WellKnown(WELL_KNOWN_SID_TYPE type) {
    DWORD size = SECURITY_MAX_SID_SIZE;
    EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid_, &size));
  }
  PSID Get() { return sid_; }

 private:
  unsigned char sid_[SECURITY_MAX_SID_SIZE];
};

// What others are granted, as POSIX group and other bits: nothing when nobody but the user, SYSTEM
// and the administrators is granted anything; read bits for reading alone; write bits for any
// other right. A missing DACL grants everyone everything.
TEST(WindowsDaclTest, OthersBitsOfTheDacl) {
  PSID user = internal::CurrentUser();
  ASSERT_NE(user, nullptr);
  WellKnown everyone(WinWorldSid), users(WinBuiltinUsersSid), system(WinLocalSystemSid),
      admins(WinBuiltinAdministratorsSid);

  internal::OwnerOnlySecurity created;
  ASSERT_NE(created.Attributes(), nullptr);
  EXPECT_TRUE(internal::GrantsOnlyTo(created.Dacl(), user)) << "the DACL of new private files";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(created.Attributes()->lpSecurityDescriptor, &control,
                                             &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "a private file inherits nothing from its folder";
  EXPECT_FALSE(created.Attributes()->bInheritHandle);

  constexpr ACCESS_MASK kReadAndRun = FILE_GENERIC_READ | FILE_GENERIC_EXECUTE;
  struct Case {
    const char* name;
    std::function<void(Dacl&)> build;
    uint32_t others;
  } cases[] = {
      {"the user alone", [&](Dacl& d) { d.Allow(user); }, 0},
      {"with SYSTEM and the administrators",
       [&](Dacl& d) {
         d.Allow(user);
         d.Allow(system.Get());
         d.Allow(admins.Get());
       },
       0},
      {"a denial of everyone", [&](Dacl& d) { d.Allow(user), d.Deny(everyone.Get()); }, 0},
      {"everyone, for children only",
       [&](Dacl& d) {
         d.Allow(user), d.Allow(everyone.Get(), INHERIT_ONLY_ACE | OBJECT_INHERIT_ACE);
       },
       0},
      {"everyone reads and runs",
       [&](Dacl& d) { d.Allow(user), d.Allow(everyone.Get(), 0, kReadAndRun); }, 044},
      {"everyone reads", [&](Dacl& d) { d.Allow(user), d.Allow(everyone.Get(), 0, GENERIC_READ); },
       044},
      {"everyone", [&](Dacl& d) { d.Allow(user), d.Allow(everyone.Get()); }, 066},
      {"the users group", [&](Dacl& d) { d.Allow(users.Get()); }, 066},
      {"the users group appends",
       [&](Dacl& d) { d.Allow(user), d.Allow(users.Get(), 0, kReadAndRun | FILE_APPEND_DATA); },
       066},
      {"everyone may delete", [&](Dacl& d) { d.Allow(user), d.Allow(everyone.Get(), 0, DELETE); },
       066},
      {"everyone may change the DACL",
       [&](Dacl& d) { d.Allow(user), d.Allow(everyone.Get(), 0, WRITE_DAC); }, 066},
      {"everyone may remove children",
       [&](Dacl& d) { d.Allow(user), d.Allow(everyone.Get(), 0, FILE_DELETE_CHILD); }, 066},
  };
  for (const Case& c : cases) {
    Dacl dacl;
    c.build(dacl);
    EXPECT_EQ(internal::OthersBits(dacl.Get(), user), c.others) << c.name;
    EXPECT_EQ(internal::GrantsOnlyTo(dacl.Get(), user), c.others == 0) << c.name;
  }
  EXPECT_EQ(internal::OthersBits(nullptr, user), 077u) << "no DACL: everyone may do anything";
}

// Under Wine the DACL is the file's POSIX mode: a folder made without an owner-only DACL (as the
// cache root is, mode 0750) shows others' reading, which leaves it private to writing; one made
// private shows nothing for others.
TEST(WindowsFileTest, OthersReadingIsNotWriting) {
  platform::testing::TempDir dir;
  ASSERT_TRUE(RealFileSystem().Mkdir(dir.Join("shared"), 0750).ok());
  ASSERT_TRUE(RealFileSystem().Mkdir(dir.Join("private"), 0700).ok());
  auto shared = RealFileSystem().Stat(dir.Join("shared"));
  auto own = RealFileSystem().Stat(dir.Join("private"));
  ASSERT_TRUE(shared.ok() && *shared && own.ok() && *own);
  EXPECT_EQ((*shared)->permissions & 022, 0u) << std::oct << (*shared)->permissions;
  EXPECT_EQ((*own)->permissions, 0700u) << std::oct << (*own)->permissions;
  bool exists = false;
  EXPECT_TRUE(IsPrivateDir(RealFileSystem(), dir.Join("shared"), /*follow=*/true, &exists));
}

TEST(WindowsFileTest, ReplaceKeepsTheTargetAndLeavesNoTemporaryFile) {
  platform::testing::TempDir dir;
  const std::string file = dir.Join("config");
  Write(file, "old");
  // A file that others may read, as the folder's inherited DACL makes it.
  auto found = RealFileSystem().Stat(file);
  ASSERT_TRUE(found.ok() && *found);
  const uint32_t before = (*found)->permissions;
  ASSERT_NE(before & 077, 0u) << std::oct << before;
  platform::base::Status first = RealFileSystem().ReplaceFile(file, "mid", ReplaceOptions{});
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(platform::testing::ReadFileText(file), "mid");
  auto after = RealFileSystem().Stat(file);
  ASSERT_TRUE(after.ok() && *after);
  EXPECT_EQ((*after)->permissions, before) << "ReplaceFileW keeps the target's DACL";
  // Another reader holds the file open, as kubectl may while it reads it.
  HANDLE reader = ::CreateFileW(internal::Wide(file).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  platform::base::Status replaced = RealFileSystem().ReplaceFile(file, "new", ReplaceOptions{});
  ::CloseHandle(reader);
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(platform::testing::ReadFileText(file), "new")
      << "replaced under a reader that shares deletion";
  ReplaceOptions fresh;
  fresh.keep_existing = false;
  ASSERT_TRUE(RealFileSystem().ReplaceFile(dir.Join("new"), "first", fresh).ok());
  ASSERT_TRUE(RealFileSystem().ReplaceFile(dir.Join("new"), "second", fresh).ok());
  EXPECT_EQ(platform::testing::ReadFileText(dir.Join("new")), "second");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config", "new"}));
}

TEST(WindowsFileTest, ReadsAreBoundedAndDevicesAreNotRegularFiles) {
  platform::testing::TempDir dir;
  Write(dir.Join("f"), "12345");
  auto whole = RealFileSystem().ReadFile(dir.Join("f"), ReadOptions{5});
  ASSERT_TRUE(whole.ok()) << whole.error().message();
  EXPECT_EQ(*whole, "12345");
  auto over = RealFileSystem().ReadFile(dir.Join("f"), ReadOptions{4});
  ASSERT_FALSE(over.ok());
  EXPECT_TRUE(over.error().Is(platform::base::Error::Code::kRefused));
  auto missing = RealFileSystem().ReadFile(dir.Join("none"), ReadOptions{4});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(platform::base::Error::Code::kNotFound))
      << missing.error().message();
  // "NUL" names the null device in every folder.
  auto device = RealFileSystem().ReadFile(dir.Join("NUL"), ReadOptions{4});
  ASSERT_FALSE(device.ok());
  EXPECT_TRUE(device.error().Is(platform::base::Error::Code::kRefused)) << device.error().message();

  auto info = RealFileSystem().Stat(dir.Path());
  ASSERT_TRUE(info.ok() && *info);
  EXPECT_TRUE((*info)->IsDirectory());
  auto none = RealFileSystem().Lstat(dir.Join("none"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

// What this program makes private reads back as this user's and private, so that the token
// cache and the credentials file take it for theirs.
TEST(WindowsFileTest, PrivateFilesAndFoldersAreThisUsers) {
  platform::testing::TempDir dir;
  ASSERT_TRUE(RealFileSystem().Mkdir(dir.Join("cache"), 0700).ok());
  bool exists = false;
  EXPECT_TRUE(IsPrivateDir(RealFileSystem(), dir.Join("cache"), /*follow=*/true, &exists));
  EXPECT_TRUE(exists);
  ReplaceOptions replace;
  replace.keep_existing = false;
  ASSERT_TRUE(RealFileSystem().ReplaceFile(dir.Join("cache/token.json"), "{}", replace).ok());
  auto info = RealFileSystem().Lstat(dir.Join("cache/token.json"));
  ASSERT_TRUE(info.ok() && *info);
  EXPECT_TRUE((*info)->IsRegular());
  EXPECT_TRUE((*info)->OwnedByCurrentUser());
  EXPECT_EQ((*info)->permissions & 077, 0u) << std::oct << (*info)->permissions;
}

// The child of LocksAreReleasedWhenTheHolderDies: holds the lock named by ZEB_HOLD_LOCK, says so
// in ZEB_HOLD_LOCK.held, and waits to be killed.
TEST(WindowsLockTest, HoldLockChild) {
  auto path = GetEnv("ZEB_HOLD_LOCK");
  if (!path) GTEST_SKIP() << "run by LocksAreReleasedWhenTheHolderDies";
  auto lock = FileLock::Acquire(*path, std::chrono::seconds(5));
  ASSERT_TRUE(lock.ok() && lock->Held());
  Write(*path + ".held", ParentProcess());
  std::this_thread::sleep_for(std::chrono::minutes(1));
}

TEST(WindowsLockTest, LocksAreReleasedWhenTheHolderDies) {
  platform::testing::TempDir dir;
  const std::string path = dir.Join("token.lock");
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ZEB_HOLD_LOCK", internal::Wide(path).c_str()));
  std::wstring command =
      L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsLockTest.HoldLockChild";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &start, &child));
  ::SetEnvironmentVariableW(L"ZEB_HOLD_LOCK", nullptr);
  for (int i = 0; i < 200 && !std::filesystem::exists(std::filesystem::u8path(path + ".held"));
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::u8path(path + ".held")));
  EXPECT_TRUE(platform::testing::ReadFileText(path + ".held")
                  .starts_with(std::to_string(ProcessId()) + " "))
      << "the child names this process as its parent: "
      << platform::testing::ReadFileText(path + ".held");

  auto taken = FileLock::Acquire(path, std::chrono::milliseconds(100));
  ASSERT_TRUE(taken.ok()) << taken.error().message();
  EXPECT_FALSE(taken->Held()) << "another process holds it";
  EXPECT_TRUE(ProcessExists(static_cast<int64_t>(child.dwProcessId)));

  ::TerminateProcess(child.hProcess, 9);
  ::WaitForSingleObject(child.hProcess, 10000);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  auto after = FileLock::Acquire(path, std::chrono::seconds(5));
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_TRUE(after->Held()) << "the lock of a killed process is free";
}

TEST(WindowsPathTest, NamesWindowsCannotHoldOrTakesForDevices) {
  for (const char* name :
       {"CON", "con", "Nul.txt", "aux.tar.gz", "COM1", "lpt9", "prn ", "x.", "x ", "NUL .txt"}) {
    EXPECT_TRUE(IsReservedFileName(name)) << name;
  }
  for (const char* name : {"CONSOLE", "com0", "com10", "lpt", "x.y", "key_region-1", ".x"}) {
    EXPECT_FALSE(IsReservedFileName(name)) << name;
  }
  for (char c : std::string_view("/\\<>:\"|?*\x01\x1f", 11)) {
    EXPECT_NE(FileNameForbidden().find(c), std::string_view::npos) << static_cast<int>(c);
  }
  EXPECT_NE(FileNameForbidden().find('\0'), std::string_view::npos);
  EXPECT_EQ(FileNameForbidden().find('%'), std::string_view::npos);
  EXPECT_EQ(PathListSeparator(), ';');
}

// A profile such as C:\Users\José, or a cache folder whose name is not ASCII: the names are UTF-8
// inside the program and UTF-16 for the system, never the ANSI code page of std::filesystem's
// narrow forms.
TEST(WindowsPathTest, NonAsciiNamesAreListedCleanedAndRemoved) {
  platform::testing::TempDir dir;
  const FileSystem& fs = RealFileSystem();
  // "é" fits the ANSI code page, "Ё", "€" and "日本" do not all.
  const std::string home = dir.Join("Jos\xc3\xa9");
  const std::vector<std::string> names = {"\xd0\x81", "\xe2\x82\xac x", "\xe6\x97\xa5\xe6\x9c\xac"};
  for (const std::string& name : names) {
    ASSERT_TRUE(fs.MkdirAll(JoinPath({home, ".zeb", "cache", name, "deep"}), 0700).ok()) << name;
    Write(JoinPath({home, ".zeb", "cache", name, "token.json"}), "{}");
  }
  auto listed = fs.List(JoinPath({home, ".zeb", "cache"}));
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  std::sort(listed->begin(), listed->end());
  EXPECT_EQ(*listed, names);
  auto top = fs.List(dir.Path());
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(*top, std::vector<std::string>{"Jos\xc3\xa9"});

  // The lexical steps keep the names, and text that is not UTF-8 as it is.
  EXPECT_EQ(CleanPath(home + "/./.zeb/x/../cache/"), home + "/.zeb/cache");
  EXPECT_EQ(CleanPath("C:/Users/./Jos\xc3\xa9\\.kube\\..\\\xe2\x82\xac"),
            "C:/Users/Jos\xc3\xa9/\xe2\x82\xac");
  EXPECT_EQ(Dir("C:/Users/Jos\xc3\xa9/\xd0\x81"), "C:/Users/Jos\xc3\xa9");
  EXPECT_EQ(Base("C:/Users/Jos\xc3\xa9/"), "Jos\xc3\xa9");
  EXPECT_EQ(CleanPath("C:/a/./\xff\xfe/../\xe9"), "C:/a/\xe9");

  auto real = RealPath(JoinPath({home, ".zeb", "cache", names[1], "token.json"}));
  ASSERT_TRUE(real.ok()) << real.error().message();
  EXPECT_TRUE(real->ends_with("/Jos\xc3\xa9/.zeb/cache/\xe2\x82\xac x/token.json")) << *real;

  ASSERT_TRUE(fs.RemoveAll(JoinPath({home, ".zeb", "cache", names[0]})).ok());
  listed = fs.List(JoinPath({home, ".zeb", "cache"}));
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->size(), 2u);
  ASSERT_TRUE(fs.RemoveAll(home).ok());
  auto gone = fs.Stat(home);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value()) << "the whole tree is removed";
  EXPECT_FALSE(fs.List(dir.Join("\xff")).ok()) << "not UTF-8: no such folder";
}

TEST(WindowsEnvTest, TextIsUtf8AndHomeIsTheProfileFolder) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ZEB_TEST_TEXT", L"caf\u00e9 \u20ac"));
  EXPECT_EQ(GetEnv("ZEB_TEST_TEXT"), "caf\xc3\xa9 \xe2\x82\xac");
  ASSERT_TRUE(::SetEnvironmentVariableW(L"ZEB_TEST_TEXT", L""));
  EXPECT_EQ(GetEnv("ZEB_TEST_TEXT"), "") << "set but empty";
  ::SetEnvironmentVariableW(L"ZEB_TEST_TEXT", nullptr);
  EXPECT_EQ(GetEnv("ZEB_TEST_TEXT"), std::nullopt);

  auto home = HomeDir();
  ASSERT_TRUE(home.ok()) << home.error().message();
  EXPECT_FALSE(home->empty());
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(*home))) << *home;

  char* argv[] = {const_cast<char*>("ignored")};
  std::vector<std::string_view> args = Arguments(1, argv);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0], "ignored") << "the wide command line, not the narrow argv";
  EXPECT_EQ(ProcessId(), static_cast<int64_t>(::GetCurrentProcessId()));
  EXPECT_FALSE(HostName().empty());
}

}  // namespace
}  // namespace zeb::platform::os
