/*
 * Checks the text EmitYAML writes for nodes built in code or loaded from YAML, and loads results
 * again to see that they hold the same values. A scalar's tag steers its quoting: untagged or read
 * plain, it stays plain where the syntax allows; read quoted or marked by TextNode, it gets double
 * quotes. A collection's style picks block or flow layout.
 */
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <string>

#include "pkg/kubeconfig/emit.h"

namespace zeb::pkg::kubeconfig {
namespace {

// Each text is written plain only where a reader takes the plain form for the same text, in a
// block mapping and inside a flow mapping, and reads back unchanged either way.
TEST(EmitYAMLTest, ScalarsReadBackAsWritten) {
  struct Case {
    std::string text;
    const char* block;  // the value as written after "v: "
    const char* flow;   // the value as written inside "{v: ...}"
  } cases[] = {
      {"https://h.example:6443/p?q=1", "https://h.example:6443/p?q=1",
       "\"https://h.example:6443/p?q=1\""},
      {"client.authentication.k8s.io/v1", "client.authentication.k8s.io/v1",
       "client.authentication.k8s.io/v1"},
      {"--cache=true", "--cache=true", "--cache=true"},
      {"a+b~c_d", "a+b~c_d", "a+b~c_d"},
      {"hello world", "hello world", "hello world"},
      {"\xc3\xbcn\xc3\xaf", "\xc3\xbcn\xc3\xaf", "\xc3\xbcn\xc3\xaf"},
      {"a#b", "a#b", "a#b"},
      {"a:b", "a:b", "a:b"},
      {"a,b", "a,b", "\"a,b\""},
      {"a]b", "a]b", "\"a]b\""},
      {"a:}", "a:}", "\"a:}\""},
      {"-x", "-x", "-x"},
      {"?x", "?x", "\"?x\""},
      {":x", ":x", ":x"},
      {":,", ":,", "\":,\""},
      {"back\\slash", "back\\slash", "back\\slash"},
      // Plain text that would end the scalar, start a comment or another node.
      {"", "\"\"", "\"\""},
      {"a: b", "\"a: b\"", "\"a: b\""},
      {"a:", "\"a:\"", "\"a:\""},
      {"x #y", "\"x #y\"", "\"x #y\""},
      {" lead", "\" lead\"", "\" lead\""},
      {"trail ", "\"trail \"", "\"trail \""},
      {"-", "\"-\"", "\"-\""},
      {"- item", "\"- item\"", "\"- item\""},
      {"? k", "\"? k\"", "\"? k\""},
      {"---", "\"---\"", "\"---\""},
      {"...", "\"...\"", "\"...\""},
      {"~", "\"~\"", "\"~\""},
      {"null", "\"null\"", "\"null\""},
      {"NULL", "\"NULL\"", "\"NULL\""},
      {"*ref", "\"*ref\"", "\"*ref\""},
      {"&anchor", "\"&anchor\"", "\"&anchor\""},
      {"!tag", "\"!tag\"", "\"!tag\""},
      {"[x]", "\"[x]\"", "\"[x]\""},
      {"{x: 1}", "\"{x: 1}\"", "\"{x: 1}\""},
      {"#c", "\"#c\"", "\"#c\""},
      {"|", "\"|\"", "\"|\""},
      {">", "\">\"", "\">\""},
      {"%x", "\"%x\"", "\"%x\""},
      {"@x", "\"@x\"", "\"@x\""},
      {"`x", "\"`x\"", "\"`x\""},
      {"'q'", "\"'q'\"", "\"'q'\""},
      // Escapes.
      {"\"dq\"", R"("\"dq\"")", R"("\"dq\"")"},
      {"multi\nline", R"("multi\nline")", R"("multi\nline")"},
      {"tab\there", R"("tab\there")", R"("tab\there")"},
      {"cr\r\b", R"("cr\r\b")", R"("cr\r\b")"},
      {std::string("nul\0x", 5), R"("nul\x00x")", R"("nul\x00x")"},
      {"del\x7f", R"("del\x7f")", R"("del\x7f")"},
      {"nel\xc2\x85", R"("nel\x85")", R"("nel\x85")"},
      {"nbsp\xc2\xa0", R"("nbsp\xa0")", R"("nbsp\xa0")"},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", R"("ls\u2028ps\u2029")", R"("ls\u2028ps\u2029")"},
      {"\xef\xbb\xbf"
       "bom",
       R"("\ufeffbom")", R"("\ufeffbom")"},
      {"\xf0\x9f\x98\x80 \xc3\xa9", "\xf0\x9f\x98\x80 \xc3\xa9", "\xf0\x9f\x98\x80 \xc3\xa9"},
  };
  for (const Case& c : cases) {
    YAML::Node block(YAML::NodeType::Map);
    // An untagged scalar, not made by TextNode, so the syntax alone decides whether it is quoted.
    block["v"] = c.text;
    const std::string written = EmitYAML(block);
    EXPECT_EQ(written, "v: " + std::string(c.block) + "\n") << c.text;
    EXPECT_EQ(YAML::Load(written)["v"].Scalar(), c.text) << written;

    YAML::Node flow(YAML::NodeType::Map);
    // The style sends the map down the writer's one-line path, where the stricter flow rules apply
    // to the value.
    flow.SetStyle(YAML::EmitterStyle::Flow);
    flow["v"] = c.text;
    const std::string in_flow = EmitYAML(flow);
    EXPECT_EQ(in_flow, "{v: " + std::string(c.flow) + "}\n") << c.text;
    EXPECT_EQ(YAML::Load(in_flow)["v"].Scalar(), c.text) << in_flow;
  }
}

// A scalar read plain keeps its plain spelling, which is its type; one read quoted, or made
// by TextNode, stays quoted.
TEST(EmitYAMLTest, KeepsTypesAndQuoting) {
  // The last value has a string tag instead of quotes, and the writer treats the two alike: !!str
  // 5 comes out as "5" without the tag.
  const std::string text =
      "flag: true\nport: 8080\nhex: 0x1F\nyes: no\ntext: \"true\"\nsingle: 'x'\nstr: !!str 5\n";
  EXPECT_EQ(EmitYAML(YAML::Load(text)),
            "flag: true\nport: 8080\nhex: 0x1F\nyes: no\ntext: \"true\"\nsingle: \"x\"\n"
            "str: \"5\"\n");
  YAML::Node n(YAML::NodeType::Map);
  // The key is a bare string and stays plain; TextNode finds the value among its reserved words
  // and marks it for quoting.
  n["on"] = TextNode("on");
  n["set"] = true;
  EXPECT_EQ(EmitYAML(n), "on: \"on\"\nset: true\n");
}

// Texts that a YAML reader would take for another type are quoted, so they read back as text.
TEST(EmitYAMLTest, TextNodeQuotesWhatWouldNotReadBackAsText) {
  // The rule looks at how the text starts, not at whether it is a valid number: 2024-01-01 begins
  // with a digit and -5 has one after its sign, so both are quoted, but -x is not. Reserved words
  // are compared in lower case, so "No" is caught as "no".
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
    // The key v is written plain, so a double quote in the output belongs to the value.
    EXPECT_EQ(emitted.find('"') != std::string::npos, c.quoted) << c.text << ": " << emitted;
    YAML::Node back = YAML::Load(emitted)["v"];
    EXPECT_EQ(back.Scalar(), c.text);
  }
}

// Layout: the text on the left, read by yaml-cpp, is written as on the right.
TEST(EmitYAMLTest, Layout) {
  // In the first case the list under b moves from column 4 to column 2, that of its key. An
  // untagged block list inside a list starts on the line after the dash, so "- - - a" becomes
  // three lines.
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"nested block", "a:\n  b:\n    - c: d\n      e: [1, {f: g}]\n    - h\n",
       "a:\n  b:\n  - c: d\n    e: [1, {f: g}]\n  - h\n"},
      {"sequence in sequence", "- - - a\n    - b\n  - c\n- d\n",
       "-\n  -\n    - a\n    - b\n  - c\n- d\n"},
      {"empty and null", "a: {}\nb: []\nc:\nd: [[], {}, ~]\n",
       "a: {}\nb: []\nc: ~\nd: [[], {}, ~]\n"},
      {"flow kept", "a: {b: [c, d], e: {}}\n", "a: {b: [c, d], e: {}}\n"},
      {"top-level scalar", "x\n", "x\n"},
      {"top-level flow", "[a, b]\n", "[a, b]\n"},
      {"other tags", "a: !t x\nb: !t {c: d}\nc: !t\n  d: e\n",
       "a: !<!t> x\nb: !<!t> {c: d}\nc: !<!t>\n  d: e\n"},
      {"tagged sequence in sequence", "- !t\n  - a\n", "- !<!t>\n  - a\n"},
      {"aliases written out", "a: &x {b: c}\nd: *x\n", "a: {b: c}\nd: {b: c}\n"},
      {"null and empty keys", "~: a\n\"\": b\n", "~: a\n\"\": b\n"},
      {"collection keys", "? [a, b]\n: c\n? - d\n: e\n", "? [a, b]\n: c\n? - d\n: e\n"},
  };
  for (const Case& c : cases) {
    const std::string written = EmitYAML(YAML::Load(c.in));
    EXPECT_EQ(written, c.out) << c.name;
    // Writing the output a second time must change nothing, so text already in this layout stays
    // as it is.
    EXPECT_EQ(EmitYAML(YAML::Load(written)), written) << c.name;
  }

  // Readers take no implicit key longer than 1024 characters.
  YAML::Node n(YAML::NodeType::Map);
  // One character over the limit. Entry writes the key, finds that it took 1025 characters, cuts
  // the output back and starts again with "? ", which puts the value on a line of its own.
  n[std::string(1025, 'k')] = "v";
  EXPECT_EQ(EmitYAML(n), "? " + std::string(1025, 'k') + "\n: v\n");
  EXPECT_EQ(YAML::Load(EmitYAML(n))[std::string(1025, 'k')].Scalar(), "v");
}

}  // namespace
}  // namespace zeb::pkg::kubeconfig
