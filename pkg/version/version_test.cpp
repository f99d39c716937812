/*
 * Pins the text built from three explicit values: a leading newline even when nothing is set, and
 * no line for an empty value.
 */
#include "pkg/version/version.h"

#include <gtest/gtest.h>

namespace zeb::pkg::version {
namespace {

TEST(BuildVersionTest, StartsWithANewlineElement) {
  EXPECT_EQ(BuildVersion("", "", ""), "\n");
  EXPECT_EQ(BuildVersion("1.0.0", "", ""), "\n\nVersion: 1.0.0");
  EXPECT_EQ(BuildVersion("1.0.0", "abc", "2026-12-15"),
            "\n\nVersion: 1.0.0\nGitCommit: abc\nBuildDate: 2026-12-15");
  EXPECT_EQ(BuildVersion("", "abc", ""), "\n\nGitCommit: abc");
}

}  // namespace
}  // namespace zeb::pkg::version
