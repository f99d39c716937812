/*
 * Takes kubeconfig text from YAML to entries and back to YAML, with the input held in literals;
 * paths such as "/f" name no file that the tests create. The parsing tests call ParseDocument and
 * look at either the error message or the Config. The node tests turn an entry or a scalar into a
 * YAML node and compare what EmitYAML prints. The rendering tests chain the two halves: a parsed
 * Document and a FileChanges go to RenderChanges, which needs the Document of that same text
 * because it holds the line spans or the tree to write from. The tests share no state.
 */
#include "platform/kubeconfig/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zeb::platform::kubeconfig {
namespace {

using ::testing::HasSubstr;

TEST(ParseDocumentTest, ErrorsNameTheFileAndTheKey) {
  struct Case {
    const char* name;
    // Passed on as a C string, so it ends at the first zero byte: the UTF-16 row hands over just
    // FF FE 63. Its literal is split after \xfe because "c" is a hex digit and would otherwise be
    // read as part of the escape.
    const char* text;
    // A part of the message, not the whole. Offsets count bytes from 0 and point at the lead byte
    // of a bad sequence: in the "not UTF-8" row, 10 + 10 + 11 bytes of full lines, 13 up to and
    // including the quote and 5 for "https" give 49. The aliasing row grows eightfold per line,
    // from 8 items in a to 32768 in e.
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
    auto doc = ParseDocument("/cfg/kube.yaml", c.text);
    // ASSERT leaves the whole test at the first text that parses, since the lines below need an
    // error to read; a wrong message only marks its row as failed and the loop goes on.
    ASSERT_FALSE(doc.ok()) << c.name;
    EXPECT_THAT(doc.error().message(), HasSubstr("error loading config file \"/cfg/kube.yaml\": "))
        << c.name;
    EXPECT_THAT(doc.error().message(), HasSubstr(c.detail)) << c.name;
  }
}

TEST(ParseDocumentTest, ReadsEntriesWithTheirOrigin) {
  auto doc = ParseDocument("/f", R"(
clusters:
- name: c1
  cluster:
    server: https://a.example
    insecure-skip-tls-verify: true
    certificate-authority: ca.crt
- name: c1
  cluster:
    server: https://shadowed.example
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
  EXPECT_EQ(c.server, "https://a.example");  // the first of two entries of one name
  EXPECT_TRUE(c.insecure_skip_tls_verify);
  // The relative path stays as written in the file; parsing does not join it to the directory of
  // the origin.
  EXPECT_EQ(c.certificate_authority, "ca.crt");
  // ModifyConfig sends a changed entry back to the file named here, and to the default file when
  // this is empty.
  EXPECT_EQ(c.location_of_origin, "/f");
  const AuthInfo& u = cfg.auth_infos.at("u1");
  ASSERT_TRUE(u.exec.has_value());
  EXPECT_EQ(u.exec->command, "prog");
  EXPECT_EQ(u.exec->args, (std::vector<std::string>{"token", "--x=1"}));
  // The quotes around 123 in the input keep it text, and the value arrives without them.
  EXPECT_EQ(u.exec->env, (std::vector<ExecEnvVar>{{"PASSWORD", "123"}}));
  EXPECT_EQ(cfg.contexts.at("ctx").namespace_name, "ns");
  // An entry with a name but no body still counts: at() would throw if "empty" had been dropped,
  // and its fields keep their defaults.
  EXPECT_EQ(cfg.contexts.at("empty").cluster, "");
  EXPECT_EQ(cfg.current_context, "ctx");
}

TEST(ParseDocumentTest, AliasesReadAsTheirAnchors) {
  auto doc = ParseDocument("/f",
                           "clusters:\n- name: a\n  cluster: &c {server: https://a}\n"
                           "- name: b\n  cluster: *c\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // operator[] adds a default entry for a missing name, so a lost cluster shows up here as an
  // empty server and not as an exception.
  EXPECT_EQ(doc->config.clusters["a"].server, "https://a");
  EXPECT_EQ(doc->config.clusters["b"].server, "https://a");
}

TEST(ParseDocumentTest, ReadsUnicodeText) {
  // Two-byte and four-byte sequences, the valid counterpart of the byte errors above: the UTF-8
  // check must let them through and the scalar must keep the same bytes.
  auto doc = ParseDocument("/f", "current-context: \"zeb-\xc3\xa9t\xc3\xa9-\xf0\x9f\x98\x80\"\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->config.current_context, "zeb-\xc3\xa9t\xc3\xa9-\xf0\x9f\x98\x80");
}

TEST(ParseDocumentTest, EmptyAndCommentOnlyFilesHoldNothing) {
  for (const char* text : {"", "# nothing here\n", "\n\n"}) {
    auto doc = ParseDocument("/f", text);
    // A file without a document is a valid, empty configuration and not an error.
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_TRUE(doc->root.IsNull());
    EXPECT_TRUE(doc->config.clusters.empty());
  }
}

// An unchanged entry writes back exactly as it was read, whatever this library does not model;
// a changed field is the only difference.
TEST(EntryNodeTest, KeepsWhatItDoesNotSet) {
  auto doc = ParseDocument("/f", R"(clusters:
- name: c
  cluster:
    certificate-authority: /ca.crt
    server: https://old.example
    proxy-url: 'http://proxy.example:3128'
    tls-server-name: "0123"
    extensions:
    - name: ext
      extension: {a: [1, 2], b: "yes"}
)");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  Cluster c = doc->config.clusters.at("c");
  // Differs from the input in two ways: the body moves to column 0, because it is emitted on its
  // own and not under its entry, and the single quotes of proxy-url come back as double quotes.
  // What counts is that quoted scalars stay quoted, so "0123" is not read back as a number.
  const std::string original = R"(certificate-authority: /ca.crt
server: https://old.example
proxy-url: "http://proxy.example:3128"
tls-server-name: "0123"
extensions:
- name: ext
  extension: {a: [1, 2], b: "yes"}
)";
  EXPECT_EQ(EmitYAML(ClusterNode(c)), original);

  c.server = "https://new.example";
  c.certificate_authority.clear();
  c.insecure_skip_tls_verify = true;
  // Shows the three ways a field can differ from its source: server is set where it stood, the
  // cleared certificate-authority loses its key, and insecure-skip-tls-verify, which the source
  // lacked, goes after the last key.
  EXPECT_EQ(EmitYAML(ClusterNode(c)), R"(server: https://new.example
proxy-url: "http://proxy.example:3128"
tls-server-name: "0123"
extensions:
- name: ext
  extension: {a: [1, 2], b: "yes"}
insecure-skip-tls-verify: true
)");
  // Building the new mapping leaves the node read from the file as it was.
  EXPECT_EQ(EmitYAML(SourceNode(c.source)), original);
}

TEST(EntryNodeTest, NewExecEntry) {
  AuthInfo a;
  // Designated initializers must follow the order in which ExecConfig declares its fields; the
  // ones left out keep their defaults.
  a.exec = ExecConfig{.api_version = "client.authentication.k8s.io/v1beta1",
                      .command = "prog",
                      .args = {"token", "--cache=true"},
                      .env = {{"PASSWORD", "123456"}}};
  // With no source node, only the fields that were set appear. The value 123456 is quoted because
  // it would read back as a number, while --cache=true as a whole is no boolean and stays plain.
  EXPECT_EQ(EmitYAML(AuthInfoNode(a)), R"(exec:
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

// Texts that a YAML reader would take for another type are quoted, so they read back as text.
TEST(TextNodeTest, QuotesWhatWouldNotReadBackAsText) {
  struct Case {
    std::string text;
    bool quoted;
  } cases[] = {
      {"123456", true},
      {"0x1F", true},
      {"1e3", true},
      {"-5", true},
      {".5", true},
      {".inf", true},
      {"true", true},
      {"No", true},
      {"off", true},
      {"y", true},
      {"null", true},
      {"~", true},
      {"", true},
      {"2024-01-01", true},
      {"secret", false},
      {"-x", false},
      {"https://h.example:443", false},
      {"zeb-cluster-", false},
  };
  for (const Case& c : cases) {
    YAML::Node map(YAML::NodeType::Map);
    map["v"] = TextNode(c.text);
    std::string emitted = EmitYAML(map);
    // Neither the key "v" nor any of the case texts contains a double quote, so one found in the
    // output must have been put around the value.
    EXPECT_EQ(emitted.find('"') != std::string::npos, c.quoted) << c.text << ": " << emitted;
    YAML::Node back = YAML::Load(emitted)["v"];
    // Scalar() returns the characters whether or not they were quoted, so this compares content
    // only; the check for quotes above is what covers the type.
    EXPECT_EQ(back.Scalar(), c.text);
  }
}

// A change replaces the lines of the entries it touches and nothing else, wherever the text has
// characters of more than one byte, a byte order mark or CRLF line ends before them.
TEST(RenderChangesTest, ReplacesOnlyTheLinesOfChangedEntries) {
  struct Case {
    const char* name;
    // The literal with the byte order mark is split after \xbf for the same reason as the UTF-16
    // one: the "c" of "clusters" is a hex digit.
    std::string before;
    // New lines end in "\n" even in a CRLF file, while untouched lines keep their "\r\n". A new
    // item takes the column of its siblings, 2 in the indented row, and a missing final line break
    // is added before it. The "..." marker has to stay last, since keys after it would no longer
    // belong to the document.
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
      {"empty key ending an entry", "clusters:\n- name: new\n  ?\n- name: b\n",
       "clusters:\n- name: new\n  ~: ~\n  cluster:\n    server: s\n- name: b\ncurrent-context: "
       "new\n"},
  };
  for (const Case& c : cases) {
    auto doc = ParseDocument("/f", c.before);
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message();
    // Makes sure that the row goes through line replacement; a text written whole from its tree
    // would not test the splicing.
    EXPECT_TRUE(doc->keeps_text) << c.name;
    FileChanges changes;
    // The map key gives the entry's name and the node only its body. In the last two rows an item
    // called "new" already exists, so it is rewritten in place and keeps its unmodelled key, "? k"
    // coming back as "k: ~"; in the others the item is added to the end of the list.
    changes.clusters["new"] = ClusterNode(Cluster{.server = "s"});
    // Replaces the value where the key exists, even when it spans two lines as in the tagged row,
    // and otherwise adds the key at the end of the content.
    changes.current_context = "new";
    auto text = RenderChanges("/f", *doc, changes);
    ASSERT_TRUE(text.ok()) << c.name;
    EXPECT_EQ(*text, c.after) << c.name;
  }
}

// Texts whose lines cannot be spliced are written whole from their tree: line breaks other than
// "\n" and "\r\n" (line breaks to a YAML reader but not to a search for "\n"), and a top level
// whose keys do not start at column 0 (new keys written there would end the document).
TEST(RenderChangesTest, TextsThatCannotBeSplicedAreWrittenWhole) {
  // The bytes E2 80 A8 are U+2028, the line separator. The tagged text has neither a clusters nor
  // a current-context key, so both must be created in its tree.
  for (const char* text : {"clusters:\n- name: a\r  cluster: {server: a}\rcurrent-context: a\n",
                           "clusters:\n- name: a\n  cluster: {server: a}\xe2\x80\xa8users: []\n",
                           "!tag\n r: v\n", "  users: []\n  current-context: a\n"}) {
    auto doc = ParseDocument("/f", text);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_FALSE(doc->keeps_text) << text;
    FileChanges changes;
    changes.clusters["new"] = ClusterNode(Cluster{.server = "s"});
    changes.current_context = "new";
    auto written = RenderChanges("/f", *doc, changes);
    ASSERT_TRUE(written.ok());
    // Writing the tree whole may change the layout, so the result is parsed again and judged by
    // its entries and not by its exact text.
    auto again = ParseDocument("/f", *written);
    ASSERT_TRUE(again.ok()) << text << ": " << again.error().message();
    EXPECT_EQ(again->config.clusters.count("new"), 1u) << text;
    EXPECT_EQ(again->config.current_context, "new") << text;
  }
}

}  // namespace
}  // namespace zeb::platform::kubeconfig
