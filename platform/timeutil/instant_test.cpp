#include "platform/timeutil/instant.h"

#include <gtest/gtest.h>

namespace zeb::platform::timeutil {
namespace {

TEST(RFC3339Test, RoundTripsTheTextForms) {
  const char* cases[] = {
      "2024-01-31T12:00:00Z",      "2024-01-31T12:00:00.5Z",
      "2024-01-31T20:00:00+08:00", "2024-02-29T23:59:59.123456789-05:30",
      "0001-01-01T00:00:00Z",      "9999-12-31T23:59:59Z",
  };
  for (const char* text : cases) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t.ok()) << text;
    auto back = FormatRFC3339(*t);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, text);
  }
}

TEST(RFC3339Test, ParsesMoments) {
  auto t = ParseRFC3339("2024-01-31T20:00:00.250+08:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->unix_seconds, 1706702400);
  EXPECT_EQ(t->nanos, 250000000);
  EXPECT_EQ(t->offset_seconds, 8 * 3600);
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  // Trailing zeros of the fraction are dropped when written back.
  EXPECT_EQ(*FormatRFC3339(*ParseRFC3339("2024-01-31T12:00:00.500000Z")), "2024-01-31T12:00:00.5Z");
}

TEST(RFC3339Test, RejectsMalformedText) {
  const char* cases[] = {"",
                         "2024-01-31",
                         "2024-01-31 12:00:00Z",
                         "2024-01-31T12:00:00",
                         "2024-13-01T00:00:00Z",
                         "2023-02-29T00:00:00Z",
                         "2024-01-31T24:00:00Z",
                         "2024-01-31T12:00:60Z",
                         "2024-01-31T12:00:00.Z",
                         "2024-01-31T12:00:00+0800",
                         "2024-01-31T12:00:00Zjunk",
                         "2024-01-31T12:00:00+24:00"};
  for (const char* text : cases) EXPECT_FALSE(ParseRFC3339(text).ok()) << text;
}

TEST(RFC3339Test, FormatFailsOutsideFourDigitYears) {
  Instant t = *ParseRFC3339("9999-12-31T23:59:59Z");
  EXPECT_FALSE(FormatRFC3339(t.AddSeconds(1)).ok());
}

TEST(RFC3339Test, AppendsAfterWhatIsThereAndLeavesItOnFailure) {
  std::string out = "at ";
  ASSERT_TRUE(AppendRFC3339(out, *ParseRFC3339("2024-02-29T23:59:59.120-05:30")).ok());
  EXPECT_EQ(out, "at 2024-02-29T23:59:59.12-05:30");
  EXPECT_FALSE(AppendRFC3339(out, ParseRFC3339("9999-12-31T23:59:59Z")->AddSeconds(1)).ok());
  EXPECT_EQ(out, "at 2024-02-29T23:59:59.12-05:30");
}

TEST(InstantTest, RoundsHalfSecondUp) {
  EXPECT_EQ((Instant{10, 499999999}.RoundToSecond().unix_seconds), 10);
  EXPECT_EQ((Instant{10, 500000000}.RoundToSecond().unix_seconds), 11);
}

TEST(FormatLongTest, UsesOffsetAndZone) {
  EXPECT_EQ(FormatLong(*ParseRFC3339("2024-01-31T12:30:00Z")), "2024-01-31 12:30:00 +0000 UTC");
  EXPECT_EQ(FormatLong(*ParseRFC3339("2024-01-31T12:30:00.25+08:00")),
            "2024-01-31 12:30:00.25 +0800 +0800");
}

}  // namespace
}  // namespace zeb::platform::timeutil
