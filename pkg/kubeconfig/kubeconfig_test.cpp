#include "pkg/kubeconfig/kubeconfig.h"
#include "pkg/kubeconfig/emit.h"
#include "platform/crypto/digest.h"
#include "platform/testing/faulty_file_system.h"
#include "platform/testing/testing.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zeb::pkg::kubeconfig {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class KubeconfigFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { old_mask_ = umask(022); }
  void TearDown() override { umask(old_mask_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  void Write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
    std::ofstream(Path(name)) << text;
    ASSERT_EQ(chmod(Path(name).c_str(), mode), 0);
  }
  std::string Read(const std::string& name) const {
    return platform::testing::ReadFileText(Path(name));
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Path(name)); }
  struct stat Stat(const std::string& name) const {
    struct stat st {};
    EXPECT_EQ(stat(Path(name).c_str(), &st), 0) << name;
    return st;
  }

  // Path options with HOME at <dir>/home, KUBECONFIG made of `list` (names joined with ":"; unset
  // when nullopt) and an explicit file.
  PathOptions Options(std::optional<std::vector<std::string>> list = std::nullopt,
                      const std::string& explicit_name = "") {
    std::map<std::string, std::string> env = {{"HOME", Path("home")}};
    if (list) {
      std::string joined;
      for (const std::string& name : *list) {
        if (!joined.empty()) joined += ":";
        joined += name.empty() ? "" : Path(name);
      }
      env["KUBECONFIG"] = joined;
    }
    PathOptions o = NewDefaultPathOptions(platform::testing::MapEnv(env));
    if (!explicit_name.empty()) o.explicit_path = Path(explicit_name);
    return o;
  }

  // The configuration of the file `name` alone.
  Config LoadFile(const std::string& name) { return Load(Options(std::nullopt, name)); }

  // Returns a value, so it cannot use the ASSERT macros; on failure it records the error and hands
  // back an empty configuration. The message is evaluated only when the check fails, so error() is
  // not called on a good result.
  Config Load(const PathOptions& o) {
    auto cfg = o.GetStartingConfig();
    EXPECT_TRUE(cfg.ok()) << cfg.error().message();
    return cfg.ok() ? *cfg : Config();
  }

  platform::testing::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
  mode_t old_mask_ = 0;
};

// Ends inside the clusters list with a line break, so text such as "- name: d" appended to it adds
// another cluster.
const char kSmall[] = R"(apiVersion: v1
kind: Config
clusters:
- name: c
  cluster:
    server: https://old.example
)";

// The loading list comes from the variables alone, whether the files exist or not; existence
// matters only for the default file when the list has two or more paths.
TEST_F(KubeconfigFilesTest, LoadingListAndDefaultFile) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> list;
    std::string explicit_name;
    std::vector<std::string> existing;
    std::vector<std::string> want_loading;
    std::string want_default;
  } cases[] = {
      {"no list: the home file", std::nullopt, "", {}, {"home/.kube/config"}, "home/.kube/config"},
      {"empty list: the home file",
       std::vector<std::string>{},
       "",
       {},
       {"home/.kube/config"},
       "home/.kube/config"},
      {"explicit file wins over the list", std::vector<std::string>{"a"}, "x", {"a"}, {"x"}, "x"},
      {"one missing path", std::vector<std::string>{"a"}, "", {}, {"a"}, "a"},
      {"only the second exists", std::vector<std::string>{"a", "b"}, "", {"b"}, {"a", "b"}, "b"},
      {"none exists: the last",
       std::vector<std::string>{"a", "b", "c"},
       "",
       {},
       {"a", "b", "c"},
       "c"},
      {"both exist: the first",
       std::vector<std::string>{"a", "b"},
       "",
       {"a", "b"},
       {"a", "b"},
       "a"},
      {"repeated and empty paths dropped",
       std::vector<std::string>{"a", "", "b", "a"},
       "",
       {},
       {"a", "b"},
       "b"},
  };
  for (const Case& c : cases) {
    // Files of an earlier case must not leak into the next. The "a" created for the explicit file
    // case would otherwise make "a", not "b", the default where only the second file should exist.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    for (const std::string& name : c.existing) Write(name, kSmall);
    PathOptions o = Options(c.list, c.explicit_name);
    std::vector<std::string> want;
    for (const std::string& name : c.want_loading) want.push_back(Path(name));
    EXPECT_EQ(o.GetLoadingPrecedence(), want) << c.name;
    EXPECT_EQ(o.GetDefaultFilename(), Path(c.want_default)) << c.name;
  }
}

