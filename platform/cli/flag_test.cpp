/*
 * Checks that ParseBool takes the twelve spellings of a boolean and refuses empty text, other
 * words, mixed case and a leading space.
 */
#include "platform/cli/flag.h"

#include <gtest/gtest.h>

namespace zeb::platform::cli {
namespace {

TEST(ParseBoolTest, AcceptsTwelveSpellings) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(t)) << t;
  for (const char* t : {"", "yes", "no", "on", "tRue", " true"})
    EXPECT_FALSE(ParseBool(t).ok()) << t;
}

}  // namespace
}  // namespace zeb::platform::cli
