/*
 * Checks ParseYAML against yaml-cpp itself and pins down where the two must differ. Texts that
 * both accept are parsed by both, and TreeDiff compares the trees, so no expected tree is written
 * out by hand. Malformed texts must fail in both parsers, and the message of ParseYAML must hold
 * the position. Texts with a duplicate key or a second document must fail in ParseYAML with and
 * without an Outline, because the items of a listed sequence are handed over instead of joining
 * the tree.
 */
#include "pkg/kubeconfig/parse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zeb::pkg::kubeconfig {
namespace {

using ::testing::HasSubstr;

// Walks two trees side by side and reports the first difference, with the path to it. Nodes seen
// before must pair up again, so an alias in one tree has to be an alias of the same node in the
// other.
class TreeDiff {
 public:
  // Goes depth first and gives an empty string when the subtrees match. Children are paired by
  // position, so the keys of two mappings must also come in the same order.
  std::string Compare(const YAML::Node& a, const YAML::Node& b, const std::string& at = "$") {
    for (const auto& [x, y] : seen_) {
      // A node paired earlier must meet the same partner again. For "base: &b {server: s}" and
      // "use: *b", the second visit finds both nodes in seen_ and stops without a difference; if
      // one tree held a copy instead, only one of the two tests would be true.
      if (x.is(a) != y.is(b)) return at + ": shared differently";
      if (x.is(a)) return "";
    }
    // Recorded before the descent, so a node reached again from inside itself would end the
    // recursion.
    seen_.emplace_back(a, b);
    if (a.Type() != b.Type()) return at + ": type " + Name(a) + " vs " + Name(b);
    // The tag tells a plain scalar ("?") from a quoted one ("!"), a difference that equal scalar
    // text would hide.
    if (a.Tag() != b.Tag()) return at + ": tag " + a.Tag() + " vs " + b.Tag();
    if (a.IsScalar() && a.Scalar() != b.Scalar()) {
      return at + ": scalar " + a.Scalar() + " vs " + b.Scalar();
    }
    // Scalars and nulls end here; style is compared for collections only.
    if (!a.IsSequence() && !a.IsMap()) return "";
    if (a.Style() != b.Style()) return at + ": style differs";
    // Equal sizes let the loop below test ia alone without running ib past its end.
    if (a.size() != b.size()) return at + ": size differs";
    auto ia = a.begin();
    auto ib = b.begin();
    for (size_t i = 0; ia != a.end(); ++ia, ++ib, ++i) {
      std::string here = at + "[" + std::to_string(i) + "]";
      // An iterator stands for the item itself in a sequence and for a key and value pair in a
      // mapping. The values are compared only once the keys match.
      std::string d =
          a.IsSequence() ? Compare(*ia, *ib, here) : Compare(ia->first, ib->first, here + ".key");
      if (d.empty() && a.IsMap()) d = Compare(ia->second, ib->second, here + ".value");
      if (!d.empty()) return d;
    }
    return "";
  }

 private:
  static std::string Name(const YAML::Node& n) { return std::to_string(n.Type()); }
  std::vector<std::pair<YAML::Node, YAML::Node>> seen_;
};

TEST(ParseYAMLTest, GivesTheTreeOfYamlCpp) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty text", ""},
      {"only a comment", "# nothing\n"},
      {"top-level scalar", "just text\n"},
      {"kubeconfig", R"(apiVersion: v1
kind: Config
preferences: {}
clusters:
- name: c
  cluster:
    server: https://api.example:6443
    insecure-skip-tls-verify: true
users:
- name: u
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1beta1
      command: zeb-iam-authenticator
      args: ["token", '--ak=k']
      env:
        - name: SECRET_ACCESS_KEY
          value: "s"
      provideClusterInfo: false
contexts: []
current-context: ""
)"},
      {"scalar styles",
       "plain: a b\nsingle: 'it''s'\ndouble: \"tab\\there \\u00e9\"\nliteral: |\n  one\n  two\n"
       "folded: >-\n  one\n  two\nmulti: first\n  second\nnumber: 012\n"},
      {"null forms and quoted look-alikes",
       "a: ~\nb: null\nc: Null\nd: NULL\ne:\nf: ''\ng: \"null\"\nh: nULL\ni: [~, null]\n"},
      {"explicit tags",
       "%TAG !e! tag:example.com,2000:\n---\na: !!str 1\nb: !!int \"2\"\nc: !local x\n"
       "d: !<tag:verbatim.example,1:x> y\ne: !e!thing z\nf: ! nonspecific\ng: !!map {k: v}\n"
       "h: !!seq [1]\ni: !!null ''\n"},
      {"flow and block collections",
       "a: [1, [2, 3], {k: v}]\nb: {x: [], y: {}}\nc:\n  - d: 1\n    e: 2\n  -\n    - nested\n"
       "seq:\n- indentless\n- list\n"},
      {"compact mapping in a flow sequence", "a: [k: v, x]\n"},
      {"anchors and aliases",
       "base: &b {server: s}\nuse: *b\nname: &n text\nagain: *n\nnothing: &z\nref: *z\n"
       "list: &l [1, 2]\nlists: [*l, *l]\n"},
      {"anchor defined again", "a: &x 1\nb: *x\nc: &x 2\nd: *x\n"},
      {"complex keys", "k: 1\n? [a, b]\n: list key\n? {m: 1}\n: map key\n"},
      {"one document between markers", "---\na: 1\n...\n"},
      {"byte order mark",
       "\xef\xbb\xbf"
       "a: 1\n"},
      {"non-ASCII text", "name: \xc3\xa9t\xc3\xa9 \xe2\x9c\x93\n"},
  };
  for (const Case& c : cases) {
    auto ours = ParseYAML(c.text);
    if (!ours.ok()) {
      // Recorded without ending the test, so one failing case does not hide the ones after it.
      ADD_FAILURE() << c.name << ": " << ours.error().message();
      continue;
    }
    YAML::Node want = YAML::Load(c.text);
    // Each case needs a new TreeDiff, since seen_ must hold nodes of this pair of trees only.
    EXPECT_EQ(TreeDiff().Compare(*ours, want), "") << c.name;
  }
}

