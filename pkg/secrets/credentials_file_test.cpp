#include "pkg/secrets/credentials_file.h"

#include <gtest/gtest.h>

namespace zeb::pkg::secrets {
namespace {

// Each value must come back as it went in, whatever it holds; the bare ones stay readable.
TEST(CredentialsTextTest, ValuesReadBackAsWritten) {
  // The second field is the whole line expected in the rendered text, with the quoting that
  // EncodeValue chooses.
  struct Case {
    std::string value;
    std::string line;
  };
  const Case cases[] = {
      {"s3cret", "k = s3cret"},
      {"a \"b\" \\c", "k = a \"b\" \\c"},  // quotes and backslashes inside stay bare
      {" lead", "k = \" lead\""},
      {"trail\t", "k = \"trail\t\""},
      {"\"starts", "k = \"\\\"starts\""},
      {"a#b", "k = \"a#b\""},
      {"x;y\\", "k = \"x;y\\\\\""},
      {"", "k = \"\""},
      {"=", "k = ="},
  };
  for (const Case& c : cases) {
    CredentialsText file;
    ASSERT_TRUE(file.Set("id", "k", c.value).ok());
    std::string text = file.Render();
    // The line breaks on both sides make this match a whole line. There is one in front because
    // Set puts the section header above the entry.
    EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << text;
    auto read = CredentialsText::Parse(text);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->Get("id", "k"), c.value) << c.line;
  }
}

TEST(CredentialsTextTest, ParsesWhatAPersonWrites) {
  auto file = CredentialsText::Parse(
      "; mine\r\n"
      "[ spaced ]\r\n"
      "  password=  p w  \r\n"
      "[a]b]\n"
      "# note\n"
      "secret_access_key = \"q\\\"\" \n");
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file->Get(" spaced ", "password"), "p w");
  EXPECT_EQ(file->Get("a]b", "secret_access_key"), "q\"");
  EXPECT_EQ(file->Get("a]b", "password"), std::nullopt);
  EXPECT_EQ(file->Get("nobody", "password"), std::nullopt);
}

TEST(CredentialsTextTest, RefusesMalformedLinesWithoutShowingThem) {
  const std::pair<std::string, std::string> cases[] = {
      {"[a]\nno equals sign hunter2\n", "line 2: expected"},
      {"password = before any section\n", "line 1: a key = value line before"},
      {"[a]\nk = \"unclosed hunter2\n", "line 2: a quoted value"},
      {"[a]\nk = \"bad \\n escape\"\n", "line 2: a quoted value"},
      {"[a]\nk = \"x\" trailing\n", "line 2: a quoted value"},
      {"[a]\n= no key\n", "line 2: expected"},
      // Sent as part of the secret, or two places that both claim it.
      {std::string("[a]\npassword = hunter2\0tail\n", 26), "line 2: a NUL character"},
      {"[a]\r\npassword = hunter2\r\r\n", "line 2: a carriage return"},
      {"[a]\npassword = hun\rter2\n", "line 2: a carriage return"},
      {"[a]\npassword = x\n\n[b]\n[a]\npassword = hunter2\n",
       "line 5: a second section of the name on line 1"},
  };
  for (const auto& [text, message] : cases) {
    auto file = CredentialsText::Parse(text);
    ASSERT_FALSE(file.ok()) << text;
    EXPECT_NE(file.error().message().find(message), std::string::npos) << file.error().message();
    EXPECT_EQ(file.error().message().find("hunter2"), std::string::npos);
  }
}

// As editors on Windows write it: a byte order mark first and CR LF line ends. Both stay when the
// file is rewritten, and the lines added end as the others do.
TEST(CredentialsTextTest, ByteOrderMarkAndCrLf) {
  const std::string text = "\xEF\xBB\xBF# mine\r\n[a]\r\npassword = p\r\n";
  auto file = CredentialsText::Parse(text);
  ASSERT_TRUE(file.ok()) << file.error().message();
  EXPECT_EQ(file->Get("a", "password"), "p");
  EXPECT_EQ(file->Render(), text);
  ASSERT_TRUE(file->Set("a", "secret_access_key", "s").ok());
  ASSERT_TRUE(file->Set("b", "password", "q").ok());
  EXPECT_EQ(file->Render(),
            "\xEF\xBB\xBF# mine\r\n[a]\r\npassword = p\r\nsecret_access_key = s\r\n\r\n[b]\r\n"
            "password = q\r\n");
  auto bare = CredentialsText::Parse("\xEF\xBB\xBF[a]\npassword = p\n");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->Get("a", "password"), "p");
}