// Covers all the ways in which files combine: a name in two files, a name in one file, a missing
// file in the middle and a current context set by more than one file.
TEST_F(KubeconfigFilesTest, EarlierFileWins) {
  Write("a", R"(clusters:
- name: shared
  cluster: {server: https://from-a.example}
users:
- name: only-a
  user: {token-file: t}
)");
  Write("b", R"(clusters:
- name: shared
  cluster: {server: https://from-b.example}
- name: only-b
  cluster: {server: https://b.example}
current-context: from-b
)");
  Write("c", "current-context: from-c\n");
  // "a" sets no current context, so the one of "b" is taken; by the time "c" is merged the value
  // is no longer empty and "from-c" is ignored. The missing file yields a null document, which
  // merging skips.
  Config cfg = Load(Options(std::vector<std::string>{"a", "missing", "b", "c"}));
  EXPECT_EQ(cfg.clusters.at("shared").server, "https://from-a.example");
  EXPECT_EQ(cfg.clusters.at("shared").location_of_origin, Path("a"));
  EXPECT_EQ(cfg.clusters.at("only-b").location_of_origin, Path("b"));
  EXPECT_EQ(cfg.auth_infos.at("only-a").location_of_origin, Path("a"));
  EXPECT_EQ(cfg.current_context, "from-b");

  // Once the first file names a context itself, the one in "b" loses.
  Write("a", "current-context: from-a\n");
  EXPECT_EQ(Load(Options(std::vector<std::string>{"a", "b"})).current_context, "from-a");
}

TEST_F(KubeconfigFilesTest, LoadErrorsNameTheFile) {
  Write("a", kSmall);
  // The flow sequence is never closed, so parsing fails. The file before it is well formed, which
  // shows that the message names the offending file and that one bad file fails the load as a
  // whole.
  Write("bad", "clusters:\n- name: c\n  cluster: [\n");
  auto cfg = Options(std::vector<std::string>{"a", "bad"}).GetStartingConfig();
  ASSERT_FALSE(cfg.ok());
  EXPECT_THAT(cfg.error().message(), HasSubstr("\"" + Path("bad") + "\""));

  // Only a file that does not exist is skipped. One that exists but may not be read has to be an
  // error, or a later write would start from an incomplete picture.
  Write("dir/config", kSmall, 0000);
  if (geteuid() != 0) {  // root reads it all the same
    auto unreadable = Options(std::nullopt, "dir/config").GetStartingConfig();
    ASSERT_FALSE(unreadable.ok());
    EXPECT_THAT(unreadable.error().message(), HasSubstr(Path("dir/config")));
  }
}

TEST_F(KubeconfigFilesTest, MissingExplicitFileIsCreated) {
  // The list variable is set as well, to show that an explicit path replaces the list: "listed" is
  // neither read nor created.
  PathOptions o = Options(std::vector<std::string>{"listed"}, "new/dir/config");
  Config cfg = Load(o);
  EXPECT_TRUE(cfg.clusters.empty());
  // New entries have no origin, so they go to the default file, which is the explicit path here.
  cfg.clusters["c"].server = "https://new.example";
  cfg.contexts["ctx"] = Context{.cluster = "c", .user = "u"};
  cfg.current_context = "ctx";
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());

  EXPECT_EQ(Stat("new/dir/config").st_mode & 07777, 0600u);
  // The missing parent directories are created along with the file. They are requested as 0755,
  // which the umask of the fixture leaves unchanged.
  EXPECT_EQ(Stat("new/dir").st_mode & 07777, 0755u);
  EXPECT_FALSE(Exists("listed"));
  // Compared as exact text: a new file gets the header keys, and fields at their empty value are
  // left out. Neither the false insecure-skip-tls-verify nor the empty namespace shows up, and
  // there is no users list because there are no users.
  EXPECT_EQ(Read("new/dir/config"), R"(apiVersion: v1
kind: Config
preferences: {}
clusters:
- name: c
  cluster:
    server: https://new.example
contexts:
- name: ctx
  context:
    cluster: c
    user: u
current-context: ctx
)");
  EXPECT_FALSE(Exists("new/dir/config.lock"));
}

TEST_F(KubeconfigFilesTest, EntriesGoBackToTheirOwnFile) {
  // "a" exists and comes first, so it is the default file: the new cluster and the current context
  // land there, although the only cluster loaded stands in "b".
  Write("a", "current-context: old\n");
  Write("b", kSmall);
  Write("c", R"(users:
- name: elsewhere
  user: {token: t}
)");
  // A file is replaced by renaming a new one over it, which changes the inode. An inode that stays
  // the same therefore shows that the file was not written, which comparing the text could not.
  const ino_t inode_c = Stat("c").st_ino;
  PathOptions o = Options(std::vector<std::string>{"a", "b", "c"});
  Config cfg = Load(o);
  cfg.clusters.at("c").server = "https://changed.example";
  cfg.clusters["new"].server = "https://new.example";
  cfg.current_context = "now";
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());

  // Each file is loaded alone, because a merged load would hide which of them holds an entry.
  Config a = LoadFile("a");
  Config b = LoadFile("b");
  EXPECT_EQ(b.clusters.at("c").server, "https://changed.example");
  EXPECT_EQ(b.clusters.count("new"), 0u);
  EXPECT_EQ(b.current_context, "");
  EXPECT_EQ(a.clusters.at("new").server, "https://new.example");
  EXPECT_EQ(a.clusters.count("c"), 0u);
  EXPECT_EQ(a.current_context, "now");
  EXPECT_EQ(Stat("c").st_ino, inode_c) << "a file without changes is not rewritten";
  for (const char* name : {"a.lock", "b.lock", "c.lock"}) EXPECT_FALSE(Exists(name)) << name;
}

TEST_F(KubeconfigFilesTest, NothingDiffersNothingWritten) {
  Write("a", kSmall);
  Write("b", "current-context: x\nusers:\n- name: u\n  user: {exec: {command: p, args: [a]}}\n");
  PathOptions o = Options(std::vector<std::string>{"a", "b"});
  const std::string before = Read("a");
  // Both inodes are taken before loading, to be compared after a write that should do nothing.
  const ino_t inodes[] = {Stat("a").st_ino, Stat("b").st_ino};

  Config cfg = Load(o);
  // Equal content without an origin is no change either.
  cfg.auth_infos["u"].location_of_origin.clear();
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());
  EXPECT_EQ(Stat("a").st_ino, inodes[0]);
  EXPECT_EQ(Stat("b").st_ino, inodes[1]);
  EXPECT_EQ(Read("a"), before);
}

