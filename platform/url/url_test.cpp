#include "platform/url/url.h"

#include <gtest/gtest.h>

namespace zeb::platform::url {
namespace {

TEST(UrlTest, ParsesComponents) {
  struct Case {
    std::string in, scheme, host, path, query;
  } cases[] = {
      {"https://zeb.r1.cloud.example:8443/some/path?x=1#f", "https", "zeb.r1.cloud.example:8443",
       "/some/path", "x=1"},
      {"https://iam.cloud.example", "https", "iam.cloud.example", "", ""},
      {"HTTPS://h/a%20b", "https", "h", "/a b", ""},
      {"zeb.r1.cloud.example", "", "", "zeb.r1.cloud.example", ""},
      {"https://[::1]:443/", "https", "[::1]:443", "/", ""},
      {"https://h?b=2&a=1", "https", "h", "", "b=2&a=1"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->raw_query, c.query) << c.in;
  }
}

TEST(UrlTest, RejectsBadUrls) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"://x", "parse \"://x\": missing protocol scheme"},
      {"https://h:abc/", "parse \"https://h:abc/\": invalid port \":abc\" after host"},
      {"https://h/%zz", "parse \"https://h/%zz\": invalid URL escape \"%zz\""},
      {"https://h/\n", "parse \"https://h/\\n\": net/url: invalid control character in URL"},
      {"https://h h/", "parse \"https://h h/\": invalid character \" \" in host name"},
      {"a:b/c:d", ""},  // a scheme "a" with an opaque part: valid
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    if (c.err.empty()) {
      EXPECT_TRUE(u.ok()) << c.in;
    } else {
      ASSERT_FALSE(u.ok()) << c.in;
      EXPECT_EQ(u.error().message(), c.err);
    }
  }
}

TEST(UrlTest, StringRoundTrips) {
  for (const char* s : {"https://iam.cloud.example", "https://h:1/a/b?x=1#frag", "https://h/a%2Fb",
                        "http://u@h/"}) {
    EXPECT_EQ(Parse(s)->String(), s);
  }
}

// A path that begins with "//" in a URL without an authority must not turn into a host when the
// URL is written out and read again.
TEST(UrlTest, StringKeepsADoubleSlashPathAPath) {
  struct Case {
    std::string in, text, path;
  } cases[] = {
      {"////", "////", "//"},
      {"////evil.example/x", "////evil.example/x", "//evil.example/x"},
      {"https:////evil.example/x", "https:////evil.example/x", "//evil.example/x"},
  };
  for (const auto& c : cases) {
    auto u = Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->String(), c.text) << c.in;
    auto again = Parse(u->String());
    ASSERT_TRUE(again.ok()) << c.in;
    EXPECT_EQ(again->host, "") << c.in;
    EXPECT_EQ(again->path, c.path) << c.in;
  }
}

TEST(UrlTest, MaskCredentialsHidesPasswordsOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://user:pw@iam.example:8443/v3?x=1", "https://user:xxxxx@iam.example:8443/v3?x=1"},
      {"http://user:p%40ss:w@proxy.example:3128", "http://user:xxxxx@proxy.example:3128"},
      {"http://:pw@proxy.example", "http://:xxxxx@proxy.example"},
      {"user:pw@proxy.example:3128", "user:xxxxx@proxy.example:3128"},
      // Text that no parser accepts still loses its password.
      {"http://user:pa/ss@[bad:3128", "http://user:xxxxx@[bad:3128"},
      {"http://user:pw@proxy example:99999", "http://user:xxxxx@proxy example:99999"},
      // No password: unchanged.
      {"http://user@proxy.example:3128", "http://user@proxy.example:3128"},
      {"https://iam.example:8443/v3/a@b", "https://iam.example:8443/v3/a@b"},
      {"https://iam.example/v3?user=a@b:c", "https://iam.example/v3?user=a@b:c"},
      {"https://[::1]:8443/", "https://[::1]:8443/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskCredentials(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zeb::platform::url
