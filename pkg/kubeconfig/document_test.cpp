#include "pkg/kubeconfig/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/kubeconfig/emit.h"
#include "pkg/kubeconfig/fields.h"
#include "platform/os/fs_path.h"

namespace zeb::pkg::kubeconfig {
namespace {

using ::testing::HasSubstr;

// Copies the text into a shared string, so the argument need not outlive the Document. Nothing is
// read from disk: "/f" is just the name that entries report as their location_of_origin.
platform::base::Result<Document> Read(std::string_view text) {
  return ReadDocument("/f", std::make_shared<const std::string>(text));
}

// The changes that set the cluster `name` to `cluster` and make "new" the current context.
FileChanges SetCluster(const std::string& name, const Cluster& cluster) {
  FileChanges changes;
  // std::get picks the map by its entry type; the values in it are optionals, which the assignment
  // fills. Under a name the document already has, this changes that entry; under a new name, it
  // adds one after the last item of the list.
  std::get<Changes<Cluster>>(changes.entries)[name] = cluster;
  changes.current_context = "new";
  return changes;
}

// Positions in the messages count from 0: the third cluster is clusters[2], and the value after
// "current-context: " starts at byte 17. In the last case each line multiplies the one before by
// 8, so e written out in full would hold 8 to the fifth power, 32768 scalars.
TEST(ReadDocumentTest, ErrorsNameTheFileAndTheKey) {
  struct Case {
    const char* name;
    const char* text;
    const char* detail;
  } cases[] = {
      {"malformed yaml", "clusters: [\n", "error at line 2, column 1: "},
      {"top level list", "- a\n", "expected a mapping at the top level"},
      {"clusters not a list", "clusters: {a: b}\n", "clusters: expected a list"},
      {"entry not a mapping", "users:\n- x\n", "users[0]: expected a mapping"},
      {"body not a mapping", "contexts:\n- name: c\n  context: [1]\n",
       "contexts[0].context: expected a mapping"},
      {"server not text", "clusters:\n- name: c\n  cluster:\n    server: {a: 1}\n",
       "clusters[0].cluster.server: expected a string"},
      {"flag not a boolean",
       "clusters:\n- name: c\n  cluster:\n    insecure-skip-tls-verify: maybe\n",
       "clusters[0].cluster.insecure-skip-tls-verify: expected a boolean"},
      {"exec args not a list", "users:\n- name: u\n  user:\n    exec:\n      args: tok\n",
       "users[0].user.exec.args: expected a list"},
      {"env item not a mapping", "users:\n- name: u\n  user:\n    exec:\n      env: [a]\n",
       "users[0].user.exec.env[0]: expected a mapping"},
      {"current context not text", "current-context: [a]\n", "current-context: expected a string"},
      // kubectl refuses them too, and a write could not tell which entry it changes.
      {"entry name twice", "clusters:\n- name: c\n- name: d\n- name: c\n",
       "clusters[2]: duplicate name \"c\""},
      {"unnamed entries", "users:\n- user: {}\n- user: {}\n", "users[1]: duplicate name \"\""},
      {"entry name twice in a flow list", "contexts: [{name: x}, {name: x}]\n",
       "contexts[1]: duplicate name \"x\""},
      // Writing back would put replacement characters in place of the bytes.
      {"not UTF-8", "clusters:\n- name: c\n  cluster:\n    server: \"https\xcc\xd0/a\"\n",
       "not UTF-8 text: invalid byte at offset 49"},
      {"UTF-16 surrogate in UTF-8", "current-context: \xed\xa0\x80\n",
       "not UTF-8 text: invalid byte at offset 17"},
      {"overlong form", "current-context: \xc0\xaf\n", "not UTF-8 text: invalid byte at offset 17"},
      {"UTF-16",
       "\xff\xfe"
       "c\0u\0r\0",
       "not UTF-8 text: invalid byte at offset 0"},
      // Both would make writing the file back run without end.
      {"alias inside its own anchor", "a: &x [1, *x]\n", "an alias inside its own anchor"},
      {"aliases of aliases",
       "a: &a [x,x,x,x,x,x,x,x]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a]\nc: &c [*b,*b,*b,*b,*b,*b,*b,*b]\n"
       "d: &d [*c,*c,*c,*c,*c,*c,*c,*c]\ne: [*d,*d,*d,*d,*d,*d,*d,*d]\n",
       "document contains excessive aliasing"},
  };
  for (const Case& c : cases) {
    // Called directly, with a path of its own that the prefix check below looks for. The text is
    // built from a C string and ends at the first zero byte, so the UTF-16 case passes the three
    // bytes ff fe 63 and is refused at offset 0.
    auto doc = ReadDocument("/cfg/kube.yaml", std::make_shared<const std::string>(c.text));
    // Asserted because error() below needs a failed result; a text that reads without error ends
    // the test, later cases included.
    ASSERT_FALSE(doc.ok()) << c.name;
    EXPECT_THAT(doc.error().message(), HasSubstr("error loading config file \"/cfg/kube.yaml\": "))
        << c.name;
    EXPECT_THAT(doc.error().message(), HasSubstr(c.detail)) << c.name;
  }
}

TEST(ReadDocumentTest, ReadsEntriesWithTheirOrigin) {
  auto doc = Read(R"(
clusters:
- name: c1
  cluster:
    server: https://a.example
    insecure-skip-tls-verify: true
    certificate-authority: ca.crt
users:
- name: u1
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: prog
      args: [token, "--x=1"]
      env:
      - name: PASSWORD
        value: "123"
contexts:
- name: ctx
  context: {cluster: c1, user: u1, namespace: ns}
- name: empty
current-context: ctx
)");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const Config& cfg = doc->config;
  ASSERT_EQ(cfg.clusters.count("c1"), 1u);
  const Cluster& c = cfg.clusters.at("c1");
  EXPECT_EQ(c.server, "https://a.example");
  EXPECT_TRUE(c.insecure_skip_tls_verify);
  // The relative path comes back as written, not joined to a directory; location_of_origin holds
  // the file it came from.
  EXPECT_EQ(c.certificate_authority, "ca.crt");
  EXPECT_EQ(c.location_of_origin, "/f");
  const AuthInfo& u = cfg.auth_infos.at("u1");
  ASSERT_TRUE(u.exec.has_value());
  EXPECT_EQ(u.exec->command, "prog");
  EXPECT_EQ(u.exec->args, (std::vector<std::string>{"token", "--x=1"}));
  EXPECT_EQ(u.exec->env, (std::vector<ExecEnvVar>{{"PASSWORD", "123"}}));
  EXPECT_EQ(cfg.contexts.at("ctx").namespace_name, "ns");
  // An entry with a name and no body is kept, with its fields empty; had it been dropped, at()
  // would throw.
  EXPECT_EQ(cfg.contexts.at("empty").cluster, "");
  EXPECT_EQ(cfg.current_context, "ctx");
}

// Entry b has no mapping of its own: yaml-cpp resolves *c to the mapping anchored under a, so both
// clusters get the same server. Aliases as such are accepted; the error table above refuses those
// that loop or multiply.
TEST(ReadDocumentTest, AliasesReadAsTheirAnchors) {
  auto doc = Read(
      "clusters:\n- name: a\n  cluster: &c {server: https://a}\n"
      "- name: b\n  cluster: *c\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->config.clusters["a"].server, "https://a");
  EXPECT_EQ(doc->config.clusters["b"].server, "https://a");
}

TEST(ReadDocumentTest, ReadsUnicodeText) {
  auto doc = Read("current-context: \"zeb-\xc3\xa9t\xc3\xa9-\xf0\x9f\x98\x80\"\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->config.current_context, "zeb-\xc3\xa9t\xc3\xa9-\xf0\x9f\x98\x80");
}

// A text without a YAML node, such as a lone comment or blank lines, is no error: reading
// succeeds, sets the empty flag and leaves the config without clusters.
TEST(ReadDocumentTest, EmptyAndCommentOnlyFilesHoldNothing) {
  for (const char* text : {"", "# nothing here\n", "\n\n"}) {
    auto doc = Read(text);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_TRUE(doc->empty);
    EXPECT_TRUE(doc->config.clusters.empty());
  }
}

// A changed entry keeps whatever this library does not model; a changed field is the only
// difference within it, and the other entries keep their lines.
TEST(RenderChangesTest, ChangedEntryKeepsWhatItDoesNotSet) {
  // Both entries hold single-quoted text, which tells rewritten lines from kept ones, since the
  // YAML writer quotes with double quotes alone.
  const std::string before = R"(clusters:
- name: c
  cluster:
    certificate-authority: /ca.crt
    server: https://old.example
    proxy-url: 'http://proxy.example:3128'
    tls-server-name: "0123"
    extensions:
    - name: ext
      extension: {a: [1, 2], b: "yes"}
  x-item: kept
- name: other
  cluster: {server: 'https://other.example'}
)";
  auto doc = Read(before);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // A copy, so doc->config stays as it was read while the edited cluster goes in as the change;
  // doc is rendered from again further down.
  Cluster c = doc->config.clusters.at("c");
  c.server = "https://new.example";
  // An emptied field takes its key out of the entry instead of leaving an empty value.
  c.certificate_authority.clear();
  c.insecure_skip_tls_verify = true;
  FileChanges changes = SetCluster("c", c);
  // SetCluster also sets the current context; without the reset, the text would gain a line for
  // it, as in the second rendering below.
  changes.current_context.reset();
  auto text = RenderChanges("/f", *doc, changes);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The entry c is written afresh as a whole: proxy-url goes from single to double quotes though
  // its value is the same, the added flag comes after the last old key, and "0123" keeps the
  // quotes that make it text. The lines of other are the old ones, single quotes included.
  EXPECT_EQ(*text, R"(clusters:
- name: c
  cluster:
    server: https://new.example
    proxy-url: "http://proxy.example:3128"
    tls-server-name: "0123"
    extensions:
    - name: ext
      extension: {a: [1, 2], b: "yes"}
    insecure-skip-tls-verify: true
  x-item: kept
- name: other
  cluster: {server: 'https://other.example'}
)");
  // Under another name, the entry is a copy of the same item.
  changes = SetCluster("copy", doc->config.clusters.at("other"));
  // Starts again from doc as read, so nothing of the first rendering shows: the expected text is
  // `before` unchanged, with the new lines after it.
  text = RenderChanges("/f", *doc, changes);
  ASSERT_TRUE(text.ok()) << text.error().message();
  EXPECT_EQ(*text, before + R"(- name: copy
  cluster: {server: "https://other.example"}
current-context: new
)");
}

// With no old text to keep, the output opens with apiVersion, kind and preferences. The change
// sets no current context, so no line is written for it.
TEST(RenderChangesTest, NewFileWithAnExecEntry) {
  auto doc = Read("");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  FileChanges changes;
  // operator[] makes an empty optional under the name; emplace() fills it and returns a reference
  // into the map, so setting a.exec changes the entry itself.
  AuthInfo& a = std::get<Changes<AuthInfo>>(changes.entries)["u"].emplace();
  a.exec = ExecConfig{.api_version = "client.authentication.k8s.io/v1beta1",
                      .command = "prog",
                      .args = {"token", "--cache=true"},
                      .env = {{"PASSWORD", "123456"}}};
  auto text = RenderChanges("/f", *doc, changes);
  ASSERT_TRUE(text.ok()) << text.error().message();
  // The password starts with a digit and is quoted so that it reads back as text. --cache=true
  // stays plain, since no digit or dot follows its first dash.
  EXPECT_EQ(*text, R"(apiVersion: v1
kind: Config
preferences: {}
users:
- name: u
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: prog
      args:
      - token
      - --cache=true
      env:
      - name: PASSWORD
        value: "123456"
)");
}

// A change replaces the lines of the entries it touches and nothing else, wherever the text has
// characters of more than one byte, a byte order mark or CRLF line ends before them.
TEST(RenderChangesTest, ReplacesOnlyTheLinesOfChangedEntries) {
  // New lines end in "\n" even in a CRLF text, while the kept lines keep "\r\n". A new item takes
  // the indent of the list it joins, a missing final line break is added before it, and new
  // top-level keys go in front of an end marker. Where the text already has a cluster "new", that
  // entry is rewritten in place, which turns "? k" into "k: ~".
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  } cases[] = {
      {"multibyte text before",
       "# \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\nclusters:\n- name: \xc3\xa9\n  cluster:\n    server: "
       "a\ncurrent-context: \xc3\xa9\n",
       "# \xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\nclusters:\n- name: \xc3\xa9\n  cluster:\n    server: "
       "a\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"byte order mark",
       "\xef\xbb\xbf"
       "clusters: []\ncurrent-context: x\n",
       "\xef\xbb\xbf"
       "clusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"CRLF line ends",
       "clusters:\r\n- name: a\r\n  cluster:\r\n    server: a\r\ncurrent-context: a\r\n",
       "clusters:\r\n- name: a\r\n  cluster:\r\n    server: a\r\n- name: new\n  cluster:\n    "
       "server: s\ncurrent-context: new\n"},
      {"indented list, no final line break", "clusters:\n  - name: a\n    cluster: {server: a}",
       "clusters:\n  - name: a\n    cluster: {server: a}\n  - name: new\n    cluster:\n      "
       "server: s\ncurrent-context: new\n"},
      {"end marker", "clusters:\n- name: a\n...\n",
       "clusters:\n- name: a\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n...\n"},
      {"tagged empty current context on its own line", "clusters: []\ncurrent-context:\n  !t\n",
       "clusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"key without a value ending an entry", "clusters:\n- name: new\n  ? k\n- name: b\n",
       "clusters:\n- name: new\n  k: ~\n  cluster:\n    server: s\n- name: b\ncurrent-context: "
       "new\n"},
      {"explicit first key", "? a\n: 1\n",
       "? a\n: 1\nclusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"block scalar that ends the text after a line break", "contexts:\n- name: |\n   ~\n",
       "contexts:\n- name: |\n   ~\nclusters:\n- name: new\n  cluster:\n    server: s\n"
       "current-context: new\n"},
      {"empty key ending an entry", "clusters:\n- name: new\n  ?\n- name: b\n",
       "clusters:\n- name: new\n  ~: ~\n  cluster:\n    server: s\n- name: b\ncurrent-context: "
       "new\n"},
  };
  for (const Case& c : cases) {
    auto doc = Read(c.before);
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message();
    EXPECT_EQ(doc->text, doc->bytes) << c.name;
    // The same change for the whole table. Cluster fields left at their defaults are not written,
    // so the new entry has a server line and no other.
    auto text = RenderChanges("/f", *doc, SetCluster("new", Cluster{.server = "s"}));
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.after) << c.name;
  }
}

// Texts whose lines cannot be spliced are written anew whole, with the same entries: line breaks
// other than "\n" and "\r\n" (line breaks to a YAML reader but not to a search for "\n"), a top
// level whose keys do not start at column 0 (new keys written there would end the document),
// anchors, lists in flow style, and lists or a current context under a "? key".
TEST(RenderChangesTest, TextsThatCannotBeSplicedAreWrittenAnew) {
  // In the first text a search for "\n" finds two lines where a YAML reader sees four, so
  // replacing the line of the current context would take the entry a with it. In a text written
  // anew, keys keep their order, a current context already there changes in place and missing keys
  // follow at the end. The aliased cluster gets a full {server: a} of its own, and "{}", having no
  // keys, opens like a new file.
  struct Case {
    const char* text;
    const char* written;  // with the cluster "new" and current context "new"
  } cases[] = {
      {"clusters:\n- name: a\r  cluster: {server: a}\rcurrent-context: a\n",
       "clusters:\n- name: a\n  cluster: {server: a}\n- name: new\n  cluster:\n    server: s\n"
       "current-context: new\n"},
      {"clusters:\n- name: a\n  cluster: {server: a}\xe2\x80\xa8users: []\n",
       "clusters:\n- name: a\n  cluster: {server: a}\n- name: new\n  cluster:\n    server: s\n"
       "users: []\ncurrent-context: new\n"},
      {"!tag\n r: v\n",
       "!<!tag>\nr: v\nclusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"  users: []\n  current-context: a\n",
       "users: []\ncurrent-context: new\nclusters:\n- name: new\n  cluster:\n    server: s\n"},
      {"clusters: [{name: a, cluster: &s {server: a}}, {name: b, cluster: *s}]\n",
       "clusters:\n- {name: a, cluster: {server: a}}\n- {name: b, cluster: {server: a}}\n"
       "- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"{users: [], contexts: [{name: x, context: {}}]}\n",
       "users: []\ncontexts:\n- {name: x, context: {}}\nclusters:\n- name: new\n  cluster:\n"
       "    server: s\ncurrent-context: new\n"},
      // A line break after it would become part of its value.
      {"contexts:\n- name: |\n   ~",
       "contexts:\n- name: \"~\"\nclusters:\n- name: new\n  cluster:\n    server: s\n"
       "current-context: new\n"},
      {"\xef\xbb\xbf"
       " x: {}\n",
       "x: {}\nclusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      // A byte order mark at the start of a later line is one column to the parser.
      {"\n\xef\xbb\xbfx: {}\n",
       "x: {}\nclusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"\xef\xbb\xbf\xef\xbb\xbfx: {}\n",
       "x: {}\nclusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      // A value written after a "? key" would make a mapping of the key.
      {"x: 1\n? clusters\n",
       "x: 1\nclusters:\n- name: new\n  cluster:\n    server: s\ncurrent-context: new\n"},
      {"? current-context\n: a\n",
       "current-context: new\nclusters:\n- name: new\n  cluster:\n    server: s\n"},
      {"{}\n",
       "apiVersion: v1\nkind: Config\npreferences: {}\nclusters:\n- name: new\n  cluster:\n"
       "    server: s\ncurrent-context: new\n"},
  };
  for (const Case& c : cases) {
    auto doc = Read(c.text);
    ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error().message();
    EXPECT_EQ(*doc->bytes, c.text);
    auto written = RenderChanges("/f", *doc, SetCluster("new", Cluster{.server = "s"}));
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(*written, c.written) << c.text;
    // Reading the result again shows that it also means the right thing, beyond matching the
    // expected spelling.
    auto again = Read(*written);
    ASSERT_TRUE(again.ok()) << c.text << ": " << again.error().message();
    // What was read, with the same change made by hand. The new cluster has no location_of_origin
    // here, while one read from a text has "/f", so the comparison must not depend on that field.
    Config want = doc->config;
    want.clusters["new"].server = "s";
    want.current_context = "new";
    EXPECT_TRUE(SameConfig(again->config, want)) << c.text;
  }
}

// A kubeconfig under a profile such as C:\Users\José: the names of its paths stay as they are,
// whatever code page the system's narrow texts have.
TEST(RelativePathTest, KeepsNamesThatAreNotAscii) {
#ifdef _WIN32
  const std::string root = "C:/Users/Jos\xc3\xa9";
#else
  const std::string root = "/home/jos\xc3\xa9";
#endif
  const std::filesystem::path base = *platform::os::FsPath(root + "/.kube");
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {root + "/.kube/\xe2\x82\xac/ca.crt", "\xe2\x82\xac/ca.crt"},
      {"\xd0\x81/../\xe6\x97\xa5.crt", "\xe6\x97\xa5.crt"},
      {root + "/\xd0\x81.crt", root + "/\xd0\x81.crt"},
      {"../\xd0\x81.crt", root + "/\xd0\x81.crt"},
  };
  for (const Case& c : cases) {
    const std::string got = RelativePath(c.in, base);
    EXPECT_EQ(platform::os::GenericPathText(*platform::os::FsPath(got)), c.want) << got;
  }
  // Not UTF-8: a name on POSIX, none on Windows; either way written as given.
  EXPECT_EQ(RelativePath("\xff/ca.crt", base), "\xff/ca.crt");
}

}  // namespace
}  // namespace zeb::pkg::kubeconfig