TEST(ParseYAMLTest, ErrorsGiveThePosition) {
  struct Case {
    const char* name;
    const char* text;
    const char* detail;
  } cases[] = {
      {"unclosed flow sequence", "clusters: [\n", "error at line 2, column 1: "},
      {"tab indentation", "clusters:\n\t- name: x\n", "error at line 2, column 1: "},
      {"bad indentation", "a:\n  b: 1\n c: 2\n", "error at line 3, column 2: "},
      {"value after a value", "key: value: more\n", "error at line 1, column 11: "},
      {"undefined alias", "a: 1\nb: *nowhere\n",
       "error at line 2, column 4: alias of an undefined anchor"},
  };
  for (const Case& c : cases) {
    auto ours = ParseYAML(c.text);
    if (ours.ok()) {
      ADD_FAILURE() << c.name << ": parsed";
      continue;
    }
    EXPECT_THAT(ours.error().message(), HasSubstr(c.detail)) << c.name;
    // Shows that the text is wrong for yaml-cpp too, unlike the texts of the next test, which only
    // ParseYAML refuses.
    EXPECT_THROW(YAML::Load(c.text), YAML::Exception) << c.name << ": yaml-cpp accepts it";
  }
}

// What YAML::Load accepts but a kubeconfig must not hold: kubectl reads the last of two equal
// keys and ignores a second document, so either would make a write mean something else.
TEST(ParseYAMLTest, RefusesDuplicateKeysAndSecondDocuments) {
  // The position is that of the repeated key, not of the first one: in "a: {b: 1, b: 2}" the
  // second b is the eleventh character.
  struct Case {
    const char* name;
    const char* text;
    const char* detail;
  } cases[] = {
      {"top-level key twice", "users: []\nclusters: []\nusers:\n- name: u\n",
       "error at line 3, column 1: duplicate key \"users\""},
      {"nested key twice", "clusters:\n- name: a\n  cluster:\n    server: x\n    server: y\n",
       "error at line 5, column 5: duplicate key \"server\""},
      {"flow mapping", "a: {b: 1, b: 2}\n", "error at line 1, column 11: duplicate key \"b\""},
      {"in an item that is streamed", "clusters:\n- name: a\n  name: b\n",
       "error at line 3, column 3: duplicate key \"name\""},
      {"second document", "a: 1\n---\nb: 2\n",
       "error at line 2, column 1: more than one YAML document"},
      {"second empty document", "---\n---\n", "more than one YAML document"},
  };
  for (const Case& c : cases) {
    Outline outline;
    outline.item_lists = {"clusters"};
    // The receiver ignores the items but has to be set, as calling an empty std::function throws.
    outline.on_item = [](Item&) {};
    // The cast gives both elements of the list one type; a bare nullptr beside an Outline* would
    // not compile.
    for (Outline* o : {static_cast<Outline*>(nullptr), &outline}) {
      auto ours = ParseYAML(c.text, o);
      if (ours.ok()) {
        ADD_FAILURE() << c.name << ": parsed";
        continue;
      }
      EXPECT_THAT(ours.error().message(), HasSubstr(c.detail)) << c.name;
    }
  }
}

}  // namespace
}  // namespace zeb::pkg::kubeconfig
