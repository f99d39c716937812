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

// Some literals are split in two because a hex escape takes every hex digit that follows:
// "\x9b31m" in one piece would not be the byte 9b and then "31m".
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
      {"abc\xe2\x80\xae"
       "dcba",
       R"(abc\u202edcba)"},  // right-to-left override
      {"\xe2\x81\xa7x\xe2\x81\xa9\xd8\x9c", R"(\u2067x\u2069\u061c)"},
      {"soft\xc2\xadhyphen\xef\xbb\xbf", R"(soft\u00adhyphen\ufeff)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeControl(c.in), c.want) << c.in;
}

// What a message shows of a text is bounded, and says when it was cut, whatever the text holds.
TEST(EscapeControlTest, LongTextIsCutWithAMark) {
  const std::string at_limit(kMaxShownBytes, 'x');
  const std::string huge(4 << 20, 'x');
  const std::string escapes(kMaxShownBytes, '\x1b');  // each byte grows to four
  const std::string cut = "... (" + std::to_string(huge.size()) + " bytes, cut)";
  EXPECT_EQ(EscapeControl(at_limit), at_limit);
  EXPECT_EQ(EscapeControl(at_limit + "y"),
            at_limit + "... (" + std::to_string(kMaxShownBytes + 1) + " bytes, cut)");
  EXPECT_EQ(EscapeControl(huge), std::string(kMaxShownBytes, 'x') + cut);
  EXPECT_EQ(Quote(huge), "\"" + std::string(kMaxShownBytes, 'x') + "\"" + cut);
  std::string shown = EscapeControl(escapes);
  // The limit counts escaped bytes, the mark counts input bytes: 1024 escapes of four bytes fill
  // 4096 exactly, while the mark reports 4096 input bytes.
  EXPECT_EQ(shown.size(), kMaxShownBytes + std::string("... (4096 bytes, cut)").size());
  EXPECT_TRUE(shown.starts_with("\\x1b\\x1b"));
  // A character is never split by the cut.
  const std::string wide(kMaxShownBytes, '\xe5');  // invalid bytes: \xe5 each
  EXPECT_TRUE(EscapeControl(wide).starts_with(R"(\xe5)"));
  // After 4095 letters the two-byte character would end at 4097, so it is dropped whole and the
  // shown text stays one byte under the limit.
  EXPECT_EQ(EscapeControl(std::string(kMaxShownBytes - 1, 'a') + "\xc3\xa9"),
            std::string(kMaxShownBytes - 1, 'a') + "... (4097 bytes, cut)");
}

TEST(IsPrintableTest, AgreesWithTheEscaping) {
  for (const std::string s :
       {"", "gAAAAABl-x_Y.z+/=", "caf\xc3\xa9", "a \"b\" \\c", "tab\t", "\x1b[0m", "\xc2\x9b",
        "\xe2\x80\xae", "bad\xff", "\x7f", "\xe2\x80\xa8", "\xf0\x9f\x94\x91"}) {
    const std::string quotes_kept = EscapeControl(s);
    EXPECT_EQ(IsPrintable(s), quotes_kept == s) << Quote(s);
  }
}

// Words of eight bytes are looked at together: each byte that fails is put at every place of a
// word and of the tail after it, among the bytes next to it that pass.
TEST(IsPlainJsonTextTest, EveryBadByteAtEveryPlace) {
  std::string all;
  for (int c = 0x20; c < 0x7f; ++c) {
    if (c != '"' && c != '\\') all += static_cast<char>(c);
  }
  EXPECT_TRUE(IsPlainJsonText(all));
  EXPECT_TRUE(IsPlainJsonText(""));
  for (const char bad : {'\x00', '\x1f', '\x7f', '\x80', '\xc3', '\xff', '"', '\\'}) {
    for (size_t at = 0; at < 19; ++at) {
      std::string s(19, at % 2 == 0 ? '\x20' : '\x7e');
      s[at] = bad;
      EXPECT_FALSE(IsPlainJsonText(s)) << Quote(s);
      EXPECT_TRUE(IsPlainJsonText(s.substr(0, at))) << Quote(s);
    }
  }
}

// There is one piece more than there are separators, so an empty text gives one empty piece, not
// an empty list.
TEST(SplitTest, KeepsEmptyPieces) {
  EXPECT_EQ(Split("a..b", '.'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", '.'), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace zeb::platform::base
