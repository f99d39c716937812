#include "pkg/cloud/region.h"

#include <gtest/gtest.h>

namespace zeb::pkg::cloud {
namespace {

TEST(RegionTest, FourPiecesGiveTheSecond) {
  struct Case {
    const char* endpoint;
    const char* region;
  } cases[] = {
      {"https://iam.r1.cloud.example", "r1"},
      {"https://iam.r1.cloud.example:443", "r1"},  // a port does not add a piece
      {"https://iam.r1.cloud.example/v3.0", ""},   // a dot in the path: five pieces
      {"https://iam.cloud.example", ""},           // the global endpoint: three pieces
      {"zeb.r2.cloud.example", "r2"},
      {"a..b.c", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetRegionNameFromEndpoint(c.endpoint), c.region) << c.endpoint;
}

}  // namespace
}  // namespace zeb::pkg::cloud