// A new entry in place of one of the same name and fields is no change, unless the one in the
// file holds more than its fields: then the new entry replaces it.
TEST_F(KubeconfigFilesTest, NewEntryReplacesOnlyWhatDiffers) {
  const std::string before = R"(users:
- name: same
  user: {exec: {command: p}}
- name: more
  user:
    exec: {command: p}
    token: t
)";
  Write("config", before);
  PathOptions o = Options(std::nullopt, "config");
  Config cfg = Load(o);
  const ino_t inode = Stat("config").st_ino;
  // The new entry has no source, and the item in the file holds no key outside the tables, so
  // equal fields are enough to call it unchanged.
  cfg.auth_infos["same"] = AuthInfo{.exec = ExecConfig{.command = "p"}};
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());
  EXPECT_EQ(Stat("config").st_ino, inode) << "nothing differs";

  // Here the file's item also holds `token`, which no table names. A new entry without a source
  // cannot stand for that key, so equal fields do not suffice: the item is written anew and the
  // token goes.
  cfg.auth_infos["more"] = AuthInfo{.exec = ExecConfig{.command = "p"}};
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());
  EXPECT_EQ(Read("config"), R"(users:
- name: same
  user: {exec: {command: p}}
- name: more
  user:
    exec:
      command: p
)");
}

// Changes one field of one cluster in a file full of keys that the tables do not name, at the top
// level, inside the changed cluster and in untouched entries, and expects all of them to survive.
TEST_F(KubeconfigFilesTest, KeepsWhatThisLibraryDoesNotSet) {
  Write("config", R"(apiVersion: v1
kind: Config
preferences:
  colors: true
extensions:
- name: top
  extension: {k: v}
x-unknown: [1, "2"]
clusters:
- name: c
  cluster:
    server: https://old.example
    proxy-url: http://proxy.example:3128
    extensions:
    - name: e
      extension: {a: b}
- name: other
  cluster: {server: "https://other.example", certificate-authority-data: Zm9v}
users:
- name: someone
  user:
    token: "0042"
    as-user-extra: {team: [x]}
contexts:
- name: theirs
  context: {cluster: other, user: someone, namespace: ns}
current-context: theirs
)");
  PathOptions o = Options(std::nullopt, "config");
  // Parsed from the text before the write, as the reference for each comparison below.
  YAML::Node before = YAML::Load(Read("config"));
  Config cfg = Load(o);
  cfg.clusters.at("c").server = "https://new.example";
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());

  YAML::Node after = YAML::Load(Read("config"));
  for (const char* key : {"apiVersion", "kind", "preferences", "extensions", "x-unknown", "users",
                          "contexts", "current-context"}) {
    // Nodes are compared by their emitted text, since == on two yaml-cpp nodes asks whether they
    // are the same node, not whether their content is equal.
    EXPECT_EQ(EmitYAML(after[key]), EmitYAML(before[key])) << key;
  }
  EXPECT_EQ(EmitYAML(after["clusters"][1]), EmitYAML(before["clusters"][1]));
  EXPECT_EQ(after["clusters"][0]["cluster"]["server"].Scalar(), "https://new.example");
  EXPECT_EQ(EmitYAML(after["clusters"][0]["cluster"]["extensions"]),
            EmitYAML(before["clusters"][0]["cluster"]["extensions"]));
  // The changed cluster is where loss would be likeliest: its body is written again, but only keys
  // of the table are set or removed, so proxy-url and extensions remain.
  EXPECT_EQ(after["clusters"][0]["cluster"]["proxy-url"].Scalar(), "http://proxy.example:3128");
  // yaml-cpp gives a quoted scalar the tag "!". Without its quotes, 0042 could be read as a number
  // and lose its leading zeros.
  EXPECT_EQ(after["users"][0]["user"]["token"].Tag(), "!") << "quoted text stays quoted";
}

TEST_F(KubeconfigFilesTest, RemovedEntriesLeaveTheirFile) {
  Write("a", kSmall);
  Write("b", "clusters:\n- name: gone\n  cluster: {server: https://gone.example}\n");
  PathOptions o = Options(std::vector<std::string>{"a", "b"});
  Config cfg = Load(o);
  // An entry that is absent from the configuration but present in the files is deleted. The file
  // to delete it from is the origin of the entry as read again under the locks, so "b" changes and
  // the default file "a" does not.
  cfg.clusters.erase("gone");
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());
  EXPECT_THAT(LoadFile("b").clusters, IsEmpty());
  EXPECT_EQ(LoadFile("a").clusters.count("c"), 1u);
}

