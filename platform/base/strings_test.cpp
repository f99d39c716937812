#include "platform/base/strings.h"

#include <gtest/gtest.h>

namespace zeb::platform::base {
namespace {

TEST(QuoteTest, EscapesLikeGoQuoting) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"zeb-context-r1-alice", R"("zeb-context-r1-alice")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n", R"("tab\tnl\n")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\xff")"},
      {"\x7f", R"("\x7f")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(EscapeControlTest, TerminalControlEscapedPrintableKept) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain {\"error\":\"no\"} a\\b", "plain {\"error\":\"no\"} a\\b"},
      {"caf\xc3\xa9 \xe5\x90\x8d", "caf\xc3\xa9 \xe5\x90\x8d"},
      {"\x1b]0;pwned\a", R"(\x1b]0;pwned\a)"},
      {"line\r\nforged", R"(line\r\nforged)"},
      {"\xc2\x9b"
       "31m",
       R"(\u009b31m)"},
      {"bad\xff", R"(bad\xff)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControl(c.in), c.want) << c.in;
}

TEST(SplitTest, KeepsEmptyPieces) {
  EXPECT_EQ(Split("a..b", '.'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", '.'), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace zeb::platform::base
