/*
 * Checks the text that docgen generates, from single escapes up to whole pages and scripts. The
 * two table tests compare complete results of RoffEscape and RoffDescription. The TreeTest cases
 * build a small command tree in SetUp and search the page and both completion scripts for
 * fragments, so they pin the order inside an entry but not the whole output.
 */
#include "cmd/docgen/docgen.h"

#include <gtest/gtest.h>

#include <sstream>

namespace zeb::cmd::docgen {
namespace {

// The pairs matter here: a dot or quote gets \& at the start of the text or after a line break,
// and stays as it is anywhere else. In the path case the result is \e followed by "path".
TEST(RoffEscapeTest, KeepsTextLiteral) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain text", "plain text"},
      {"--flag-name", "\\-\\-flag\\-name"},
      {"C:\\path", "C:\\epath"},
      {".starts with a dot", "\\&.starts with a dot"},
      {"'starts with a quote", "\\&'starts with a quote"},
      {"one\n.two\nthree.", "one\n\\&.two\nthree."},
      {"a 'quote' and a dot.", "a 'quote' and a dot."},
  };
  for (const Case& c : cases) EXPECT_EQ(RoffEscape(c.in), c.want) << c.in;
}

// In the last case the long command has 86 characters. The last blank at or before index 66 is at
// 53, right after the endpoint, so the line breaks there and the rest continues after four blanks.
// The case before it shows "  Rules:" becoming a paragraph because of its colon, although it is
// indented.
TEST(RoffDescriptionTest, ParagraphsItemsAndIndentedLines) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  } cases[] = {
      {"one line", "Get a token.", ".PP\nGet a token.\n"},
      {"blank and white-space lines separate paragraphs", "First.\n\t \nSecond.\n\nThird.",
       ".PP\nFirst.\n.PP\nSecond.\n.PP\nThird.\n"},
      {"numbered items take their unindented continuation lines",
       "  Rules:\n   1.  If set, only that file is\nloaded.\n   2.  Otherwise the default.",
       ".PP\nRules:\n.IP 1. 4\nIf set, only that file is loaded.\n.IP 2. 4\nOtherwise the "
       "default.\n"},
      {"indented lines are kept, long ones broken like shell commands",
       " Examples:\n   # a comment\n   cmd --a=1 --b=2\n   cmd --zeb-endpoint=https://zeb.region-1."
       "cloud.example --domain-name=*** --password=***",
       ".PP\nExamples:\n.RS 4\n.nf\n# a comment\ncmd \\-\\-a=1 \\-\\-b=2\n"
       "cmd \\-\\-zeb\\-endpoint=https://zeb.region\\-1.cloud.example \\e\n"
       "    \\-\\-domain\\-name=*** \\-\\-password=***\n.fi\n.RE\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(RoffDescription(c.in), c.want) << c.name;
}

// A small tree: the page and the completion say what its flags are.
class TreeTest : public ::testing::Test {
 protected:
  // The flags differ in what their entries must show: "name" has an empty default, "endpoint" a
  // string to be quoted, "cache" a boolean default that is not zero, and "target" is required.
  // "log_file" is global and must turn up as an inherited flag of "get".
  void SetUp() override {
    root_.GlobalFlags().String("log_file", "", "use this log file");
    root_.use = "tool";
    root_.short_desc = "A tool";
    sub_.use = "get";
    sub_.short_desc = "Get a thing";
    sub_.run = [](platform::cli::Command&, const std::vector<std::string>&,
                  platform::cli::Output&) { return platform::base::OkStatus(); };
    sub_.Flags().String("name", "", "the name");
    sub_.Flags().String("endpoint", "https://x.example", "the endpoint");
    sub_.Flags().Bool("cache", true, "keep it");
    sub_.Flags().String("target", "", "where to");
    (void)sub_.MarkFlagRequired("target");
    root_.AddCommand(&sub_);
    std::ostringstream sink;
    // SetUp adds neither a help command nor a --help flag, yet the tests expect both in the
    // output; the tree is run once before anything is generated from it. The sink keeps the help
    // text off the terminal.
    ASSERT_TRUE(root_.Execute({"--help"}, sink, sink).ok());
  }

  // The root is given the address of sub_, so both are members and live through the whole test.
  platform::cli::Command root_, sub_;
};

TEST_F(TreeTest, PageListsEachFlagWithTypeEnvironmentDefaultAndRequirement) {
  // Only "name" has a variable, so the page must show NAME twice: in the flag's own entry and
  // under ENVIRONMENT.
  EnvLookup env = [](std::string_view flag) { return flag == "name" ? "NAME" : ""; };
  std::string page = ManPage(sub_, {"1.0.0", "2026-12-16"}, {}, env);
  EXPECT_EQ(PageName(sub_), "tool-get");
  EXPECT_NE(page.find(".TH TOOL\\-GET 1 \"2026-12-16\" \"tool 1.0.0\""), std::string::npos);
  EXPECT_NE(page.find("tool\\-get \\- Get a thing\n"), std::string::npos);
  EXPECT_NE(page.find("\\fBtool get\\fR \\fB\\-\\-target\\fR=\\fIstring\\fR [\\fIflags\\fR]"),
            std::string::npos);
  // The fragments run across line breaks to prove what directly follows what. In the one for
  // --help, .TP comes right after the help text, which shows that a boolean default of false
  // prints no "Default" line.
  for (const char* entry : {
           "\\fB\\-\\-name\\fR \\fIstring\\fR\nthe name\n.br\nEnvironment variable: "
           "\\fBNAME\\fR.\n",
           "\\fB\\-\\-endpoint\\fR \\fIstring\\fR\nthe endpoint\n.br\nDefault: "
           "\\fB\"https://x.example\"\\fR.\n",
           "\\fB\\-\\-cache\\fR\nkeep it\n.br\nDefault: \\fBtrue\\fR.\n",
           "\\fB\\-\\-target\\fR \\fIstring\\fR\nwhere to\n.br\nRequired.\n",
           "\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for get\n.TP",
           ".SS \"Logging options (every command)\"\n.TP\n\\fB\\-\\-log_file\\fR \\fIstring\\fR\n",
           ".TP\n\\fBNAME\\fR\nThe value of \\fB\\-\\-name\\fR when the flag is not given.\n",
           ".SH \"SEE ALSO\"\n\\fBtool\\fR(1),\n\\fBkubectl\\fR(1)\n",
       }) {
    EXPECT_NE(page.find(entry), std::string::npos) << entry << "\nin\n" << page;
  }
}

TEST_F(TreeTest, CompletionOffersCommandsFlagsAndFileNames) {
  // The first fragment leaves out --cache, which is boolean and takes no separate value. The word
  // list for "get" has --log_file among the command's own flags, which checks that inherited flags
  // are merged in before sorting.
  std::string bash = BashCompletion(root_, {{"log_file"}, {}});
  for (const char* part : {
           "endpoint|--log_file|--name|--target)",  // values skipped when finding the command
           "get|help) cmd=$word; break ;;",
           "--log_file)\n            compopt -o filenames",
           "words=\"get help\"",
           "get)\n            words=\"--cache --endpoint --help --log_file --name --target\" ;;",
           "complete -F _tool tool\n",
       }) {
    EXPECT_NE(bash.find(part), std::string::npos) << part << "\nin\n" << bash;
  }
  // Here "name" also gets fixed words, so its entry must end in (ann bob) instead of the blank
  // action of a free value.
  std::string zsh = ZshCompletion(root_, {{"log_file"}, {}, {{"name", {"ann", "bob"}}}});
  for (const char* part : {
           "#compdef tool\n",
           "'--log_file=[use this log file]:file:_files'",
           "'--name=[the name]:string:(ann bob)'",
           "'--cache=-[keep it]::value:(true false)'",
           "'get:Get a thing'",
       }) {
    EXPECT_NE(zsh.find(part), std::string::npos) << part << "\nin\n" << zsh;
  }
}

}  // namespace
}  // namespace zeb::cmd::docgen