// Two runs load the same file; the second writes first. The first run's write, given what it
// loaded, must keep the second run's entries and changes and apply only its own.
TEST_F(KubeconfigFilesTest, WritesOfOthersSinceLoadingStay) {
  // The first appended item continues the clusters list that the small file ends with.
  Write("config", std::string(kSmall) +
                      "- name: dropped\n  cluster: {server: https://dropped.example}\n"
                      "contexts:\n- name: theirs-before\n  context: {cluster: c}\n");
  PathOptions o = Options(std::nullopt, "config");
  // Kept const and untouched: it is the base that tells the first run's own changes from those of
  // others.
  const Config loaded = Load(o);

  Config other = Load(o);
  other.clusters["theirs"].server = "https://theirs.example";
  other.clusters.at("c").server = "https://changed-by-them.example";
  other.current_context = "theirs-before";
  ASSERT_TRUE(ModifyConfig(o, other, true).ok());

  // A copy shares entry sources and file documents with `loaded`, so whatever is not edited below
  // compares as unchanged.
  Config mine = loaded;
  mine.clusters["mine"].server = "https://mine.example";
  mine.clusters.erase("dropped");
  // Against the base, "c" is untouched and is skipped, although the file now holds another server.
  // "dropped" was in the base, so its absence is a deletion; "theirs" was not, so its absence
  // means nothing. The empty current context equals the base and leaves "theirs-before" alone.
  ASSERT_TRUE(ModifyConfig(o, mine, true, &loaded).ok());

  Config now = Load(o);
  EXPECT_EQ(now.clusters["theirs"].server, "https://theirs.example");
  EXPECT_EQ(now.clusters["c"].server, "https://changed-by-them.example");
  EXPECT_EQ(now.clusters["mine"].server, "https://mine.example");
  EXPECT_EQ(now.clusters.count("dropped"), 0u);
  EXPECT_EQ(now.current_context, "theirs-before");

  // Without what was loaded, the file is made to hold exactly the given configuration.
  ASSERT_TRUE(ModifyConfig(o, loaded, true).ok());
  now = Load(o);
  EXPECT_EQ(now.clusters.count("theirs"), 0u);
  EXPECT_EQ(now.clusters["c"].server, "https://old.example");
}

// A file is parsed once per content: reading it again under the locks reuses the earlier tree
// only while the file keeps its bytes, and writing never changes that tree.
TEST_F(KubeconfigFilesTest, FileReadAgainIsParsedAgainOnlyWhenChanged) {
  Write("config", kSmall);
  PathOptions o = Options(std::nullopt, "config");
  Config loaded = Load(o);

  // Another process changes one byte and keeps the size and the modification time.
  const struct stat before = Stat("config");
  std::string text = Read("config");
  // Both words have three letters, so the size stays the same.
  text.replace(text.find("old"), 3, "new");
  Write("config", text);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  // With size and times as before, only comparing the bytes can reveal the change.
  ASSERT_EQ(utimensat(AT_FDCWD, Path("config").c_str(), times, 0), 0);

  Config mine = loaded;
  mine.contexts["mine"].cluster = "c";
  // Had the earlier tree been reused, the write would have started from the old text and put the
  // old server back. The file is parsed afresh instead, and "c" is left alone because it equals
  // the base.
  ASSERT_TRUE(ModifyConfig(o, mine, true, &loaded).ok());
  Config now = Load(o);
  EXPECT_EQ(now.clusters.at("c").server, "https://new.example");
  EXPECT_EQ(now.contexts.at("mine").cluster, "c");

  // Load and write the same bytes; then the file gets those bytes back and is loaded again.
  Write("config", kSmall);
  loaded = Load(o);
  mine = loaded;
  mine.clusters.at("c").server = "https://mine.example";
  mine.contexts["mine"].cluster = "c";
  // This write renders its output from the document that `loaded` shares. It must work on a copy,
  // which the steps below check.
  ASSERT_TRUE(ModifyConfig(o, mine, true, &loaded).ok());
  Write("config", kSmall);
  Config again = Load(o);
  EXPECT_EQ(again.clusters.at("c").server, "https://old.example");
  again.current_context = "x";
  ASSERT_TRUE(ModifyConfig(o, again, true, &loaded).ok());
  Config written = Load(o);
  EXPECT_EQ(written.clusters.at("c").server, "https://old.example");
  EXPECT_EQ(written.contexts.count("mine"), 0u);
  EXPECT_EQ(written.current_context, "x");
}

TEST_F(KubeconfigFilesTest, ExistingLockFileStopsTheWrite) {
  Write("a", kSmall);
  Write("b", kSmall);
  Write("b.lock", "");
  PathOptions o = Options(std::vector<std::string>{"a", "b"});
  // The wait runs on a clock of its own: the lock's bound passes without a real pause.
  std::chrono::steady_clock::time_point now;
  std::chrono::milliseconds waited{};
  o.lock_options = platform::os::DefaultLockOptions();
  o.lock_options->now = [&now] { return now; };
  o.lock_options->sleep = [&](std::chrono::milliseconds d) {
    now += d;
    waited += d;
  };
  Config cfg = Load(o);
  cfg.clusters.at("c").server = "https://changed.example";
  platform::base::Status s = ModifyConfig(o, cfg, true);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("\"" + Path("b.lock") +
                                             "\" exists: it was not "
                                             "released within 10s"));
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_EQ(Read("a"), kSmall);
  EXPECT_EQ(Read("b"), kSmall);
  EXPECT_TRUE(Exists("b.lock")) << "another process's lock stays";
  EXPECT_FALSE(Exists("a.lock")) << "our own lock is released";
}

