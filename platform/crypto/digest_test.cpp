#include "platform/crypto/digest.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace zeb::platform::crypto {
namespace {

// Known answers from FIPS 180-4, FIPS 202 and RFC 4231.
TEST(DigestTest, KnownAnswers) {
  EXPECT_EQ(HexLower(Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexLower(Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty input still gives a full digest: 28 bytes, hence 56 hex digits.
  EXPECT_EQ(HexLower(Sha3224("")), "6b4e03423667dbb73b6e15454f0eb1abd4597f9a1b078e3f5b5a6bc7");
  EXPECT_EQ(HexLower(Sha3224("abc")), "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf");
  EXPECT_EQ(HexLower(HmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

// The test vectors of RFC 4648 (every length of padding), and bytes above 0x7f.
TEST(DigestTest, Base64) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [data, encoded] : cases) EXPECT_EQ(Base64(data), encoded) << data;
}

}  // namespace
}  // namespace zeb::platform::crypto
