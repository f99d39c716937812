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

TEST(EscapeControlCharactersTest, KeepsPrintableTextAndEscapesTheRest) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {R"(plain "quoted" back\slash)", R"(plain "quoted" back\slash)"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"\x1b]0;owned\x07", R"(\x1b]0;owned\a)"},
      {"line\r\nforged: yes\t", R"(line\r\nforged: yes\t)"},
      {std::string("nul\0del\x7f", 8), R"(nul\x00del\x7f)"},
      {"c1 \xc2\x9b", R"(c1 \u009b)"},
      {"bad \xff\xc3", R"(bad \xff\xc3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControlCharacters(c.in), c.want) << c.in;
}

TEST(SplitTest, KeepsEmptyPieces) {
  EXPECT_EQ(Split("a..b", '.'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", '.'), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace zeb::platform::base