// Paths are taken relative to <dir>/kube, where the file stands. The table covers a path inside
// it, one that needs normalizing, one outside that stays absolute, one already relative, and one
// that climbs out and turns absolute: "../up/ca.crt" is <dir>/up/ca.crt.
TEST_F(KubeconfigFilesTest, FilePathsBecomeRelativeToTheirFile) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {Path("kube/certs/ca.crt"), "certs/ca.crt"},
      {Path("kube/./certs/../ca.crt"), "ca.crt"},
      {Path("elsewhere/ca.crt"), Path("elsewhere/ca.crt")},
      {"certs/ca.crt", "certs/ca.crt"},
      {"../up/ca.crt", Path("up/ca.crt")},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that a value read back must come from the write of that case.
    Write("kube/config", "");
    PathOptions o = Options(std::nullopt, "kube/config");
    Config cfg;
    cfg.clusters["c"] = Cluster{.server = "https://s.example", .certificate_authority = c.in};
    cfg.auth_infos["u"].client_key = c.in;
    // A command counts as a path only when it contains a slash, as each input of the table does.
    // The bare "prog" of the next entry has to stay as it is, since it is looked up in the search
    // path.
    cfg.auth_infos["u"].exec = ExecConfig{.command = c.in};
    cfg.auth_infos["plain"].exec = ExecConfig{.command = "prog"};
    ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());
    Config back = LoadFile("kube/config");
    EXPECT_EQ(back.clusters.at("c").certificate_authority, c.want) << c.in;
    EXPECT_EQ(back.auth_infos.at("u").client_key, c.want) << c.in;
    EXPECT_EQ(back.auth_infos.at("u").exec->command, c.want) << c.in;
    EXPECT_EQ(back.auth_infos.at("plain").exec->command, "prog");
  }

  // Without relativizing, paths are written as given.
  Write("kube/config", "");
  Config cfg;
  cfg.clusters["c"].certificate_authority = Path("kube/ca.crt");
  // Inside the directory of the file, this path would turn into "ca.crt" if relativizing were on.
  ASSERT_TRUE(ModifyConfig(Options(std::nullopt, "kube/config"), cfg, false).ok());
  EXPECT_EQ(LoadFile("kube/config").clusters.at("c").certificate_authority, Path("kube/ca.crt"));
}

TEST_F(KubeconfigFilesTest, PermissionBits) {
  struct Case {
    const char* name;
    mode_t mode;  // 0: the file does not exist
    bool secret;
    mode_t want;
    bool warned;
  } cases[] = {
      {"new file", 0, false, 0600, false},
      {"new file with a secret", 0, true, 0600, false},
      {"existing file keeps its bits", 0644, false, 0644, false},
      {"private file with a secret", 0600, true, 0600, false},
      {"readable file with a secret", 0644, true, 0600, true},
      {"group-readable file with a secret", 0640, true, 0600, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Mode 0 in the table means that no file is created, which is the case of a new file.
    if (c.mode != 0) Write("config", kSmall, c.mode);
    PathOptions o = Options(std::nullopt, "config");
    Config cfg = Load(o);
    AuthInfo& user = cfg.auth_infos["u"];
    // The password is the same in each case. What decides is holds_secret: with it unset the file
    // keeps 0644 despite the password, so whoever fills in an entry has to set the flag.
    user.exec = ExecConfig{.command = "prog", .env = {{"PASSWORD", "hunter2-secret"}}};
    user.holds_secret = c.secret;

    // Set up before the write, so that it catches the warning logged when the mode is tightened.
    // Of the modes used, 0644 and 0640 grant something to group or others; 0600 does not, so it
    // brings no warning.
    platform::testing::LogCapture sink;
    ASSERT_TRUE(ModifyConfig(o, cfg, true).ok()) << c.name;
    EXPECT_EQ(Stat("config").st_mode & 07777, c.want) << c.name;
    std::vector<std::string> warnings = sink.Texts(platform::log::kWarning);
    if (c.warned) {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_THAT(warnings[0], HasSubstr(Path("config")));
      EXPECT_THAT(warnings[0], HasSubstr("0600"));
      // The warning goes to a log, so it must name the file without repeating the credential.
      EXPECT_THAT(warnings[0], Not(HasSubstr("hunter2")));
    } else {
      EXPECT_THAT(warnings, IsEmpty()) << c.name;
    }
  }
}

// A read-only file of the user's own that is to receive a credential: the write is refused before
// anything changes, its mode included. Run without privileges, since the superuser may write any
// file.
TEST_F(KubeconfigFilesTest, ReadOnlyFileIsLeftAlone) {
  constexpr uid_t kNobody = 54321;
  Write("config", kSmall, 0444);
  // mkdtemp makes the directory private to its creator. The child below may run under another user
  // id and must be able to create files here, or the refusal would come from the directory and not
  // from the read-only file.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  // Only root can give a file away. The new owner is the id that the child takes on, so the file
  // is the user's own in both cases.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Path("config").c_str(), kNobody, kNobody), 0);
  }
  PathOptions o = Options(std::nullopt, "config");
  // Loaded in the parent; the child inherits the configuration and only writes.
  Config cfg = Load(o);
  AuthInfo& user = cfg.auth_infos["u"];
  user.exec = ExecConfig{.command = "prog", .env = {{"PASSWORD", "hunter2-secret"}}};
  user.holds_secret = true;
  // The statement runs in a child process, so giving up privileges there does not affect this one.
  // The group has to change first, since after setuid the process may no longer change it. The
  // child exits with 0 even when the write fails, because the check is on the message it prints to
  // standard error; 2 means that the change of ids failed.
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        platform::base::Status s = ModifyConfig(o, cfg, true);
        fprintf(stderr, "%s\n", s.ok() ? "written" : s.error().message().c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "^open " + Path("config") + ": permission denied\n$");
  EXPECT_EQ(Read("config"), kSmall);
  // Write access is tested before chmod. In the other order the owner could change the mode to
  // 0600, and the read-only setting would be lost.
  EXPECT_EQ(Stat("config").st_mode & 07777, 0444u);
  EXPECT_FALSE(Exists("config.lock"));
}

