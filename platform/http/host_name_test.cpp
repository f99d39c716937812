#include "platform/http/host_name.h"

#include <gtest/gtest.h>

#include "platform/http/client.h"

namespace zeb::platform::http {
namespace {

std::string Ip(const char* text) { return ParseIpAddress(text).value_or("?"); }

TEST(ParseIpAddressTest, ReadsBothFamiliesAndNothingElse) {
  EXPECT_EQ(Ip("127.0.0.1"), std::string("\x7f\0\0\x01", 4));
  EXPECT_EQ(Ip("::1"), std::string(15, '\0') + "\x01");
  EXPECT_EQ(Ip("::ffff:10.0.0.1"), Ip("0:0:0:0:0:ffff:a00:1"));
  EXPECT_EQ(Ip("2001:DB8::"), Ip("2001:db8:0:0:0:0:0:0"));
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.0.0.1", "1.2.3.x", "01234.0.0.1", ":::",
                          "1::2::3", "1:2:3:4:5:6:7:8:9", "12345::", "localhost", "1.2.3.4 "}) {
    EXPECT_FALSE(ParseIpAddress(bad).has_value()) << bad;
  }
}

TEST(CertificateMatchesHostTest, NamesAndAddresses) {
  const CertificateNames san{true,
                             {"iam.region-1.cloud.example", "*.api.cloud.example"},
                             {Ip("127.0.0.1"), Ip("::1")},
                             "other.example"};
  const CertificateNames cn_only{false, {}, {}, "iam.cloud.example"};
  const CertificateNames cn_ip{false, {}, {}, "127.0.0.1"};
  struct Case {
    const CertificateNames* names;
    const char* host;
    bool match;
  } cases[] = {
      {&san, "iam.region-1.cloud.example", true},
      {&san, "IAM.Region-1.Cloud.Example", true},
      {&san, "iam.region-1.cloud.example.", true},
      {&san, "region-1.cloud.example", false},
      {&san, "x.iam.region-1.cloud.example", false},
      {&san, "a.api.cloud.example", true},
      {&san, "a.b.api.cloud.example", false},
      {&san, "api.cloud.example", false},
      {&san, "127.0.0.1", true},
      {&san, "127.0.0.2", false},
      {&san, "::1", true},
      {&san, "0:0:0:0:0:0:0:1", true},
      {&san, "other.example", false},  // the common name does not count beside alternative names
      {&cn_only, "iam.cloud.example", true},
      {&cn_only, "127.0.0.1", false},
      {&cn_ip, "127.0.0.1", true},
      {&san, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CertificateMatchesHost(*c.names, c.host), c.match) << c.host;
  }
  // A wildcard covers one label below a name of at least two labels, never a top-level domain.
  const CertificateNames wide{true, {"*.example", "*", "*.", "a.*.example"}, {}, ""};
  for (const char* host : {"a.example", "example", "a.b.example", "x"}) {
    EXPECT_FALSE(CertificateMatchesHost(wide, host)) << host;
  }
}

TEST(NoProxyMatchesTest, FollowsLibcurlsRule) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool direct;
  } cases[] = {
      {"", "iam.example", false},
      {"*", "iam.example", true},
      {" * ", "127.0.0.1", true},
      {"*.example", "iam.example", false},  // only "*" alone is a wildcard
      {"example", "iam.example", true},
      {".example", "iam.example", true},
      {"example", "example", true},
      {"example.", "IAM.EXAMPLE", true},
      {"am.example", "iam.example", false},
      {"other.example, iam.example", "iam.example", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"127.0.0.0/32", "127.0.0.1", false},
      {"10.0.0.0/8,127.0.0.2", "127.0.0.1", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      {"[::1]", "::1", true},
      {"::1", "127.0.0.1", false},
      {"127.0.0.1", "iam.example", false},
      {"localhost", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.no_proxy, c.host), c.direct)
        << '"' << c.no_proxy << "\" for " << c.host;
  }
}

}  // namespace
}  // namespace zeb::platform::http