TEST(CredentialsTextTest, RefusesLineBreaks) {
  CredentialsText file;
  EXPECT_FALSE(file.Set("id", "password", "a\nb").ok());
  EXPECT_FALSE(file.Set("id", "password", "a\rb").ok());
  EXPECT_FALSE(file.Set("i\nd", "password", "ab").ok());
  // The length of 3 is needed, as a string made from the literal alone would end before the NUL
  // and hold just "a".
  EXPECT_FALSE(file.Set("id", "password", std::string("a\0b", 3)).ok());
  // No refused call may leave a section behind, which would make this false.
  EXPECT_TRUE(file.Empty());
}

// What a person added (comments, other keys, other sections) survives setting and removing ours.
TEST(CredentialsTextTest, RewritesOnlyItsOwnLines) {
  const std::string original =
      "# my notes\n"
      "[other]\n"
      "region = r1 ; not a comment\n"
      "\n"
      "[me_proj]\n"
      "; keep this\n"
      "password = old\n"
      "color = blue\n";
  auto file = CredentialsText::Parse(original);
  ASSERT_TRUE(file.ok());
  // The three calls take the three ways through Set: the first replaces a line in place, the
  // second adds one after "color = blue", the last entry of its section, and the third appends a
  // new section with a blank line before it.
  ASSERT_TRUE(file->Set("me_proj", "password", "new").ok());
  ASSERT_TRUE(file->Set("me_proj", "secret_access_key", "sk").ok());
  ASSERT_TRUE(file->Set("AK_proj", "secret_access_key", "sk2").ok());
  EXPECT_EQ(file->Render(),
            "# my notes\n"
            "[other]\n"
            "region = r1 ; not a comment\n"
            "\n"
            "[me_proj]\n"
            "; keep this\n"
            "password = new\n"
            "color = blue\n"
            "secret_access_key = sk\n"
            "\n"
            "[AK_proj]\n"
            "secret_access_key = sk2\n");

  // Both entries go, but the section stays because its comment and the color entry remain.
  auto removed = file->Remove(std::string("me_proj"), {"password", "secret_access_key"});
  EXPECT_EQ(removed.size(), 2u);
  removed = file->Remove(std::nullopt, {"password", "secret_access_key"});
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], std::make_pair(std::string("AK_proj"), std::string("secret_access_key")));
  // The blank line before [AK_proj] has gone with it, since that was the last section.
  EXPECT_EQ(file->Render(),
            "# my notes\n"
            "[other]\n"
            "region = r1 ; not a comment\n"
            "\n"
            "[me_proj]\n"
            "; keep this\n"
            "color = blue\n");
  EXPECT_FALSE(file->Empty());
}

TEST(CredentialsTextTest, ANewFileEmptiesAgain) {
  CredentialsText file;
  ASSERT_TRUE(file.Set("a", "password", "1").ok());
  ASSERT_TRUE(file.Set("b", "password", "2").ok());
  ASSERT_TRUE(file.Set("c", "password", "3").ok());
  // Section b takes its own trailing blank line along, and the one that ends section a stays, so
  // exactly one is left before [c].
  file.Remove(std::string("b"), {"password"});
  auto read = CredentialsText::Parse(file.Render());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->Get("a", "password"), "1");
  EXPECT_EQ(read->Get("c", "password"), "3");
  EXPECT_NE(file.Render().find("1\n\n[c]"), std::string::npos) << file.Render();
  file.Remove(std::nullopt, {"password"});
  // The header comment is still in the text here, but Empty does not count it.
  EXPECT_TRUE(file.Empty()) << file.Render();
}

}  // namespace
}  // namespace zeb::pkg::secrets