// A failed read or write names the file and leaves it as it was, with no temporary file beside it.
TEST_F(KubeconfigFilesTest, FileFaultsLeaveTheFileAsItWas) {
  using Op = platform::os::FileSystem::Op;
  struct Case {
    Op op;
    platform::os::FileError err;
    const char* want;  // the error's text after the path
  } cases[] = {
      {Op::kRead, platform::os::FileError::kIo, ": input/output error"},
      {Op::kWrite, platform::os::FileError::kNoSpace, ": no space left on device"},
      {Op::kSync, platform::os::FileError::kIo, ": input/output error"},
      {Op::kRename, platform::os::FileError::kReadOnly, ": read-only file system"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Write("config", kSmall, 0640);
    platform::testing::FaultyFileSystem fs;
    fs.Fail(c.op, Path("config"), c.err);
    PathOptions o = Options(std::nullopt, "config");
    o.file_system = &fs;
    Config cfg;
    cfg.clusters["c"].server = "https://changed.example";
    platform::base::Status s = ModifyConfig(o, cfg, true);
    ASSERT_FALSE(s.ok()) << c.want;
    EXPECT_THAT(s.error().message(), HasSubstr(Path("config") + c.want));
    EXPECT_EQ(Read("config"), kSmall) << c.want;
    EXPECT_EQ(Stat("config").st_mode & 07777, 0640u) << c.want;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) {
      names.push_back(e.path().filename());
    }
    EXPECT_THAT(names, ElementsAre("config")) << c.want;
  }
}

// Root editing another user's kubeconfig keeps its owner and mode; a file that is no regular file
// or too large to be a kubeconfig is refused before anything is read whole.
TEST_F(KubeconfigFilesTest, OwnerModeAndBounds) {
  constexpr uid_t kNobody = 54321;
  Write("config", kSmall, 0640);
  // Without root the file already belongs to the user running the test, and the owner check below
  // merely confirms that it stays so.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(Path("config").c_str(), kNobody, kNobody), 0);
  }
  // Taken after the chown, so it is the owner that the replaced file must have.
  const uid_t owner = Stat("config").st_uid;
  PathOptions o = Options(std::nullopt, "config");
  Config cfg = Load(o);
  cfg.clusters.at("c").server = "https://changed.example";
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());
  EXPECT_EQ(LoadFile("config").clusters.at("c").server, "https://changed.example");
  EXPECT_EQ(Stat("config").st_uid, owner);
  EXPECT_EQ(Stat("config").st_mode & 07777, 0640u);

  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. The
  // load must come back with an error instead of hanging.
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
  auto fifo = Options(std::nullopt, "fifo").GetStartingConfig();
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().message(), "read " + Path("fifo") + ": not a regular file");
  Write("large", "");
  // One byte over the limit: 32 << 20 is 33554432, the number in the expected message. truncate
  // extends the file without writing data, so the test stays quick.
  ASSERT_EQ(truncate(Path("large").c_str(), (32 << 20) + 1), 0);
  auto large = Options(std::nullopt, "large").GetStartingConfig();
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message(), "read " + Path("large") + ": larger than 33554432 bytes");
}

// A CA file is taken as it is, in base64, when it holds a whole certificate block and only text;
// anything else is refused with its name.
TEST_F(KubeconfigFilesTest, CertificateAuthorityData) {
  const std::string pem =
      "subject=CN = ca\r\n-----BEGIN CERTIFICATE-----\r\nMIIB\tx\r\n-----END CERTIFICATE-----\r\n";
  Write("ca.pem", pem);
  auto data = CertificateAuthorityData(platform::os::RealFileSystem(), Path("ca.pem"));
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(*data, platform::crypto::Base64(pem));

  const std::string refused = ": not a file of PEM certificates (-----BEGIN CERTIFICATE-----)";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after the quoted path
  } cases[] = {
      {"no end line", "-----BEGIN CERTIFICATE-----\nMIIB\n", refused},
      {"end before begin", "-----END CERTIFICATE-----\n-----BEGIN CERTIFICATE-----\n", refused},
      {"a NUL byte",
       std::string("-----BEGIN CERTIFICATE-----\n") + '\0' + "\n-----END CERTIFICATE-----\n",
       refused},
      {"DER bytes", "0\x82\x01\x0a-----BEGIN CERTIFICATE----------END CERTIFICATE-----", refused},
  };
  for (const Case& c : cases) {
    Write("bad.pem", c.text);
    auto bad = CertificateAuthorityData(platform::os::RealFileSystem(), Path("bad.pem"));
    ASSERT_FALSE(bad.ok()) << c.name;
    EXPECT_EQ(bad.error().message(), "certificate authority \"" + Path("bad.pem") + "\"" + c.error)
        << c.name;
  }
  Write("large.pem", "");
  ASSERT_EQ(truncate(Path("large.pem").c_str(), (1 << 20) + 1), 0);
  auto large = CertificateAuthorityData(platform::os::RealFileSystem(), Path("large.pem"));
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().message(),
            "certificate authority: read " + Path("large.pem") + ": larger than 1048576 bytes");
}

// The output of a shell command, standard error included.
std::string Shell(const std::string& cmd, int* status) {
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  // Reads to the end before pclose, which waits for the command; closing the pipe early could end
  // a command that is still writing.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  *status = pclose(p);
  return out;
}

// The kubectl of the end-to-end tests (tests/e2e/peers.py): the one on PATH, else Debian's,
// unpacked once into the build folder. Under CTest, which names the source and build folders,
// not getting one is an error; run by hand without them, only one on PATH is looked for.
struct FoundKubectl {
  std::string path;   // empty: none on PATH
  std::string error;  // why none could be had
};
const FoundKubectl& Kubectl() {
  static const FoundKubectl kFound = [] {
    const char* source = getenv("ZEB_SOURCE_DIR");
    const char* binary = getenv("ZEB_BINARY_DIR");
    int status = 0;
    std::string out =
        source == nullptr || binary == nullptr
            ? Shell("command -v kubectl", &status)
            : Shell("python3 '" + std::string(source) + "/tests/e2e/peers.py' kubectl '" +
                        std::string(binary) + "/tests/kubectl'",
                    &status);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    if (source == nullptr || binary == nullptr) return FoundKubectl{status == 0 ? out : ""};
    if (status != 0) return FoundKubectl{"", out};
    return FoundKubectl{out.substr(out.rfind('\n') + 1)};
  }();
  return kFound;
}

// The files written read back in kubectl, with every secret read back as the same text, also
// those that look like numbers, booleans or YAML syntax.
TEST_F(KubeconfigFilesTest, KubectlReadsTheResult) {
  const FoundKubectl& found = Kubectl();
  ASSERT_EQ(found.error, "");
  if (found.path.empty()) GTEST_SKIP() << "no kubectl on PATH";
  const std::string kubectl = "'" + found.path + "'";
  Write("config", R"(apiVersion: v1
kind: Config
preferences: {}
clusters:
- name: theirs
  cluster:
    server: https://theirs.example
    extensions:
    - name: ext
      extension: {a: b}
)");
  PathOptions o = Options(std::nullopt, "config");
  Config cfg = Load(o);
  cfg.clusters["zeb"] =
      Cluster{.server = "https://127.0.0.1:6443", .insecure_skip_tls_verify = true};
  cfg.auth_infos["zeb-user"].exec =
      ExecConfig{.api_version = "client.authentication.k8s.io/v1beta1",
                 .command = "prog",
                 .args = {"token", "--cache=true", "--project-name=123"},
                 .env = {{"PASSWORD", "123456"}}};
  const std::vector<std::string> secrets = {
      "yes", "0x1F", "1_000", "2024-01-01", "a: b", "x #y", "*ref", "&anchor", "!tag", "- item",
      "[x]", "{x: 1}", "'q'", "\"dq\"", " lead", "trail ", "multi\nline", "tab\there",
      "back\\slash", "%x", "@x", "|", ">", "\u00fcn\u00ef",
      // Characters that readers reject or fold, and plain text next to indicators.
      "del\x7f", "nel\u0085", "ls\u2028ps\u2029", "\ufeffbom", "?x", ":x", "a,b", "---",
      "hello world"};
  for (size_t i = 0; i < secrets.size(); ++i) {
    cfg.auth_infos["secret-" + std::to_string(i)].exec =
        ExecConfig{.command = "prog", .env = {{"PASSWORD", secrets[i]}}};
  }
  cfg.contexts["zeb-ctx"] = Context{.cluster = "zeb", .user = "zeb-user"};
  cfg.current_context = "zeb-ctx";
  ASSERT_TRUE(ModifyConfig(o, cfg, true).ok());

  int status = 0;
  std::string out =
      Shell(kubectl + " config view --raw -o json --kubeconfig " + Path("config"), &status);
  ASSERT_EQ(status, 0) << out;
  nlohmann::json view = nlohmann::json::parse(out);
  EXPECT_EQ(view["current-context"], "zeb-ctx");
  std::map<std::string, nlohmann::json> clusters, users;
  for (auto& c : view["clusters"]) clusters[c["name"]] = c["cluster"];
  for (auto& u : view["users"]) users[u["name"]] = u["user"];
  EXPECT_EQ(clusters["zeb"]["server"], "https://127.0.0.1:6443");
  EXPECT_EQ(clusters["zeb"]["insecure-skip-tls-verify"], true);
  EXPECT_EQ(clusters["theirs"]["extensions"][0]["name"], "ext");
  const nlohmann::json& exec = users["zeb-user"]["exec"];
  EXPECT_EQ(exec["command"], "prog");
  EXPECT_EQ(exec["args"], nlohmann::json({"token", "--cache=true", "--project-name=123"}));
  EXPECT_EQ(exec["env"][0]["name"], "PASSWORD");
  EXPECT_EQ(exec["env"][0]["value"], "123456");
  EXPECT_EQ(view["contexts"][0]["context"]["user"], "zeb-user");
  for (size_t i = 0; i < secrets.size(); ++i) {
    EXPECT_EQ(users["secret-" + std::to_string(i)]["exec"]["env"][0]["value"], secrets[i]);
  }
}

// The lines that `diff` reports as removed ("-") and added ("+") from `before` to `after`.
std::pair<std::vector<std::string>, std::vector<std::string>> DiffLines(const std::string& before,
                                                                        const std::string& after) {
  int status = 0;
  // -U0 leaves out context lines, so what remains is headers and changed lines. diff exits with 1
  // when files differ, which is why the status is not checked.
  std::string out = Shell("diff -U0 " + before + " " + after, &status);
  std::vector<std::string> removed, added;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // The two header lines begin with the same signs as changed lines and have to be skipped
    // first.
    if (line.starts_with("---") || line.starts_with("+++")) continue;
    if (line.starts_with("-")) removed.push_back(line.substr(1));
    if (line.starts_with("+")) added.push_back(line.substr(1));
  }
  return {removed, added};
}

// A file that kubectl wrote, changed here, differs from what kubectl wrote only in the lines of
// the entries that changed; so does a file written here and changed again.
TEST_F(KubeconfigFilesTest, OnlyChangedEntriesChangeTheirLines) {
  const FoundKubectl& found = Kubectl();
  ASSERT_EQ(found.error, "");
  if (found.path.empty()) GTEST_SKIP() << "no kubectl on PATH";
  const std::string kubectl = "'" + found.path + "'";
  const std::string kc = kubectl + " --kubeconfig " + Path("config") + " config ";
  int status = 0;
  // The user through `config set`: set-credentials of Debian 12's kubectl 1.20 crashes.
  for (const char* args :
       {"set-cluster theirs --server=https://theirs.example:6443 --tls-server-name=api",
        "set-cluster zeb --server=https://old.example --insecure-skip-tls-verify=true",
        "set users.them.token abc", "set-context theirs --cluster=theirs --user=them",
        "set-context old --cluster=zeb --user=them --namespace=team", "use-context theirs"}) {
    std::string out = Shell(kc + args, &status);
    ASSERT_EQ(status, 0) << args << ": " << out;
  }
  const std::string kubectl_text = Read("config");
  Write("original", kubectl_text);

  PathOptions o = Options(std::nullopt, "config");
  Config loaded = Load(o);
  Config cfg = loaded;
  cfg.clusters.at("zeb").server = "https://zeb.example";
  cfg.auth_infos["zeb-user"].exec = ExecConfig{.command = "prog", .args = {"token"}};
  cfg.contexts["zeb-ctx"] = Context{.cluster = "zeb", .user = "zeb-user"};
  cfg.contexts.erase("old");
  cfg.current_context = "zeb-ctx";
  ASSERT_TRUE(ModifyConfig(o, cfg, true, &loaded).ok());

  auto [removed, added] = DiffLines(Path("original"), Path("config"));
  EXPECT_THAT(removed, ::testing::UnorderedElementsAre("    server: https://old.example",
                                                       "- context:", "    cluster: zeb",
                                                       "    namespace: team", "    user: them",
                                                       "  name: old", "current-context: theirs"))
      << Read("config");
  std::string written = Read("config");
  EXPECT_THAT(added, ::testing::Contains("    server: https://zeb.example"));
  EXPECT_THAT(added, ::testing::Contains("- name: zeb-user"));
  EXPECT_THAT(added, ::testing::Contains("current-context: zeb-ctx"));
  EXPECT_EQ(Load(o).contexts.count("old"), 0u);
  std::string view = Shell(kc + "view -o jsonpath='{.contexts[*].name} {.users[*].name}'", &status);
  EXPECT_EQ(status, 0) << view;
  EXPECT_EQ(view, "theirs zeb-ctx them zeb-user");

  // Changed again: the lines written here stay as they are too.
  Write("original", written);
  loaded = Load(o);
  cfg = loaded;
  cfg.clusters["zeb-2"].server = "https://two.example";
  cfg.current_context = "theirs";
  ASSERT_TRUE(ModifyConfig(o, cfg, true, &loaded).ok());
  std::tie(removed, added) = DiffLines(Path("original"), Path("config"));
  EXPECT_THAT(removed, ElementsAre("current-context: zeb-ctx"));
  EXPECT_THAT(added, ElementsAre("- name: zeb-2", "  cluster:", "    server: https://two.example",
                                 "current-context: theirs"));
}

// A file whose meaning a write could change is refused whole, its name in the error, and stays
// as it was.
TEST_F(KubeconfigFilesTest, RefusesDuplicatesAndSecondDocuments) {
  struct Case {
    const char* name;
    const char* text;
    const char* detail;
  } cases[] = {
      {"top-level key twice", "users: []\ncontexts: []\nusers:\n- name: u\n  user: {}\n",
       "duplicate key \"users\""},
      {"entry key twice", "clusters:\n- name: c\n  cluster:\n    server: a\n    server: b\n",
       "duplicate key \"server\""},
      {"second document", "clusters: []\n---\nusers: []\n", "more than one YAML document"},
      {"entry name twice", "contexts:\n- name: x\n  context: {}\n- name: x\n  context: {}\n",
       "contexts[1]: duplicate name \"x\""},
  };
  for (const Case& c : cases) {
    Write("config", c.text);
    PathOptions o = Options(std::nullopt, "config");
    auto loaded = o.GetStartingConfig();
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_THAT(loaded.error().message(), HasSubstr(Path("config"))) << c.name;
    EXPECT_THAT(loaded.error().message(), HasSubstr(c.detail)) << c.name;
    // Loading has failed, so the configuration is built by hand. It carries no documents to reuse;
    // ModifyConfig has to parse the file itself and meets the same error.
    Config cfg;
    cfg.contexts["x"].cluster = "c";
    platform::base::Status s = ModifyConfig(o, cfg, true);
    ASSERT_FALSE(s.ok()) << c.name;
    EXPECT_THAT(s.error().message(), HasSubstr(c.detail)) << c.name;
    EXPECT_EQ(Read("config"), c.text) << c.name;
    // The error arises while the lock is held, so this shows that the early return releases it.
    EXPECT_FALSE(Exists("config.lock")) << c.name;
  }
}

}  // namespace
}  // namespace zeb::pkg::kubeconfig
